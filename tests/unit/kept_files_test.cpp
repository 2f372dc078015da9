/*
 * Exercises reading, writing and setting aside of kept files, and the `Record` and `FolderLock`
 * types built around them, on real files in a temporary folder. The first tests call the file
 * functions directly. Later ones follow a record through load, set and a flush or timed write,
 * passing in their own writer where writes must be counted or made to fail. Contention is real
 * too: a second descriptor holds the folder's lock, and forked children race on the same paths.
 * Where a call might block, it runs on another thread with a time limit, so that waiting shows up
 * as a failure.
 */
#include "shell/kept_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/site_settings.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A new fixture object, and so a new folder, serves each test. Tests can therefore reuse names
// such as zoom.json and count directory entries without seeing each other's files.
class KeptFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place with the name it made, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/kept-files-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string contents(const fs::path& path)
    {
        // A file that can't be opened reads as an empty string, not as an error. Comparing with a
        // non-empty text therefore also proves that the file exists.
        std::ifstream file(path);
        return {std::istreambuf_iterator<char>(file), {}};
    }
    // The temporary stream closes at the end of the statement, so the text can be read back as
    // soon as this returns. Text already in the file is replaced.
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    fs::path dir_;
};

// Runs `read` on a pipe at `path`; a read that waits for a writer is failed
// and released (a writer opens and closes the pipe).
template <typename Read>
auto without_waiting_on_pipe(const fs::path& path, Read read)
{
    // The explicit async policy matters: with the default one the call may be deferred, and
    // wait_for would then report that at once instead of measuring whether the read blocks.
    auto result = std::async(std::launch::async, read);
    if (result.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "opening the pipe " << path << " waited for a writer";
        // With O_NONBLOCK this open can't hang in turn: it fails if nobody has the pipe open for
        // reading. When it succeeds, the stuck reader's open returns, and the close gives it end
        // of file. Without this release, get() below would wait forever.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return result.get();
}

TEST_F(KeptFiles, OnlyRegularFilesWithinTheLimitAreRead)
{
    // The target of the link case is small and regular, so the read would succeed if the link were
    // followed; only being a link can make it unreadable.
    const fs::path user_file = dir_ / "user.txt";
    write(user_file, "{\"user\": 1}");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        shell::KeptState state;
    };
    // The limit is inclusive: with a limit of 64, a file of 64 bytes is read and one of 65 is
    // unreadable. A missing file has a state of its own, apart from the things that exist but are
    // refused.
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, shell::KeptState::Missing},
        {"file", [](const fs::path& p) { write(p, "{}"); }, shell::KeptState::Read},
        {"at the limit", [](const fs::path& p) { write(p, std::string(64, ' ')); }, shell::KeptState::Read},
        {"over the limit", [](const fs::path& p) { write(p, std::string(65, ' ')); }, shell::KeptState::Unreadable},
        {"link to a file", [&](const fs::path& p) { fs::create_symlink(user_file, p); }, shell::KeptState::Unreadable},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, shell::KeptState::Unreadable},
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, shell::KeptState::Unreadable},
    };
    for (const Case& c : cases) {
        const fs::path path = dir_ / c.name;
        c.make(path);
        // The pipe case has no writer, and a plain blocking open for reading would wait for one.
        // All cases go through the helper, although only that one can block.
        const shell::KeptText read = without_waiting_on_pipe(path, [&] { return shell::read_kept_file(path, 64); });
        EXPECT_EQ(read.state, c.state) << c.name << ": " << read.problem;
    }
}

TEST_F(KeptFiles, WritesWholeFilesOwnedByTheUserAndLeavesNothingElse)
{
    // Neither "data" nor "app" exists yet, so the first write has to create both folders. The
    // second then replaces an existing file.
    const fs::path path = dir_ / "data" / "app" / "zoom.json";
    ASSERT_TRUE(shell::write_kept_file(path, "first").ok());
    ASSERT_TRUE(shell::write_kept_file(path, "second").ok());
    EXPECT_EQ(contents(path), "second");
    // One entry means that no temporary file stays beside the record after either the creating or
    // the replacing write.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
    // The mask keeps the nine read, write and execute bits, which must be exactly 0600: nothing
    // for group or others.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(KeptFiles, WritesNeverGoThroughLinksPlacedNearTheRecord)
{
    // A link at any name next to the record, to a file of the user's.
    struct Case {
        const char* name;
        bool hard;
    };
    // The names are ones a writer might pick for a temporary or backup file. A hard link is the
    // harder case to notice: it looks like a regular file, yet writing into it changes the user's
    // file, because both names share one inode.
    const Case cases[] = {
        {"zoom.json.new", true},  {"zoom.json.new", false}, {".zoom.json.new", true},
        {".zoom.json.tmp", false}, {"zoom.json~", true},
    };
    for (const Case& c : cases) {
        const fs::path user_file = dir_ / "user.txt";
        write(user_file, "the user's");
        const fs::path link = dir_ / c.name;
        if (c.hard)
            fs::create_hard_link(user_file, link);
        else
            fs::create_symlink(user_file, link);
        // Two writes per case, as a leftover of the first could get in the way of the second. The
        // record stays between cases, so only the very first write creates it and the others
        // replace it.
        for (const char* text : {"{\"main\": 110}", "{\"main\": 125}"})
            EXPECT_TRUE(shell::write_kept_file(dir_ / "zoom.json", text).ok()) << c.name;
        EXPECT_EQ(contents(dir_ / "zoom.json"), "{\"main\": 125}") << c.name;
        EXPECT_EQ(contents(user_file), "the user's") << c.name;
        // This removes the link itself and not its target. Both names must be free again for the
        // next case, because creating a link fails on an existing name and "zoom.json.new" is used
        // twice.
        fs::remove(link);
        fs::remove(user_file);
    }
}

TEST_F(KeptFiles, OnlyARegularFileIsReplaced)
{
    const fs::path user_file = dir_ / "user.txt";
    write(user_file, "the user's");
    const std::function<void(const fs::path&)> in_place[] = {
        [&](const fs::path& p) { fs::create_symlink(user_file, p); },
        [](const fs::path& p) { fs::create_directory(p); },
        [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
    };
    for (const auto& make : in_place) {
        const fs::path path = dir_ / "zoom.json";
        make(path);
        // symlink_status looks at the link itself. Plain status would follow it and report the
        // user's regular file, hiding a link that had been replaced by a file.
        const fs::file_type type = fs::symlink_status(path).type();
        EXPECT_FALSE(shell::write_kept_file(path, "{}").ok());
        EXPECT_EQ(fs::symlink_status(path).type(), type);
        EXPECT_EQ(contents(user_file), "the user's");
        fs::remove(path);
    }
    // Only user.txt is left, so the refused writes left no temporary files behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(KeptFiles, SettingAsideNeverReplacesAFile)
{
    const fs::path path = dir_ / "notifications.json";
    // The same path is damaged three times while the earlier copies stay. The first goes to
    // ".damaged", and numbering starts at 2 for the next, giving ".damaged-2" and ".damaged-3".
    for (const char* text : {"first damaged", "second damaged", "third damaged"}) {
        write(path, text);
        auto aside = shell::set_aside(path);
        ASSERT_TRUE(aside.ok());
        ASSERT_TRUE(aside.value().has_value());
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(contents(dir_ / "notifications.json.damaged"), "first damaged");
    EXPECT_EQ(contents(dir_ / "notifications.json.damaged-2"), "second damaged");
    EXPECT_EQ(contents(dir_ / "notifications.json.damaged-3"), "third damaged");
    // Nothing at the path is a success with an empty value, not an error, so callers must check
    // both ok() and has_value().
    auto nothing = shell::set_aside(path);
    ASSERT_TRUE(nothing.ok());
    EXPECT_FALSE(nothing.value().has_value());
}

TEST_F(KeptFiles, CompanionsGoAlongAndTheirNamesAreNeverReplacedEither)
{
    constexpr std::string_view kCompanions[] = {"-wal", "-shm", "-journal"};
    const fs::path store = dir_ / "cookies.sqlite";
    // A file the user keeps under the first free companion name only.
    write(dir_ / "cookies.sqlite.damaged-wal", "the user's");
    write(store, "store");
    write(dir_ / "cookies.sqlite-wal", "wal");
    write(dir_ / "cookies.sqlite-shm", "shm");

    // One free name is chosen for the whole set. "cookies.sqlite.damaged" is free, but its "-wal"
    // name is taken, so everything moves on to "cookies.sqlite.damaged-2". The companion's ending
    // comes after the number because SQLite looks for "-wal" and "-journal" files by appending to
    // the database's name; mixed numbers would separate them from their store.
    auto aside = shell::set_aside(store, kCompanions);
    ASSERT_TRUE(aside.ok()) << aside.error().description();
    ASSERT_TRUE(aside.value().has_value());
    EXPECT_EQ(aside.value()->filename(), "cookies.sqlite.damaged-2");
    EXPECT_EQ(contents(dir_ / "cookies.sqlite.damaged-wal"), "the user's");
    EXPECT_FALSE(fs::exists(dir_ / "cookies.sqlite.damaged"));
    EXPECT_EQ(contents(dir_ / "cookies.sqlite.damaged-2"), "store");
    EXPECT_EQ(contents(dir_ / "cookies.sqlite.damaged-2-wal"), "wal");
    EXPECT_EQ(contents(dir_ / "cookies.sqlite.damaged-2-shm"), "shm");
    // There was no "-journal" file to begin with. A companion that doesn't exist is passed over
    // without failing the call or creating anything.
    EXPECT_FALSE(fs::exists(dir_ / "cookies.sqlite.damaged-2-journal"));
    for (const char* gone : {"cookies.sqlite", "cookies.sqlite-wal", "cookies.sqlite-shm"})
        EXPECT_FALSE(fs::exists(dir_ / gone)) << gone;
}

TEST_F(KeptFiles, FoldersLinksAndPipesAreSetAsideAsTheyAre)
{
    // An empty folder under the first name: a rename would replace it.
    fs::create_directory(dir_ / "cookies.sqlite.damaged");
    fs::create_directory(dir_ / "cookies.sqlite");
    auto folder = shell::set_aside(dir_ / "cookies.sqlite");
    ASSERT_TRUE(folder.ok() && folder.value());
    EXPECT_EQ(folder.value()->filename(), "cookies.sqlite.damaged-2");
    EXPECT_TRUE(fs::is_directory(dir_ / "cookies.sqlite.damaged"));
    EXPECT_TRUE(fs::is_directory(dir_ / "cookies.sqlite.damaged-2"));

    // The target doesn't exist, so a check that follows links would find nothing here to set
    // aside. The link itself has to be moved, with its target unchanged.
    fs::create_symlink("/nowhere", dir_ / "zoom.json");
    auto link = shell::set_aside(dir_ / "zoom.json");
    ASSERT_TRUE(link.ok() && link.value());
    EXPECT_EQ(fs::read_symlink(*link.value()), "/nowhere");

    ASSERT_EQ(::mkfifo((dir_ / "pipe.json").c_str(), 0600), 0);
    auto pipe = shell::set_aside(dir_ / "pipe.json");
    ASSERT_TRUE(pipe.ok() && pipe.value());
    EXPECT_EQ(fs::symlink_status(*pipe.value()).type(), fs::file_type::fifo);
}

// The default writer really writes to disk. Tests that count or fail writes pass a callable of the
// same signature instead.
shell::Record zoom_record(const fs::path& path, shell::Record::Writer writer = shell::write_kept_file)
{
    return shell::Record(path, shell::usable_zoom_entry, std::move(writer));
}

TEST_F(KeptFiles, RecordsKeepOnlyUsableEntriesAndSetAsideWhatIsNotAnObject)
{
    struct Case {
        std::string text;
        shell::Record::Usable usable;
        json entries;
        bool set_aside;
    };
    // Two kinds of bad input are told apart. An object with bad entries loses just those entries
    // and its file stays: of 20, 400, "125", 1.5, null, 300 and -100, only 300 is a whole number
    // from 50 to 300. Text that isn't a JSON object yields no entries and is set aside. The last
    // case is a valid empty object two bytes over the size limit, so only its size can disqualify
    // it.
    const Case cases[] = {
        {R"({"main": 125, "second window": 50})", shell::usable_zoom_entry, {{"main", 125}, {"second window", 50}}, false},
        {R"({"a": 20, "b": 400, "c": "125", "d": 1.5, "e": null, "f": 300, "g": -100})", shell::usable_zoom_entry,
         {{"f", 300}}, false},
        {R"({"main": 99999999999999999999})", shell::usable_zoom_entry, json::object(), false},
        {R"({"https://app.tovane.com": "allow", "https://127.0.0.1:8443": "block", "https://b.example": true,
             "https://a.example/path": "allow", "https://u@a.example": "allow", "a.example": "allow",
             "https://": "allow", "https://c.example": "granted"})",
         shell::usable_notification_entry, {{"https://app.tovane.com", "allow"}, {"https://127.0.0.1:8443", "block"}},
         false},
        {"", shell::usable_zoom_entry, json::object(), true},
        {"[125]", shell::usable_zoom_entry, json::object(), true},
        {R"({"main": 125)", shell::usable_zoom_entry, json::object(), true},
        {"\xff\xfe garbage", shell::usable_zoom_entry, json::object(), true},
        {"{" + std::string(shell::kRecordSizeLimit, ' ') + "}", shell::usable_zoom_entry, json::object(), true},
    };
    for (const Case& c : cases) {
        const fs::path path = dir_ / "record.json";
        write(path, c.text);
        shell::Record record(path, c.usable);
        const shell::Record::Loaded loaded = record.load();
        // The shortened text keeps a failure message readable for the case that is larger than the
        // size limit.
        EXPECT_EQ(record.entries(), c.entries) << c.text.substr(0, 80);
        EXPECT_EQ(loaded.unusable, c.set_aside) << c.text.substr(0, 80);
        EXPECT_EQ(loaded.set_aside_as.has_value(), c.set_aside) << c.text.substr(0, 80);
        EXPECT_EQ(fs::exists(path), !c.set_aside);
        // Freeing this name keeps every case at the first ".damaged" name. Removing a file that
        // isn't there is no error, so the cases that set nothing aside need no check.
        fs::remove(dir_ / "record.json.damaged");
        fs::remove(path);
    }
}

TEST_F(KeptFiles, APipeInTheRecordsPlaceIsSetAsideAndTheRecordWritten)
{
    const fs::path path = dir_ / "zoom.json";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    shell::Record record = zoom_record(path);
    const shell::Record::Loaded loaded = without_waiting_on_pipe(path, [&] { return record.load(); });
    ASSERT_TRUE(loaded.set_aside_as.has_value());
    EXPECT_EQ(fs::symlink_status(*loaded.set_aside_as).type(), fs::file_type::fifo);
    // Setting the pipe aside is what makes this write possible: write_kept_file refuses to replace
    // anything but a regular file.
    record.set("main", 150, shell::Record::Clock::now());
    ASSERT_TRUE(record.flush().ok());
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    EXPECT_EQ(json::parse(contents(path)), (json{{"main", 150}}));
}

TEST_F(KeptFiles, ABurstOfChangesIsOneWriteOfTheLast)
{
    std::vector<std::string> writes;
    shell::Record record = zoom_record(dir_ / "zoom.json", [&](const fs::path& path, std::string_view text) {
        writes.emplace_back(text);
        return shell::write_kept_file(path, text);
    });
    record.load();
    const auto start = shell::Record::Clock::now();
    // A Ctrl+wheel flick: sixteen steps within a fraction of a second.
    for (int step = 0; step < 16; ++step) {
        const auto now = start + step * 20ms;
        // The last step is 110 + 15 * 10 = 260, which is the value expected in the single write.
        const auto due = record.set("main", 110 + step * 10 > 300 ? 300 : 110 + step * 10, now);
        ASSERT_TRUE(record.write_if_due(now).ok());
        // The delay runs from the first unwritten change and isn't restarted by later ones. If
        // each change pushed it back, steady scrolling could put off the write without end.
        EXPECT_EQ(due, start + shell::Record::kWriteDelay);
    }
    EXPECT_TRUE(writes.empty());
    ASSERT_TRUE(record.write_if_due(start + shell::Record::kWriteDelay).ok());
    // The second call comes long after the delay but has nothing due, so it must succeed without
    // calling the writer.
    ASSERT_TRUE(record.write_if_due(start + 10s).ok());
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(json::parse(writes[0]), (json{{"main", 260}}));
    // Nothing left: flushing at exit writes nothing more.
    ASSERT_TRUE(record.flush().ok());
    EXPECT_EQ(writes.size(), 1u);
}

// A write that fails (a full disk, a folder gone read-only) keeps the change
// due: the next change writes it, and so does the flush at exit; until then
// every flush says it wrote nothing.
TEST_F(KeptFiles, AChangeThatFailedToBeWrittenIsWrittenLater)
{
    enum class Then { NextChange, Exit };
    for (Then then : {Then::NextChange, Then::Exit}) {
        SCOPED_TRACE(then == Then::NextChange ? "the next change" : "the exit");
        const fs::path path = dir_ / "zoom.json";
        // The previous turn left a written record here. It has to go, or the check that the failed
        // write created no file would find the old one.
        fs::remove(path);
        int failures_left = 1;
        int calls = 0;
        shell::Record record = zoom_record(path, [&](const fs::path& to, std::string_view text) -> shell::Result<> {
            ++calls;
            if (failures_left > 0) {
                --failures_left;
                return shell::make_error("No space left on device");
            }
            return shell::write_kept_file(to, text);
        });
        record.load();
        const auto start = shell::Record::Clock::now();
        record.set("main", 150, start);
        const shell::Result<> failed = record.write_if_due(start + shell::Record::kWriteDelay);
        ASSERT_FALSE(failed.ok());
        EXPECT_NE(failed.error().description().find("No space"), std::string::npos);
        EXPECT_FALSE(fs::exists(path));
        ASSERT_TRUE(record.write_due().has_value());

        if (then == Then::NextChange) {
            const auto later = start + 5s;
            const auto due = record.set("popup", 90, later);
            // The failed change is already overdue, so a new change doesn't start another delay:
            // the due time is no later than now, and the next timed write carries both entries.
            EXPECT_LE(due, later);
            ASSERT_TRUE(record.write_if_due(later).ok());
            EXPECT_EQ(json::parse(contents(path)), (json{{"main", 150}, {"popup", 90}}));
        } else {
            ASSERT_TRUE(record.flush_at_exit().ok());
            EXPECT_EQ(json::parse(contents(path)), (json{{"main", 150}}));
        }
        // One failed call and one that succeeded, on either path.
        EXPECT_EQ(calls, 2);
        EXPECT_FALSE(record.write_due().has_value());
    }
}

TEST_F(KeptFiles, AFlushThatWroteNothingSaysSoEachTime)
{
    const fs::path path = dir_ / "zoom.json";
    int calls = 0;
    shell::Record record = zoom_record(path, [&](const fs::path&, std::string_view) -> shell::Result<> {
        ++calls;
        return shell::make_error("Read-only file system");
    });
    record.load();
    record.set("main", 125, shell::Record::Clock::now());
    EXPECT_FALSE(record.flush().ok());
    EXPECT_FALSE(record.flush().ok());
    EXPECT_FALSE(record.flush_at_exit().ok());
    // Each flush tries the writer again: three flushes, three calls. Neither an earlier failure
    // nor the attempt itself clears the pending change.
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(fs::exists(path));
}

// Another process holds the folder's lock: reading and writing never wait for
// it. The record is read as it is (a damaged one stays in place), changes wait
// and are written, merged, once the lock is free.
TEST_F(KeptFiles, AFolderLockedByAnotherProcessNeverHoldsTheRecordUp)
{
    const fs::path path = dir_ / "zoom.json";
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "a damaged record" : "a record");
        fs::remove(path);
        fs::remove(dir_ / "zoom.json.damaged");
        // The damaged text breaks off before its closing brace, so it doesn't parse.
        write(path, damaged ? "{\"main\": 1" : R"({"main": 200})");
        // A lock of its own file description conflicts as another process's does.
        const int held = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);

        shell::Record record = zoom_record(path);
        auto loading = std::async(std::launch::async, [&] { return record.load(); });
        ASSERT_EQ(loading.wait_for(20s), std::future_status::ready) << "loading waited for the lock";
        const shell::Record::Loaded loaded = loading.get();
        EXPECT_TRUE(loaded.folder_busy);
        // With the lock held elsewhere, even the damaged record is not reported as unusable: it
        // gives no entries, and the decision to set it aside is left until the lock can be had.
        EXPECT_FALSE(loaded.unusable);
        EXPECT_FALSE(loaded.set_aside_as.has_value());
        const json read_as = damaged ? json::object() : json{{"main", 200}};
        EXPECT_EQ(record.entries(), read_as);

        record.set("popup", 80, shell::Record::Clock::now());
        auto writing = std::async(std::launch::async, [&] { return record.flush(); });
        ASSERT_EQ(writing.wait_for(20s), std::future_status::ready) << "writing waited for the lock";
        EXPECT_FALSE(writing.get().ok());
        EXPECT_TRUE(record.folder_busy());
        // The refused flush keeps "popup" pending, and folder_busy() tells the caller that trying
        // again is worthwhile.
        EXPECT_TRUE(record.write_due().has_value());
        EXPECT_EQ(fs::exists(dir_ / "zoom.json.damaged"), false);

        ::close(held);
        // Closing the only descriptor of that open file description released the lock. This flush
        // now works from what is on disk: it adds "popup" to the good record's "main", or sets the
        // damaged one aside first and writes "popup" alone.
        ASSERT_TRUE(record.flush().ok());
        EXPECT_FALSE(record.folder_busy());
        const json written = damaged ? json{{"popup", 80}} : json{{"main", 200}, {"popup", 80}};
        EXPECT_EQ(json::parse(contents(path)), written);
        EXPECT_EQ(fs::exists(dir_ / "zoom.json.damaged"), damaged);
    }
}

TEST_F(KeptFiles, TheLockIsTakenWhenItIsFreedWithinTheWait)
{
    const int held = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Without a wait time, a lock that is taken comes back as a success with an empty value; it
    // isn't an error.
    auto at_once = shell::FolderLock::try_take(dir_);
    ASSERT_TRUE(at_once.ok());
    EXPECT_FALSE(at_once.value().has_value());
    // The future must be kept in a variable. One returned by std::async waits in its destructor,
    // so dropping it would release the lock before the timed attempt even starts.
    auto releasing = std::async(std::launch::async, [held] {
        std::this_thread::sleep_for(100ms);
        ::close(held);
    });
    auto waited = shell::FolderLock::try_take(dir_, 20s);
    ASSERT_TRUE(waited.ok());
    EXPECT_TRUE(waited.value().has_value());
}

// Runs `body` in a child process; returns whether it succeeded.
pid_t run_child(const std::function<bool()>& body)
{
    // The parent gets the child's pid at once, and child_succeeded() collects the result later,
    // which lets several children run side by side. The child leaves through _exit so that it
    // neither returns into the test runner nor flushes output buffers copied from the parent.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    return pid;
}

bool child_succeeded(pid_t pid)
{
    int status = 0;
    // A child killed by a signal counts as failed, as does one with a non-zero exit code.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(KeptFiles, TwoCopiesWritingAtOnceKeepEachOthersAnswers)
{
    const fs::path path = dir_ / "notifications.json";
    constexpr int kAnswers = 60;
    std::vector<pid_t> copies;
    // Each copy writes its own keys, a0 to a59 and so on, so no answer can rightly replace
    // another.
    for (const char* host : {"a", "b", "c"}) {
        copies.push_back(run_child([&] {
            shell::Record record(path, shell::usable_notification_entry);
            record.load();
            for (int n = 0; n < kAnswers; ++n) {
                record.set("https://" + std::string(host) + std::to_string(n) + ".example", "allow",
                           shell::Record::Clock::now());
                // Another copy's lock makes this one try again, as the program does.
                shell::Result<> written = record.flush();
                // Only a busy folder is worth another try. Any other failure ends the child, which
                // the parent sees as a failed copy.
                while (!written.ok() && record.folder_busy()) {
                    std::this_thread::sleep_for(1ms);
                    written = record.flush();
                }
                if (!written.ok()) return false;
            }
            return true;
        }));
    }
    for (pid_t copy : copies) EXPECT_TRUE(child_succeeded(copy));
    shell::Record record(path, shell::usable_notification_entry);
    record.load();
    // 3 * 60 = 180 entries. A copy that wrote just its own view, without merging what is on disk,
    // would drop the others' answers and lower the count.
    EXPECT_EQ(record.entries().size(), 3u * kAnswers);
}

TEST_F(KeptFiles, CopiesSettingAsideAtOnceLoseNothing)
{
    // Each copy leaves files at the same name and sets aside whatever is there.
    const fs::path path = dir_ / "cookies.sqlite";
    constexpr int kCopies = 6;
    constexpr int kFiles = 40;
    std::vector<pid_t> copies;
    for (int copy = 0; copy < kCopies; ++copy) {
        copies.push_back(run_child([&, copy] {
            const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
            for (int n = 0; n < kFiles; ++n) {
                int fd = -1;
                // The name may still hold another copy's file, or one that arrived since the last
                // turn. EEXIST means trying until some copy has moved it away; any other error is
                // a real failure.
                while ((fd = shell::create_new_at(folder, "cookies.sqlite", 0600)) < 0)
                    if (errno != EEXIST) return false;
                const std::string text = std::to_string(copy) + "-" + std::to_string(n);
                // Another copy may set this file aside before its text is written. The descriptor
                // follows the file through the rename, so the text still ends up in it under the
                // new name.
                if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
                ::close(fd);
                if (!shell::set_aside(path).ok()) return false;
            }
            return true;
        }));
    }
    for (pid_t copy : copies) EXPECT_TRUE(child_succeeded(copy));
    // Every text is unique, such as "3-17", so 6 * 40 = 240 different contents must remain. One
    // file replaced by another would leave fewer.
    std::set<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir_)) kept.insert(contents(entry.path()));
    EXPECT_EQ(kept.size(), std::size_t{kCopies * kFiles});
}

TEST_F(KeptFiles, ALaterAnswerForTheSameKeyWins)
{
    const fs::path path = dir_ / "notifications.json";
    shell::Record first(path, shell::usable_notification_entry);
    shell::Record second(path, shell::usable_notification_entry);
    // Both load before either writes, so neither has seen the other's answer when it sets its own.
    first.load();
    second.load();
    const auto now = shell::Record::Clock::now();
    first.set("https://a.example", "allow", now);
    ASSERT_TRUE(first.flush().ok());
    second.set("https://a.example", "block", now);
    ASSERT_TRUE(second.flush().ok());
    // The first copy's next answer is about another origin: it does not bring
    // back its older answer for the first.
    first.set("https://b.example", "allow", now);
    ASSERT_TRUE(first.flush().ok());
    const json expected{{"https://a.example", "block"}, {"https://b.example", "allow"}};
    EXPECT_EQ(json::parse(contents(path)), expected);
    // Writing also refreshes the record in memory: the first copy now holds the "block" that the
    // second one wrote.
    EXPECT_EQ(first.entries(), expected);
}

}  // namespace
