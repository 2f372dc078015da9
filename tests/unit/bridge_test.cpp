/*
 * Drives the page-to-program bridge from the outside. Message text goes into a dispatcher's
 * `handle`, which answers with JSON, and a grant of window labels and operation names decides
 * which registered handlers a call may reach. The path service is tested along that same route,
 * while the listener hub and the resource table are called directly, since what matters there is
 * which page owns an entry and how much one page may hold. The last test works out a folder from
 * plain strings. Each test builds its own objects, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge.h"
#include "shell/services.h"

namespace {

using shell::Caller;
using shell::bridge::CallError;
using shell::bridge::Dispatcher;
using shell::bridge::ErrorCode;
using shell::bridge::Json;
using shell::services::EventHub;
using shell::services::ResourceTable;

constexpr std::string_view kWindows[] = {"main"};
// The grant and the handlers differ on purpose. `menu:new` is granted but no handler is added for
// it, and the fixture adds `window:set_title` without granting it, so the tests can tell
// "unsupported" from "denied".
constexpr std::string_view kOperations[] = {"app:name", "path:join", "test:fails", "test:throws_json", "menu:new"};
constexpr shell::PermissionGrant kGrant{kWindows, {}, kOperations};
// The caller that passes the grant. The denied rows below change either its labels or its last
// member, so each shows that one difference is enough to be refused.
const Caller kLocalMain{"main", "main", true};

// `Json::parse` throws on text that is not JSON, so a malformed answer fails the test at once.
Json reply(const Dispatcher& dispatcher, const Caller& caller, std::string_view message)
{
    return Json::parse(dispatcher.handle(caller, message));
}

// Offers handlers that return a value, count their runs, throw the bridge's own error and throw
// the JSON library's. googletest builds a new fixture for each test, so handlers and counter start
// afresh.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dispatcher.add("app:name", [](const Caller&, const Json&) { return Json("Tovane"); });
        // Not in `kOperations`, so this body must not run. It counts its runs because a "denied"
        // answer alone would not show whether the work had already been done.
        dispatcher.add("window:set_title", [this](const Caller&, const Json&) {
            ++ungranted_runs;
            return Json(nullptr);
        });
        // The return type has to be spelled out: a body that only throws would be deduced as
        // returning void.
        dispatcher.add("test:fails", [](const Caller&, const Json&) -> Json {
            throw CallError(ErrorCode::Failed, "it broke");
        });
        // `at` throws the JSON library's exception, not a `CallError`. The table expects "invalid"
        // for it, the same code as for arguments a service rejects itself.
        dispatcher.add("test:throws_json", [](const Caller&, const Json& args) {
            return Json(args.at("missing").get<int>());
        });
        // No folder is known to this lookup; `path:join`, the only path operation granted here, is
        // tested without one.
        shell::services::add_path_service(dispatcher, [](std::string_view) { return std::nullopt; });
    }

    Dispatcher dispatcher{kGrant};
    int ungranted_runs = 0;
};

// The order of the checks shows in the codes: an ungranted name is "denied" whether or not a
// handler exists, and only a granted name without a handler is "unsupported".
TEST_F(DispatcherTest, AnswersEveryMessageWithAValueOrTheBridgesError)
{
    struct Case {
        std::string message;
        Caller caller;
        const char* code;  // nullptr: a value
    };
    // Two rows test limits with otherwise valid JSON. The 33 brackets sit inside the call and its
    // `args`, which makes 35 levels, and the long string alone has `kMaxMessageBytes` bytes, so
    // the text around it takes the message over. The row with `\xff` holds a byte that can't occur
    // in UTF-8.
    const Case cases[] = {
        {R"({"op":"app:name"})", kLocalMain, nullptr},
        {R"({"op":"app:name","args":{}})", kLocalMain, nullptr},
        // Refused by the grant, whoever could run it.
        {R"({"op":"app:name"})", {"main", "main", false}, "denied"},
        {R"({"op":"app:name"})", {"other", "other", true}, "denied"},
        {R"({"op":"window:set_title","args":{"title":"x"}})", kLocalMain, "denied"},
        {R"({"op":"no:such"})", kLocalMain, "denied"},
        // Granted, but nothing on this platform offers it.
        {R"({"op":"menu:new"})", kLocalMain, "unsupported"},
        // Malformed.
        {"", kLocalMain, "invalid"},
        {"{", kLocalMain, "invalid"},
        {"null", kLocalMain, "invalid"},
        {R"(["app:name"])", kLocalMain, "invalid"},
        {R"({"args":{}})", kLocalMain, "invalid"},
        {R"({"op":7})", kLocalMain, "invalid"},
        {R"({"op":"app:name","args":[]})", kLocalMain, "invalid"},
        {R"({"op":"app:name","args":"x"})", kLocalMain, "invalid"},
        {"{\"op\":\"app:name\xff\"}", kLocalMain, "invalid"},
        {R"({"op":"path:join"})", kLocalMain, "invalid"},
        {R"({"op":"path:join","args":{"paths":"a"}})", kLocalMain, "invalid"},
        {R"({"op":"path:join","args":{"paths":[1]}})", kLocalMain, "invalid"},
        {R"({"op":"app:name","args":{"x":)" + std::string(33, '[') + std::string(33, ']') + "}}", kLocalMain,
         "invalid"},
        {R"({"op":"app:name","args":{"x":")" + std::string(shell::bridge::kMaxMessageBytes, 'x') + "\"}}",
         kLocalMain, "invalid"},
        // A service's own failures.
        {R"({"op":"test:fails"})", kLocalMain, "failed"},
        {R"({"op":"test:throws_json"})", kLocalMain, "invalid"},
    };
    for (const Case& c : cases) {
        const Json answer = reply(dispatcher, c.caller, c.message);
        // One row is longer than `kMaxMessageBytes`; the cut keeps a failure readable.
        const std::string shown = c.message.substr(0, 80);
        if (c.code == nullptr) {
            // Comparing the whole object also catches a member that should not be there. Rows that
            // expect a value all call `app:name`, so one expected value serves them.
            EXPECT_EQ(answer, (Json{{"ok", true}, {"value", "Tovane"}})) << shown;
        } else {
            EXPECT_EQ(answer["ok"], false) << shown;
            EXPECT_EQ(answer["error"]["code"], c.code) << shown;
            // The text must exist but is not pinned, so its wording can change without touching
            // the table.
            EXPECT_FALSE(answer["error"]["message"].get<std::string>().empty()) << shown;
        }
    }
    EXPECT_EQ(ungranted_runs, 0) << "an operation outside the grant ran";
}

TEST_F(DispatcherTest, NestingUpToTheLimitIsAccepted)
{
    const int depth = shell::bridge::kMaxNesting - 2;  // the call and its args are two levels
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    // A hundred unclosed brackets inside a string are text, not nesting. A depth count that
    // ignored quotes would refuse this message.
    const std::string brackets_in_strings = std::string(100, '[');
    EXPECT_EQ(reply(dispatcher, kLocalMain, R"({"op":"app:name","args":{"x":)" + nested + "}}")["ok"], true);
    EXPECT_EQ(reply(dispatcher, kLocalMain, R"({"op":"app:name","args":{"x":")" + brackets_in_strings + "\"}}")["ok"],
              true);
}

// The paths need not exist on disk: the results follow from the text alone.
TEST(PathService, WorksLexicallyOnPosixPaths)
{
    // `kOperations` grants only `path:join`, so this test needs a grant of its own.
    constexpr std::string_view operations[] = {"path:join", "path:normalize", "path:dirname", "path:extname",
                                               "path:basename", "path:is_absolute", "path:resolve_directory"};
    Dispatcher dispatcher{shell::PermissionGrant{kWindows, {}, operations}};
    // The lookup has three outcomes: `home` gives a path, `music` is known but gives no usable one
    // and is answered "failed", and other names give nullopt and are answered "invalid".
    shell::services::add_path_service(dispatcher, [](std::string_view name) -> std::optional<std::string> {
        if (name == "home") return "/home/someone";
        if (name == "music") return "";
        return std::nullopt;
    });
    struct Case {
        const char* op;
        Json args;
        Json expected;  // a value, or the error code as {"error": code}
    };
    // In the first row the parts join to `/a/b/../c/d.txt`, and `b/..` cancels out. In the second
    // the empty part is skipped and the slash before `b` does not restart the path. `a/../..`
    // keeps the one `..` that has nothing left to cancel, and an `ext` equal to the whole name is
    // not stripped, as nothing would remain.
    const Case cases[] = {
        {"path:join", {{"paths", {"/a", "b/../c", "d.txt"}}}, "/a/c/d.txt"},
        {"path:join", {{"paths", {"a", "", "/b/"}}}, "a/b"},
        {"path:join", {{"paths", Json::array()}}, "."},
        {"path:normalize", {{"path", "/a/./b//c/.."}}, "/a/b"},
        {"path:normalize", {{"path", "a/../.."}}, ".."},
        {"path:normalize", {{"path", ""}}, "."},
        {"path:dirname", {{"path", "/a/b.txt"}}, "/a"},
        {"path:dirname", {{"path", "/a"}}, "/"},
        {"path:dirname", {{"path", "a"}}, "."},
        {"path:extname", {{"path", "/a/b.tar.gz"}}, ".gz"},
        {"path:extname", {{"path", "/a/b"}}, ""},
        {"path:basename", {{"path", "/a/b.txt"}}, "b.txt"},
        {"path:basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
        {"path:basename", {{"path", "/a/.txt"}, {"ext", ".txt"}}, ".txt"},
        {"path:is_absolute", {{"path", "/a"}}, true},
        {"path:is_absolute", {{"path", "a/b"}}, false},
        {"path:resolve_directory", {{"directory", "home"}}, "/home/someone"},
        {"path:resolve_directory", {{"directory", "music"}}, {{"error", "failed"}}},
        {"path:resolve_directory", {{"directory", "nowhere"}}, {{"error", "invalid"}}},
        {"path:basename", {{"path", "/a"}, {"ext", 3}}, {{"error", "invalid"}}},
    };
    for (const Case& c : cases) {
        const Json answer = reply(dispatcher, kLocalMain, Json{{"op", c.op}, {"args", c.args}}.dump());
        // An object can stand for an error because no path operation tested here returns one.
        if (c.expected.is_object())
            EXPECT_EQ(answer["error"]["code"], c.expected["error"]) << c.op << " " << c.args;
        else
            EXPECT_EQ(answer, (Json{{"ok", true}, {"value", c.expected}})) << c.op << " " << c.args;
    }
}

TEST(EventHub, ListenersBelongToTheirPage)
{
    EventHub hub;
    // The ids of both `ping` listeners are kept: one to remove it later, the other to recognise it
    // in the targeted list.
    const auto main_ping = hub.listen("main", EventHub::Kind::Page, "ping");
    const auto other_ping = hub.listen("other", EventHub::Kind::Page, "ping");
    hub.listen("main", EventHub::Kind::App, "ping");
    hub.listen("main", EventHub::Kind::Page, "pong");

    EXPECT_EQ(hub.listeners(EventHub::Kind::Page, "ping").size(), 2u);
    // The third argument narrows the list to one page's listeners; without it, both pages' are
    // returned.
    const auto targeted = hub.listeners(EventHub::Kind::Page, "ping", "other");
    ASSERT_EQ(targeted.size(), 1u);
    EXPECT_EQ(targeted[0].id, other_ping);

    // Only the page that registered a listener removes it, by its event and kind.
    EXPECT_FALSE(hub.unlisten("other", EventHub::Kind::Page, "ping", main_ping));
    // Page, kind and event are each wrong once while the id is right, so a match on the id alone
    // would fail here.
    EXPECT_FALSE(hub.unlisten("main", EventHub::Kind::App, "ping", main_ping));
    EXPECT_FALSE(hub.unlisten("main", EventHub::Kind::Page, "pong", main_ping));
    EXPECT_TRUE(hub.unlisten("main", EventHub::Kind::Page, "ping", main_ping));
    EXPECT_FALSE(hub.unlisten("main", EventHub::Kind::Page, "ping", main_ping));

    // `main`'s `ping` is already gone, so dropping `other` empties that list, while `main`'s
    // `pong` must survive.
    hub.forget("other");
    EXPECT_TRUE(hub.listeners(EventHub::Kind::Page, "ping").empty());
    EXPECT_EQ(hub.listeners(EventHub::Kind::Page, "pong").size(), 1u);
}

TEST(EventHub, APageHoldsABoundedNumberOfListeners)
{
    EventHub hub;
    // Starting at 1 registers one fewer than the limit. The App listener after it takes the last
    // place, which shows that both kinds share one count.
    for (std::size_t i = 1; i < shell::services::kMaxListeners; ++i) hub.listen("main", EventHub::Kind::Page, "e");
    hub.listen("main", EventHub::Kind::App, "e");
    // A try block instead of `EXPECT_THROW`, because the error's code is checked too.
    try {
        hub.listen("main", EventHub::Kind::Page, "e");
        FAIL() << "a listener beyond the limit was accepted";
    } catch (const CallError& error) {
        EXPECT_EQ(error.code(), ErrorCode::Busy);
    }
    EXPECT_NO_THROW(hub.listen("other", EventHub::Kind::Page, "e"));
}

TEST(ResourceTable, HandlesBelongToTheirPageAndKind)
{
    ResourceTable table;
    int destroyed = 0;
    // The deleter frees nothing; it adds one to the local counter, which makes the moment the last
    // reference goes visible.
    const auto image = table.add("main", "image", std::shared_ptr<void>(&destroyed, [](void* count) {
        ++*static_cast<int*>(count);
    }));
    EXPECT_NE(table.get("main", "image", image), nullptr);
    EXPECT_THROW(table.get("other", "image", image), CallError);
    EXPECT_THROW(table.get("main", "menu", image), CallError);
    EXPECT_FALSE(table.close("other", image));
    EXPECT_TRUE(table.close("main", image));
    // Exactly one: the refused close must not have destroyed the object, and the accepted one must
    // not leave a reference in the table.
    EXPECT_EQ(destroyed, 1);
    EXPECT_THROW(table.get("main", "image", image), CallError);

    // The image is closed, so the full number fits again. Null objects take up places as well.
    for (std::size_t i = 0; i < shell::services::kMaxResources; ++i) table.add("main", "image", nullptr);
    EXPECT_THROW(table.add("main", "image", nullptr), CallError);
    table.forget("main");
    EXPECT_NO_THROW(table.add("main", "image", nullptr));
}

TEST(ResourceTable, APageHoldsABoundedNumberOfBytes)
{
    using shell::services::kMaxResourceBytes;
    ResourceTable table;
    // Four quarters must leave exactly zero room, which holds only while the limit divides by
    // four.
    const std::size_t quarter = kMaxResourceBytes / 4;
    EXPECT_EQ(table.room("main"), kMaxResourceBytes);
    std::uint64_t first = 0;
    for (int i = 0; i < 4; ++i) {
        const auto id = table.add("main", "image", nullptr, quarter);
        if (i == 0) first = id;
    }
    EXPECT_EQ(table.room("main"), 0u);
    try {
        table.add("main", "image", nullptr, 1);
        FAIL() << "a resource beyond the page's bytes was accepted";
    } catch (const CallError& error) {
        EXPECT_EQ(error.code(), ErrorCode::Busy);
    }
    // Objects that hold nothing counted still fit; another page has its own room.
    EXPECT_NO_THROW(table.add("main", "image", nullptr));
    EXPECT_EQ(table.room("other"), kMaxResourceBytes);
    // The limit also applies to a single object on a page that holds nothing yet.
    EXPECT_THROW(table.add("other", "image", nullptr, kMaxResourceBytes + 1), CallError);
    // Closing gives the room back.
    EXPECT_TRUE(table.close("main", first));
    EXPECT_EQ(table.room("main"), quarter);
    EXPECT_NO_THROW(table.add("main", "image", nullptr, quarter));
    table.forget("main");
    EXPECT_EQ(table.room("main"), kMaxResourceBytes);
}

}  // namespace

// A program inside the build tree gets the tree's own folder; otherwise the relative path is
// appended to the program's folder. `/work/buildsrc` begins with the same letters as `/work/build`
// but has no slash after them, so it gives `/work/` plus the relative path. The `..` stays in the
// result unresolved.
TEST(ExtensionFolder, BuildTreeOnlyForAProgramInsideIt)
{
    const struct {
        const char* executable;
        const char* expected;
    } cases[] = {
        {"/work/build/src/tovane-desktop", "/work/build/shell/web-extensions"},
        {"/work/build/tests/bridge/bridge_window", "/work/build/shell/web-extensions"},
        // A sibling folder whose name starts like the build tree's is outside it.
        {"/work/build-copy/src/tovane-desktop", "/work/build-copy/src/../lib/app/web-extensions"},
        {"/work/buildsrc", "/work/../lib/app/web-extensions"},
        {"/usr/bin/tovane-desktop", "/usr/bin/../lib/app/web-extensions"},
        {"/opt/tovane/bin/tovane-desktop", "/opt/tovane/bin/../lib/app/web-extensions"},
        {"/tovane-desktop", "/../lib/app/web-extensions"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::bridge::extension_folder(c.executable, "/work/build", "/work/build/shell/web-extensions",
                                                  "../lib/app/web-extensions"),
                  c.expected)
            << c.executable;
        // The same cases with a slash after the build folder: the answer must not depend on it.
        EXPECT_EQ(shell::bridge::extension_folder(c.executable, "/work/build/", "/work/build/shell/web-extensions",
                                                  "../lib/app/web-extensions"),
                  c.expected)
            << c.executable;
    }
    // No build tree known: always the installed folder.
    EXPECT_EQ(shell::bridge::extension_folder("/work/build/src/x", "", "/b", "../lib"), "/work/build/src/../lib");
}
