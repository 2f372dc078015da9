#include "shell/page_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = shell::PageResponsiveness::Clock;

enum class Event { EngineUnresponsive, EngineResponsive, Ask, Answer, Wait, DialogShown, DialogClosed };

struct Step {
    std::chrono::milliseconds at;
    std::optional<Event> event;
    bool hung;
    bool takes_keys;
};

TEST(PageResponsiveness, NamesAPageThatStopsAnswering)
{
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"answers every question",
         {{0ms, Event::Ask, false, true}, {20ms, Event::Answer, false, true}, {9s, Event::Ask, false, true},
          {9010ms, Event::Answer, false, true}}},
        {"a script that never returns",
         {{0ms, Event::Ask, false, true},
          {999ms, std::nullopt, false, true},
          {1s, std::nullopt, false, false},
          {4999ms, std::nullopt, false, false},
          {5s, std::nullopt, true, false},
          {12s, Event::Answer, false, true}}},
        {"the engine's report alone",
         {{0ms, Event::EngineUnresponsive, false, false},
          {5s, std::nullopt, true, false},
          {6s, Event::EngineResponsive, false, true}}},
        {"both: the earlier silence counts",
         {{0ms, Event::Ask, false, true},
          {3s, Event::EngineUnresponsive, false, false},
          {5s, std::nullopt, true, false},
          {6s, Event::Answer, false, false},
          {8s, std::nullopt, true, false},
          {9s, Event::EngineResponsive, false, true}}},
        {"Wait gives another full patience",
         {{0ms, Event::Ask, false, true},
          {6s, Event::Wait, false, false},
          {10999ms, std::nullopt, false, false},
          {11s, std::nullopt, true, false},
          {12s, Event::Answer, false, true},
          {13s, Event::Ask, false, true},
          {18s, std::nullopt, true, false}}},
        // The page's own dialog blocks it until the user answers: the
        // question waits too, and the page is not "not responding".
        {"a dialog waiting for the user",
         {{0ms, Event::Ask, false, true},
          {100ms, Event::DialogShown, false, true},
          {30s, std::nullopt, false, true},
          {40s, Event::Answer, false, true}}},
        {"a page that hangs once its dialog is answered",
         {{0ms, Event::Ask, false, true},
          {100ms, Event::DialogShown, false, true},
          {30s, Event::DialogClosed, false, true},
          {31s, std::nullopt, false, false},
          {34999ms, std::nullopt, false, false},
          {35s, std::nullopt, true, false}}},
    };
    for (const Case& c : cases) {
        shell::PageResponsiveness page;
        const Clock::time_point start{};
        for (const Step& step : c.steps) {
            const Clock::time_point now = start + step.at;
            if (step.event) {
                switch (*step.event) {
                case Event::EngineUnresponsive: page.engine_says(false, now); break;
                case Event::EngineResponsive: page.engine_says(true, now); break;
                case Event::Ask: page.asked(now); break;
                case Event::Answer: page.answered(); break;
                case Event::Wait: page.wait(now); break;
                case Event::DialogShown: page.dialog_shown(); break;
                case Event::DialogClosed: page.dialog_closed(now); break;
                }
            }
            EXPECT_EQ(page.hung(now), step.hung) << c.what << " at " << step.at.count() << " ms";
            EXPECT_EQ(page.takes_keys(now), step.takes_keys) << c.what << " at " << step.at.count() << " ms";
        }
    }
}

TEST(PageResponsiveness, OneQuestionAtATime)
{
    shell::PageResponsiveness page;
    EXPECT_TRUE(page.may_ask());
    page.asked(Clock::time_point{});
    EXPECT_FALSE(page.may_ask());
    page.answered();
    EXPECT_TRUE(page.may_ask());
}

// The shell asks only while somebody uses the window or an answer is due:
// an idle window costs no wake-ups, a hung page is still named.
TEST(PageResponsiveness, AsksWhileInUseOrWhileAnAnswerIsDue)
{
    const Clock::time_point start{};
    struct Case {
        const char* what;
        std::function<void(shell::PageResponsiveness&)> before;
        std::chrono::milliseconds at;
        bool keeps_asking;
    };
    const Case cases[] = {
        {"never used", [](auto&) {}, 0ms, false},
        {"just used", [&](auto& p) { p.used(start); }, 9999ms, true},
        {"left alone", [&](auto& p) { p.used(start); }, 10s, false},
        {"left alone with a question open",
         [&](auto& p) {
             p.used(start);
             p.asked(start + 9s);
         },
         60s, true},
        {"left alone, the question answered",
         [&](auto& p) {
             p.used(start);
             p.asked(start + 9s);
             p.answered();
         },
         60s, false},
        {"the engine says the page is silent", [&](auto& p) { p.engine_says(false, start); }, 60s, true},
    };
    for (const Case& c : cases) {
        shell::PageResponsiveness page;
        c.before(page);
        EXPECT_EQ(page.keeps_asking(start + c.at), c.keeps_asking) << c.what;
    }
}

TEST(PageWatch, ConnectingTextNamesTheProduct)
{
    EXPECT_EQ(shell::connecting_text("Tovane"), "Connecting to Tovane…");
}

}  // namespace
