#include "shell/closing.h"

#include <gtest/gtest.h>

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

TEST(Closing, DownloadQuestion)
{
    EXPECT_EQ(shell::closing::downloads_question(1), "A download is still running. Cancel it and close?");
    EXPECT_EQ(shell::closing::downloads_question(3), "3 downloads are still running. Cancel them and close?");
}

}  // namespace
