/*
 * Checks the care taken of stored website data: damaged cookie stores are moved away, storage
 * failures are put into words, and a low disk is reported. The cookie tests put files in a
 * temporary folder, some of them real SQLite databases damaged on purpose, and call
 * check_cookie_store on that folder. It returns a notice when it moved the store and nullopt when
 * it left things alone. The disk tests pass in error codes and byte counts, so no disk has to be
 * full.
 */
#include "shell/website_data.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

class CookieStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/cookie-store-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A store as the engine leaves it, with enough sign-ins for a few pages.
    static void make_store(const fs::path& path)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        std::string sql = "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT);"
                          "CREATE INDEX by_host ON moz_cookies (host); BEGIN;";
        // The values alone come to 400 times 200, or 80,000 bytes, so the table spreads over many
        // pages and cutting the file in half loses real data. One transaction spares a commit for
        // every row.
        for (int n = 0; n < 400; ++n)
            sql += "INSERT INTO moz_cookies (name, value, host) VALUES ('session" + std::to_string(n) + "', '" +
                   std::string(200, 'v') + "', 'host" + std::to_string(n) + ".example');";
        sql += "COMMIT;";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    static std::string contents(const fs::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }

    fs::path dir_;
};

TEST_F(CookieStore, SQLiteDecidesWhatIsSetAside)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool set_aside;
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, false},
        {"whole", [](const fs::path& p) { make_store(p); }, false},
        // SQLite starts a database in an empty file.
        {"empty", [](const fs::path& p) { std::ofstream{p}; }, false},
        {"not a database", [](const fs::path& p) { std::ofstream(p) << std::string(2048, 'x'); }, true},
        {"truncated",
         [](const fs::path& p) {
             make_store(p);
             // The header still records the full number of pages, more than the file now holds.
             fs::resize_file(p, fs::file_size(p) / 2);
         },
         true},
        {"garbage behind the header",
         [](const fs::path& p) {
             make_store(p);
             // Opening for both reading and writing keeps the existing bytes; output alone would
             // empty the file.
             std::fstream file(p, std::ios::in | std::ios::out | std::ios::binary);
             // SQLite's file header is the first 100 bytes. With it left whole, the file still
             // looks like a database, and the damage shows only when its pages are read.
             file.seekp(100);
             const std::string garbage(fs::file_size(p) - 100, '\x5a');
             file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
         },
         true},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, true},
    };
    for (const Case& c : cases) {
        const fs::path store = dir_ / shell::kCookieStoreName;
        c.make(store);
        // Taken before the check, to show afterwards that the bytes were changed neither in place
        // nor by the move. A folder has no bytes to compare.
        const std::string before = fs::is_regular_file(store) ? contents(store) : std::string();
        const std::optional<std::string> notice = shell::check_cookie_store(dir_);
        EXPECT_EQ(notice.has_value(), c.set_aside) << c.what;
        const fs::path aside = dir_ / "cookies.sqlite.damaged";
        if (c.set_aside) {
            EXPECT_EQ(notice, shell::set_aside_notice("cookies.sqlite.damaged")) << c.what;
            EXPECT_FALSE(fs::exists(store)) << c.what;
            EXPECT_TRUE(fs::exists(aside)) << c.what;
            if (fs::is_regular_file(aside)) {
                EXPECT_EQ(contents(aside), before) << c.what;
            }
        } else {
            EXPECT_FALSE(fs::exists(aside)) << c.what;
            if (fs::exists(store)) {
                EXPECT_EQ(contents(store), before) << c.what;
            }
        }
        // The next case must find neither name in use. remove_all copes with a file, a folder or a
        // missing path.
        fs::remove_all(aside);
        fs::remove_all(store);
    }
}

TEST_F(CookieStore, ASecondCopyFindsNothingLeftToSetAside)
{
    std::ofstream(dir_ / shell::kCookieStoreName) << std::string(2048, 'x');
    EXPECT_TRUE(shell::check_cookie_store(dir_).has_value());
    // The next copy, started within the same second, says nothing.
    EXPECT_EQ(shell::check_cookie_store(dir_), std::nullopt);
    // The single entry is the damaged file: the second check must not have created a new store
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST(WebsiteData, StorageNoticeSaysWhy)
{
    struct Case {
        int error;
        const char* reason;
    };
    const Case cases[] = {
        {EROFS, "the folder /d is read-only"},
        {EACCES, "the folder /d is read-only"},
        {ENOTDIR, "a file is in the way of the folder /d"},
        {EEXIST, "a file is in the way of the folder /d"},
        {ENOSPC, "the disk that holds /d is full"},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::storage_problem("/d", c.error), c.reason) << c.error;
    // rfind with position 0 looks only at the start, so 0 means the notice begins with this text.
    EXPECT_EQ(shell::storage_notice("the folder /d is read-only").rfind("Tovane can't save your sign-in: the folder /d", 0),
              0u);
}

TEST(WebsiteData, ALowDiskIsToldOnceUntilThereIsRoomAgain)
{
    constexpr std::uint64_t kLow = shell::kLowDiskBytes - 1;
    constexpr std::uint64_t kRoom = shell::kLowDiskBytes * 4;
    struct Step {
        std::uint64_t available;
        bool tell;
    };
    const Step steps[] = {
        {kRoom, false}, {kLow, true},  {kLow, false}, {0, false},   {kRoom, false},
        {kLow, true},   {kLow, false}, {shell::kLowDiskBytes, false}, {kLow, true},
    };
    // One watch sees all the steps, so their order matters. The first low value is told, further
    // ones down to 0 are not, and having room again rearms it. Exactly kLowDiskBytes already
    // counts as room, which is why the last step is told.
    shell::LowDiskWatch watch;
    for (const Step& step : steps) EXPECT_EQ(watch.should_tell(step.available), step.tell) << step.available;
}

}  // namespace
