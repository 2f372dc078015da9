/*
 * Checks the path from a suggested download name to a file on disk, along with the rules on
 * progress texts and on which downloads may start unasked. The functions without state are run
 * over tables of inputs and expected results. The folder is tested against real files in a
 * temporary directory, because its promises concern what already stands there. A claim comes first
 * in those tests: release, remove_partial and release_unfinished all take the ClaimedFile that
 * claim returned.
 */
#include "shell/downloads.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using shell::downloads::ClaimedFile;
using shell::downloads::Folder;
using shell::downloads::kMaxNameBytes;
using shell::downloads::numbered_name;
using shell::downloads::safe_name;

// The length is passed explicitly, so g_utf8_validate also rejects an embedded NUL byte instead of
// stopping at it. A name that kept the NUL of its suggestion would fail here.
bool valid_utf8(const std::string& text)
{
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE;
}

TEST(DownloadFolder, IsTheDesktopsFolderUnlessUnsetOrHome)
{
    struct Case {
        const char* desktop;
        const char* home;
        const char* expected;
    };
    // The desktop's folder counts only if it is an absolute path other than home. A trailing slash
    // on either side must not hide that the two are equal, and it is dropped from the result. The
    // relative "Downloads" is treated like an unset folder, and a home of "/" must not give
    // "//Downloads".
    const Case cases[] = {
        {"/home/ann/Téléchargements", "/home/ann", "/home/ann/Téléchargements"},
        {"/srv/downloads/", "/home/ann", "/srv/downloads"},
        {"", "/home/ann", "/home/ann/Downloads"},
        {"/home/ann", "/home/ann", "/home/ann/Downloads"},
        {"/home/ann/", "/home/ann", "/home/ann/Downloads"},
        {"/home/ann", "/home/ann/", "/home/ann/Downloads"},
        {"Downloads", "/home/ann", "/home/ann/Downloads"},
        {"", "/", "/Downloads"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::downloads::folder_for(c.desktop, c.home), c.expected) << c.desktop << " | " << c.home;
}

TEST(DownloadName, HostileSuggestionsBecomePlainNames)
{
    struct Case {
        std::string suggested;
        std::string expected;
    };
    // What counts is the part after the last slash or backslash, without leading dots and outer
    // blanks; if nothing is left, the name is "download". Each control character becomes one
    // underscore, and so does each invalid byte: "\xff\xfe" gives two, while U+202E, one character
    // of three bytes, gives one. The strings with a NUL need their explicit length (6 + 1 + 4 =
    // 11), or the literal would end at the NUL.
    const Case cases[] = {
        {"export.csv", "export.csv"},
        {"Quarterly report (final).pdf", "Quarterly report (final).pdf"},
        {"Übersicht 2026 — März.xlsx", "Übersicht 2026 — März.xlsx"},
        {"../../.bashrc", "bashrc"},
        {".profile", "profile"},
        {"..", "download"},
        {"...", "download"},
        {"/etc/passwd", "passwd"},
        {"dir/sub/report.csv", "report.csv"},
        {"C:\\Users\\ann\\evil.bat", "evil.bat"},
        {"..\\..\\.ssh\\authorized_keys", "authorized_keys"},
        {"folder/", "download"},
        {std::string("report\0.csv", 11), "report_.csv"},
        {std::string("\0", 1), "_"},
        {"line\nbreak.txt", "line_break.txt"},
        {"tab\there\r.txt", "tab_here_.txt"},
        {"bell\x07\x7f.txt", "bell__.txt"},
        {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
        {"bad\xff\xfe utf8.txt", "bad__ utf8.txt"},
        {"  . .hidden  ", "hidden"},
        {"", "download"},
        {"   ", "download"},
    };
    for (const Case& c : cases) {
        const std::string name = safe_name(c.suggested);
        EXPECT_EQ(name, c.expected) << c.suggested;
        // Checked apart from the expected text, so that a wrong entry in the table cannot let
        // invalid UTF-8 through.
        EXPECT_TRUE(valid_utf8(name)) << c.suggested;
    }
}

TEST(DownloadName, TheServersNameThenTheLinksThenTheEngines)
{
    struct Case {
        const char* link;
        const char* engine;
        const char* disposition;
        const char* expected;
    };
    // The engine's name beats the link's only when the disposition itself carries a file name, and
    // that parameter is matched in either case and in its extended form. With a bare "attachment"
    // the engine's "files" loses to "export.csv". Three empty inputs give an empty name, which
    // safe_name turns into "download".
    const Case cases[] = {
        // A generated file: the engine knows no name, the link does.
        {"export.csv", "", "", "export.csv"},
        {"export.csv", "9f1c-4e2a", "", "export.csv"},
        // A file of the server's that names itself.
        {"export.csv", "report-2024.csv", "attachment; filename=\"report-2024.csv\"", "report-2024.csv"},
        {"export.csv", "r\xc3\xa9sum\xc3\xa9.pdf", "attachment; FILENAME*=UTF-8''r%C3%A9sum%C3%A9.pdf",
         "r\xc3\xa9sum\xc3\xa9.pdf"},
        // An attachment without a name of its own keeps the link's.
        {"export.csv", "files", "attachment", "export.csv"},
        // A download attribute with no value, or no link at all.
        {"", "files.csv", "", "files.csv"},
        {"", "", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::downloads::chosen_name(c.link, c.engine, c.disposition), c.expected)
            << c.link << " / " << c.engine << " / " << c.disposition;
}

TEST(DownloadName, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension)
{
    // 304 bytes in all. The cut has to come out of the stem, so that the four bytes of ".csv"
    // survive at the end.
    const std::string ascii = std::string(300, 'a') + ".csv";
    const std::string cut = safe_name(ascii);
    EXPECT_EQ(cut.size(), kMaxNameBytes);
    EXPECT_EQ(cut, std::string(kMaxNameBytes - 4, 'a') + ".csv");

    // "é" is two bytes and "€" three: no cut may split one.
    std::string wide;
    // Sixty times five bytes makes 300, enough to force a cut with or without the extension.
    for (int i = 0; i < 60; ++i) wide += "é€";
    for (const std::string& suggested : {wide + ".pdf", wide, std::string(300, 'x')}) {
        const std::string name = safe_name(suggested);
        EXPECT_LE(name.size(), kMaxNameBytes);
        // The widest character here has three bytes, so backing up to a boundary costs at most
        // two. A result four or more bytes under the limit would mean that too much was cut.
        EXPECT_GT(name.size(), kMaxNameBytes - 4);
        EXPECT_TRUE(valid_utf8(name)) << name;
        EXPECT_EQ(name.compare(0, 3, suggested.substr(0, 3)), 0);
    }
    EXPECT_EQ(safe_name(wide + ".pdf").substr(safe_name(wide + ".pdf").size() - 4), ".pdf");

    // Something that only looks like an extension is cut like the rest.
    const std::string sentence = "notes." + std::string(300, 'z');
    // The 300 letters after the dot are far too long for an extension. Keeping them whole would
    // leave no room for a stem, so the name is cut at the end like plain text.
    EXPECT_EQ(safe_name(sentence), sentence.substr(0, kMaxNameBytes));
}

TEST(DownloadName, AlternativesAreNumberedBeforeTheExtension)
{
    struct Case {
        const char* name;
        unsigned n;
        const char* expected;
    };
    // The number goes before the last extension only, hence "archive.tar (2).gz". Text with blanks
    // after a dot is not an extension, so "notes. final draft" gets its number at the very end.
    const Case cases[] = {
        {"export.csv", 1, "export (1).csv"},
        {"export.csv", 12, "export (12).csv"},
        {"archive.tar.gz", 2, "archive.tar (2).gz"},
        {"README", 1, "README (1)"},
        {"notes. final draft", 3, "notes. final draft (3)"},
    };
    for (const Case& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.expected);

    std::string wide;
    for (int i = 0; i < 60; ++i) wide += "é€";
    const std::string full = safe_name(wide + ".pdf");
    // The name is already within three bytes of the limit, and " (123)" adds six. The stem must
    // therefore shrink again, still on a character boundary; the last ten bytes are the number and
    // ".pdf".
    const std::string numbered = numbered_name(full, 123);
    EXPECT_LE(numbered.size(), kMaxNameBytes);
    EXPECT_TRUE(valid_utf8(numbered));
    EXPECT_EQ(numbered.substr(numbered.size() - 10), " (123).pdf");
}

// Gives each test a directory of its own, so that names claimed in one test cannot be taken in
// another.
class DownloadFolderOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because g_mkdtemp replaces the X's in place; the finished path is read
        // from it afterwards.
        char pattern[] = "/tmp/downloads-test-XXXXXX";
        ASSERT_NE(g_mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Replaces the contents of an existing file and would write through a link, so tests that need
    // a different file under the same name unlink the old one first.
    static void write(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A file that cannot be opened also reads as an empty string. Whether a file exists is
    // therefore a question for g_file_test.
    static std::string read(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    std::string root_;
};

TEST_F(DownloadFolderOnDisk, CreatesTheFolderWithItsParents)
{
    // Neither "home" nor "Downloads" exists yet, so opening has to create both levels.
    const std::string path = root_ + "/home/Downloads";
    shell::Result<Folder> folder = Folder::open(path);
    ASSERT_TRUE(folder) << folder.error().description();
    EXPECT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_IS_DIR));
    EXPECT_EQ(folder.value().path(), path);

    // A path that exists but is not a directory must be an error, not a folder.
    write(root_ + "/plain-file", "x");
    EXPECT_FALSE(Folder::open(root_ + "/plain-file"));
}

TEST_F(DownloadFolderOnDisk, ClaimsNeverTouchExistingFilesOrFollowLinks)
{
    shell::Result<Folder> opened = Folder::open(root_);
    ASSERT_TRUE(opened);
    const Folder& folder = opened.value();

    // The name and its first ten alternatives are taken, in every way a
    // folder entry can be: files, a directory, a link to a file outside the
    // folder, a dangling link.
    write(root_ + "/outside", "keep me");
    write(root_ + "/export.csv", "user's own");
    // Numbers 4, 5 and 6 become the directory, the link to a file and the dangling link; the other
    // seven are regular files with contents that can be checked later.
    for (unsigned n = 1; n <= 10; ++n) {
        const std::string path = root_ + "/" + numbered_name("export.csv", n);
        if (n == 4)
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        else if (n == 5)
            ASSERT_EQ(symlink((root_ + "/outside").c_str(), path.c_str()), 0);
        else if (n == 6)
            ASSERT_EQ(symlink((root_ + "/missing").c_str(), path.c_str()), 0);
        else
            write(path, "copy " + std::to_string(n));
    }

    // The plain name and numbers 1 to 10 are taken, so the first free one is 11. The claim leaves
    // an empty file there, which holds the name until the download fills it.
    shell::Result<ClaimedFile> claimed = folder.claim("export.csv");
    ASSERT_TRUE(claimed) << claimed.error().description();
    EXPECT_EQ(claimed.value().name(), "export (11).csv");
    EXPECT_EQ(claimed.value().path(), root_ + "/export (11).csv");
    EXPECT_EQ(read(claimed.value().path()), "");

    EXPECT_EQ(read(root_ + "/export.csv"), "user's own");
    EXPECT_EQ(read(root_ + "/outside"), "keep me");
    // Opening number 6 for writing would follow the link and create its target. That the target is
    // still absent shows that the dangling link counted as a taken name.
    EXPECT_FALSE(g_file_test((root_ + "/missing").c_str(), G_FILE_TEST_EXISTS));
    for (unsigned n : {1U, 2U, 3U, 7U, 8U, 9U, 10U})
        EXPECT_EQ(read(root_ + "/" + numbered_name("export.csv", n)), "copy " + std::to_string(n));
}

TEST_F(DownloadFolderOnDisk, NamesAreFreeOnlyWithTheirPartialFile)
{
    shell::Result<Folder> opened = Folder::open(root_);
    ASSERT_TRUE(opened);
    const Folder& folder = opened.value();
    // A partial file left behind (by a crash, say) keeps its name taken.
    write(root_ + "/report.pdf.part", "left behind");
    // "report.pdf" itself is free, but its partial file is not, so the pair is refused and number
    // 1 is taken. The refused attempt must leave no empty "report.pdf" behind.
    shell::Result<ClaimedFile> claimed = folder.claim("report.pdf", ".part");
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed.value().name(), "report (1).pdf");
    EXPECT_EQ(read(root_ + "/report.pdf.part"), "left behind");
    EXPECT_FALSE(g_file_test((root_ + "/report.pdf").c_str(), G_FILE_TEST_EXISTS));

    // Long names leave room for the partial file's name.
    const std::string long_name = std::string(250, 'l') + ".pdf";
    // The name has 254 bytes. Five are reserved for ".part" and four for ".pdf", so the name
    // together with its partial suffix is exactly kMaxNameBytes long.
    shell::Result<ClaimedFile> shortened = folder.claim(long_name, ".part");
    ASSERT_TRUE(shortened);
    EXPECT_EQ(shortened.value().name(), std::string(kMaxNameBytes - 5 - 4, 'l') + ".pdf");

    // A name cannot pass for another download's partial file.
    shell::Result<ClaimedFile> disguised = folder.claim("report (1).pdf.part", ".part");
    ASSERT_TRUE(disguised);
    EXPECT_EQ(disguised.value().name(), "report (1).pdf_part");
    EXPECT_FALSE(g_file_test((root_ + "/report (1).pdf.part").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(DownloadFolderOnDisk, ClaimsAtOnceGetDifferentFiles)
{
    shell::Result<Folder> opened = Folder::open(root_);
    ASSERT_TRUE(opened);
    const Folder& folder = opened.value();
    constexpr int kClaims = 16;
    // Sized before any thread starts. Each thread writes just its own element, so no lock is
    // needed, and the names are read only after every join.
    std::vector<std::string> names(kClaims);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClaims; ++i)
        threads.emplace_back([&, i] {
            shell::Result<ClaimedFile> claimed = folder.claim("report.pdf");
            if (claimed) names[i] = claimed.value().name();
        });
    for (std::thread& thread : threads) thread.join();
    const std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kClaims));
    // A failed claim leaves its element empty, so an empty name in the set means that a claim
    // failed. Sixteen distinct names alone would still allow one failure.
    EXPECT_EQ(distinct.count(""), 0U);
    EXPECT_EQ(distinct.count("report.pdf"), 1U);
}

TEST_F(DownloadFolderOnDisk, ReleaseRemovesOnlyTheFileItClaimed)
{
    shell::Result<Folder> opened = Folder::open(root_);
    ASSERT_TRUE(opened);
    const Folder& folder = opened.value();

    shell::Result<ClaimedFile> first = folder.claim("data.bin");
    ASSERT_TRUE(first);
    EXPECT_TRUE(folder.release(first.value()));
    EXPECT_FALSE(g_file_test(first.value().path().c_str(), G_FILE_TEST_EXISTS));
    // The file is gone, so a second release has nothing to remove and must say so.
    EXPECT_FALSE(folder.release(first.value()));

    // Something else now stands where the claimed file was: it stays.
    shell::Result<ClaimedFile> second = folder.claim("data.bin");
    ASSERT_TRUE(second);
    // The name is unchanged but the file under it is another one. A release that went by the path
    // alone would delete it.
    ASSERT_EQ(unlink(second.value().path().c_str()), 0);
    write(second.value().path(), "someone else's");
    EXPECT_FALSE(folder.release(second.value()));
    EXPECT_EQ(read(second.value().path()), "someone else's");

    shell::Result<ClaimedFile> third = folder.claim("link.bin");
    ASSERT_TRUE(third);
    ASSERT_EQ(unlink(third.value().path().c_str()), 0);
    write(root_ + "/target", "target");
    // A link now holds the claimed name. Release must judge the entry itself and leave both the
    // link and its target alone.
    ASSERT_EQ(symlink((root_ + "/target").c_str(), third.value().path().c_str()), 0);
    EXPECT_FALSE(folder.release(third.value()));
    EXPECT_EQ(read(root_ + "/target"), "target");
}

TEST_F(DownloadFolderOnDisk, AnUnfinishedDownloadLeavesNoFileButNoBytesAreLost)
{
    shell::Result<Folder> opened = Folder::open(root_);
    ASSERT_TRUE(opened);
    const Folder& folder = opened.value();
    struct Case {
        const char* in_place;  // what stands under the claimed name: nullptr for the claimed file
        bool removed;
    };
    // Unlike release, release_unfinished may also remove a file it did not claim, provided that it
    // is empty. One with contents stays, since deleting it would lose bytes.
    const Case cases[] = {
        {nullptr, true},
        {"", true},               // the engine's empty stand-in
        {"someone else's", false},
    };
    for (const Case& c : cases) {
        shell::Result<ClaimedFile> claimed = folder.claim("video.mp4");
        ASSERT_TRUE(claimed);
        const std::string path = claimed.value().path();
        if (c.in_place != nullptr) {
            ASSERT_EQ(unlink(path.c_str()), 0);
            write(path, c.in_place);
        }
        // The partial file stands beside the claimed one under the same name plus the suffix, and
        // it goes in all three cases, whatever became of the claimed name.
        write(path + ".wkdownload", "half of it");
        EXPECT_TRUE(folder.remove_partial(claimed.value(), ".wkdownload"));
        EXPECT_EQ(folder.release_unfinished(claimed.value()), c.removed) << (c.in_place ? c.in_place : "claimed");
        EXPECT_EQ(g_file_test(path.c_str(), G_FILE_TEST_EXISTS), !c.removed);
        EXPECT_FALSE(g_file_test((path + ".wkdownload").c_str(), G_FILE_TEST_EXISTS));
        // Clears the file kept in the last case; where it is already gone, the call merely fails.
        // Every round can thus claim "video.mp4" afresh.
        unlink(path.c_str());
    }
}

}  // namespace

namespace {

TEST(DownloadProgress, SaysHowFarOfWhatTotal)
{
    struct Case {
        std::uint64_t received;
        std::optional<std::uint64_t> total;
        const char* expected;
    };
    // Units step by 1000, with one decimal below 10 and none from there on. The unit is chosen
    // after rounding: 9,960,000 would be "10.0 MB" and becomes "10 MB", and 999,600 would be "1000
    // KB" and becomes "1.0 MB". A total of zero, or one smaller than what has arrived, is not
    // shown.
    const Case cases[] = {
        {0, std::nullopt, "0 bytes"},
        {1, std::nullopt, "1 byte"},
        {999, std::nullopt, "999 bytes"},
        {1000, std::nullopt, "1.0 KB"},
        {1'234'567, 50'000'000, "1.2 MB of 50 MB"},
        {9'940'000, 10'000'000, "9.9 MB of 10 MB"},
        // Rounding up reaches the next step or unit.
        {9'960'000, std::nullopt, "10 MB"},
        {999'600, std::nullopt, "1.0 MB"},
        {49'999'999, 50'000'000, "50 MB of 50 MB"},
        {3'000'000'000, 4'500'000'000, "3.0 GB of 4.5 GB"},
        // An unknown or wrong total is left out.
        {5000, 0, "5.0 KB"},
        {6000, 5000, "6.0 KB"},
        {UINT64_MAX, std::nullopt, "18 EB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::downloads::progress_text(c.received, c.total), c.expected) << c.received;
}

TEST(DownloadActivation, OnePressGoodForOneDownloadWithinFiveSeconds)
{
    using shell::downloads::UserActivation;
    // Times are in microseconds. The limit is inclusive: a press at 10 s still counts at 15 s, but
    // not one microsecond later.
    constexpr std::int64_t second = 1'000'000;
    struct Case {
        std::optional<std::int64_t> pressed;
        std::int64_t now;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, 10 * second, false},
        {10 * second, 10 * second, true},
        {10 * second, 15 * second, true},
        {10 * second, 15 * second + 1, false},
        // A clock that went back is no activation.
        {10 * second, 9 * second, false},
    };
    // A fresh activation for each case, because take() uses it up. recent() is asked first to show
    // that looking does not consume the press, and the second take() must fail even within the
    // five seconds.
    for (const Case& c : cases) {
        UserActivation activation;
        if (c.pressed) activation.note(*c.pressed);
        EXPECT_EQ(activation.recent(c.now), c.expected) << c.now;
        EXPECT_EQ(activation.take(c.now), c.expected) << c.now << ": left by recent()";
        EXPECT_FALSE(activation.take(c.now)) << "used up";
    }
}

TEST(DownloadVerdict, OneWithoutAClickThenTheUsersAnswer)
{
    using shell::downloads::Answer;
    using shell::downloads::Verdict;
    struct Case {
        bool activated;
        bool free_one_used;
        Answer answer;
        Verdict expected;
    };
    // A click allows the download even after the user answered Block. Without one, the first
    // download is free, and the answer matters only once that is used: None then leads to a
    // question, and the other two decide by themselves.
    const Case cases[] = {
        {true, false, Answer::None, Verdict::Allow},
        {true, true, Answer::None, Verdict::Allow},
        {true, true, Answer::Block, Verdict::Allow},
        {false, false, Answer::None, Verdict::Allow},
        {false, false, Answer::Block, Verdict::Allow},
        {false, true, Answer::None, Verdict::Ask},
        {false, true, Answer::Allow, Verdict::Allow},
        {false, true, Answer::Block, Verdict::Block},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::downloads::verdict(c.activated, c.free_one_used, c.answer), c.expected)
            << c.activated << c.free_one_used << static_cast<int>(c.answer);
}

}  // namespace
