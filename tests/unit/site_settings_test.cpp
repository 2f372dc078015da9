/*
 * Checks how site settings are turned into JSON text and back, and how such records are kept on
 * disk. The parsers tell two kinds of bad input apart: a bad entry is dropped and the others stay,
 * while text that is not a JSON object gives nullopt. The file tests run in a temporary folder and
 * cover reading, replacing and setting aside a record, including what must stay untouched when a
 * step fails.
 */
#include "shell/site_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using shell::NotificationDecision;

TEST(ZoomRecord, KeepsValidLevelsAndDropsTheRest)
{
    struct Case {
        const char* text;
        std::optional<shell::ZoomLevels> expected;
    };
    // Accepted levels are whole numbers in a range that holds 50 and 300 but neither 20 nor 400.
    // The string "125" is not converted, and a number too big for an integer costs only its own
    // entry.
    const Case cases[] = {
        {R"({"main": 125, "second window": 50})", shell::ZoomLevels{{"main", 125}, {"second window", 50}}},
        {R"({})", shell::ZoomLevels{}},
        // Entries out of range or of the wrong kind are left out.
        {R"({"a": 20, "b": 400, "c": "125", "d": 1.5, "e": null, "f": 300, "g": -100})", shell::ZoomLevels{{"f", 300}}},
        {R"({"main": 99999999999999999999})", shell::ZoomLevels{}},
        // A record that is not an object at all is damaged.
        {"", std::nullopt},
        {"[125]", std::nullopt},
        {R"({"main": 125)", std::nullopt},
        {"\xff\xfe garbage", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::parse_zoom_levels(c.text), c.expected) << c.text;
}

TEST(ZoomRecord, RoundTripsLabelsOfAnyText)
{
    // The quotes and the line break would break the JSON string if the writer did not escape them.
    const shell::ZoomLevels levels{{"main", 150}, {"a \"quoted\" label\n", 67}, {"ünïcode", 300}};
    EXPECT_EQ(shell::parse_zoom_levels(shell::serialise_zoom_levels(levels)), levels);
}

TEST(NotificationRecord, KeepsAnswersForOriginsOnly)
{
    using D = shell::NotificationDecisions;
    struct Case {
        const char* text;
        std::optional<D> expected;
    };
    // Answers must be exactly "allow" or "block", so "granted" and true are dropped. Keys must be
    // a scheme and a host with an optional port.
    const Case cases[] = {
        {R"({"https://app.tovane.com": "allow", "https://127.0.0.1:8443": "block"})",
         D{{"https://app.tovane.com", NotificationDecision::Allow}, {"https://127.0.0.1:8443", NotificationDecision::Block}}},
        {R"({"https://a.example": "granted", "https://b.example": true, "https://c.example": "allow"})",
         D{{"https://c.example", NotificationDecision::Allow}}},
        // Not origins: paths, user info, no scheme, nothing after the scheme.
        {R"({"https://a.example/path": "allow", "https://u@a.example": "allow", "a.example": "allow",
             "https://": "allow", "://a.example": "allow"})",
         D{}},
        {"null", std::nullopt},
        {R"("allow")", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::parse_notification_decisions(c.text), c.expected) << c.text;

    const D decisions{{"https://app.tovane.com", NotificationDecision::Allow},
                      {"http://localhost:8080", NotificationDecision::Block}};
    EXPECT_EQ(shell::parse_notification_decisions(shell::serialise_notification_decisions(decisions)), decisions);
}

class RecordFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/site-settings-test-XXXXXX";
        // mkdtemp fills in the X's in place, hence the writable array. The fatal check leaves
        // SetUp before dir_ is set, so TearDown never gets the unexpanded pattern to remove.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string contents(const fs::path& path)
    {
        std::ifstream file(path);
        return {std::istreambuf_iterator<char>(file), {}};
    }

    fs::path dir_;
};

TEST_F(RecordFile, WritesWholeRecordsInFoldersMadeAsNeeded)
{
    const fs::path path = dir_ / "data" / "com.tovane.desktop" / "zoom.json";
    // None of the folders below dir_ exist yet; reading reports that as Missing, kept apart from
    // the Unreadable state of the next test.
    EXPECT_EQ(shell::read_record(path).state, shell::RecordState::Missing);

    ASSERT_TRUE(shell::write_record(path, "first").ok());
    ASSERT_TRUE(shell::write_record(path, "second").ok());
    const shell::RecordText read = shell::read_record(path);
    EXPECT_EQ(read.state, shell::RecordState::Read);
    EXPECT_EQ(read.text, "second");
    // Only the record itself is left, readable by its owner only.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RecordFile, AFolderInTheRecordsPlaceIsUnreadableAndNotReplaced)
{
    const fs::path path = dir_ / "zoom.json";
    fs::create_directory(path);
    EXPECT_EQ(shell::read_record(path).state, shell::RecordState::Unreadable);
    // Writing must fail rather than remove the folder, and must not leave zoom.json.new behind.
    EXPECT_FALSE(shell::write_record(path, "{}").ok());
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_FALSE(fs::exists(dir_ / "zoom.json.new"));
}

TEST_F(RecordFile, DamagedRecordsAreSetAsideWithoutReplacingEarlierOnes)
{
    const fs::path path = dir_ / "notifications.json";
    for (const char* text : {"first damaged", "second damaged", "third damaged"}) {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the record is moved.
        std::ofstream(path) << text;
        ASSERT_TRUE(shell::set_record_aside(path).ok());
        EXPECT_FALSE(fs::exists(path));
    }
    // The first record set aside gets the plain suffix, later ones -2 and -3, so no earlier copy
    // is overwritten.
    EXPECT_EQ(contents(dir_ / "notifications.json.damaged"), "first damaged");
    EXPECT_EQ(contents(dir_ / "notifications.json.damaged-2"), "second damaged");
    EXPECT_EQ(contents(dir_ / "notifications.json.damaged-3"), "third damaged");
    EXPECT_FALSE(shell::set_record_aside(path).ok());  // nothing left to set aside
}

}  // namespace
