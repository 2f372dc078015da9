#include "shell/closing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using shell::closing::CloseState;
using shell::closing::CloseStep;

TEST(Closing, AsksThePageFirstThenAboutDownloadsOfTheLastWindow)
{
    struct Case {
        CloseState state;
        CloseStep expected;
    };
    const Case cases[] = {
        // The page is asked before anything else, downloads or not.
        {{false, true, 0, false}, CloseStep::AskPage},
        {{false, true, 2, false}, CloseStep::AskPage},
        {{false, false, 1, true}, CloseStep::AskPage},
        // The page agreed.
        {{true, true, 0, false}, CloseStep::Close},
        {{true, true, 1, false}, CloseStep::AskDownloads},
        {{true, true, 3, false}, CloseStep::AskDownloads},
        {{true, true, 1, true}, CloseStep::Close},
        // Another window keeps the program and its downloads going.
        {{true, false, 1, false}, CloseStep::Close},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::closing::next_step(c.state), c.expected)
            << c.state.page_agreed << c.state.last_window << c.state.running_downloads << c.state.downloads_cancelled;
}

TEST(Closing, OnlyTheLastOfTheProgramsWindowsEndsIt)
{
    struct Case {
        bool labelled;
        int labelled_open;
        int windows_open;
        bool ends;
    };
    const Case cases[] = {
        {true, 1, 1, true},
        // A compose window open beside `main`: closing `main` still ends the
        // program (and asks the compose window's page).
        {true, 1, 3, true},
        {true, 2, 2, false},
        // A window a page opened, while `main` is open.
        {false, 1, 2, false},
        // The pop-ups left once the program's own windows have gone.
        {false, 0, 2, false},
        {false, 0, 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::closing::closing_ends_program(c.labelled, c.labelled_open, c.windows_open), c.ends)
            << c.labelled << c.labelled_open << c.windows_open;
}

TEST(Closing, APageClosesOnlyTheWindowsPagesOpened)
{
    using shell::closing::PageClose;
    // A close the user asked for: the page's `close` is its agreement.
    EXPECT_EQ(shell::closing::page_close(true, true), PageClose::Agreed);
    EXPECT_EQ(shell::closing::page_close(true, false), PageClose::Agreed);
    // The page's own window.close(): a pop-up goes, `main` stays.
    EXPECT_EQ(shell::closing::page_close(false, false), PageClose::CloseWindow);
    EXPECT_EQ(shell::closing::page_close(false, true), PageClose::Ignore);
}

TEST(Closing, APageIsClosedUnaskedOnlyWhenTheEngineSaysItStoppedAnswering)
{
    using namespace std::chrono_literals;
    struct Case {
        bool dialog_open;
        std::optional<std::chrono::milliseconds> engine_silent_for;
        bool close;
    };
    const Case cases[] = {
        // Slow but answering: the engine never said otherwise.
        {false, std::nullopt, false},
        {false, 4999ms, false},
        {false, 5000ms, true},
        {false, 60s, true},
        // Its dialog waits for the user: never without the user's answer.
        {true, 60s, false},
        {true, std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::closing::close_without_page(c.dialog_open, c.engine_silent_for), c.close)
            << c.dialog_open << " " << (c.engine_silent_for ? c.engine_silent_for->count() : -1);
}

TEST(Closing, TheProgramsCloseAsksEachWindowInTurn)
{
    shell::closing::ProgramClose close;
    EXPECT_FALSE(close.asking().has_value());
    // The window the user closed first, then the others.
    close.start(2, {1, 2, 3});
    EXPECT_EQ(close.asking(), 2u);
    close.agreed(3);  // not the one asked: nothing moves
    EXPECT_EQ(close.asking(), 2u);
    close.agreed(2);
    EXPECT_EQ(close.asking(), 1u);
    // A pop-up asked closes itself: the next is asked.
    close.gone(1);
    EXPECT_EQ(close.asking(), 3u);
    EXPECT_FALSE(close.all_agreed());
    close.agreed(3);
    EXPECT_FALSE(close.asking().has_value());
    EXPECT_TRUE(close.all_agreed());

    // Staying anywhere ends the close: nothing more is asked.
    close.start(1, {1, 2, 3});
    close.agreed(1);
    close.gone(1);  // an agreed window going does not skip the one asked
    EXPECT_EQ(close.asking(), 2u);
    close.stayed();
    EXPECT_FALSE(close.active());
    EXPECT_FALSE(close.asking().has_value());
    EXPECT_FALSE(close.all_agreed());
}

TEST(Closing, DownloadQuestion)
{
    EXPECT_EQ(shell::closing::downloads_question(1), "A download is still running. Cancel it and close?");
    EXPECT_EQ(shell::closing::downloads_question(3), "3 downloads are still running. Cancel them and close?");
}

}  // namespace
