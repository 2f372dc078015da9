/*
 * Judges from reported events whether a page still responds. Silence has two sources: the engine's
 * own report, and a question to the page that has no answer yet. hung() measures the silence
 * against a long patience and takes_keys() against kKeyPatience. The caller passes in the time, so
 * calls should come in time order.
 */
#include "shell/page_watch.h"

#include <algorithm>

namespace shell {

void PageResponsiveness::engine_says(bool responsive, Clock::time_point now)
{
    // Repeated reports keep the first time, so the silence is measured from its start.
    if (responsive)
        engine_silent_since_.reset();
    else if (!engine_silent_since_)
        engine_silent_since_ = now;
    // The user's choice to wait belongs to one silence; it is forgotten once neither source is
    // silent.
    if (!silent_since()) waited_at_.reset();
}

void PageResponsiveness::asked(Clock::time_point now)
{
    // A further question does not move the start while an earlier one is unanswered.
    if (!asked_at_) asked_at_ = now;
}

void PageResponsiveness::answered()
{
    // An answer means the page runs again: a dialog it showed is over.
    dialog_open_ = false;
    asked_at_.reset();
    if (!silent_since()) waited_at_.reset();
}

void PageResponsiveness::wait(Clock::time_point now)
{
    waited_at_ = now;
}

void PageResponsiveness::dialog_closed(Clock::time_point now)
{
    dialog_open_ = false;
    dialog_closed_at_ = now;
}

void PageResponsiveness::used(Clock::time_point now)
{
    used_at_ = now;
}

bool PageResponsiveness::keeps_asking(Clock::time_point now) const
{
    // A silent page must still be asked, since its answer is what ends the silence.
    if (silent_since()) return true;
    return used_at_ && now - *used_at_ < kPageInUse;
}

std::optional<PageResponsiveness::Clock::time_point> PageResponsiveness::silent_since() const
{
    if (engine_silent_since_ && asked_at_) return std::min(*engine_silent_since_, *asked_at_);
    return engine_silent_since_ ? engine_silent_since_ : asked_at_;
}

bool PageResponsiveness::hung(Clock::time_point now) const
{
    if (dialog_open_) return false;
    std::optional<Clock::time_point> since = silent_since();
    if (!since) return false;
    // Waiting or closing a dialog restarts the patience: silent from second 0 with a wait at
    // second 10, the page is measured from second 10.
    if (waited_at_) since = std::max(*since, *waited_at_);
    if (dialog_closed_at_) since = std::max(*since, *dialog_closed_at_);
    return now - *since >= kPagePatience;
}

bool PageResponsiveness::takes_keys(Clock::time_point now) const
{
    if (dialog_open_) return true;
    if (engine_silent_since_) return false;
    if (!asked_at_) return true;
    const Clock::time_point since = dialog_closed_at_ ? std::max(*asked_at_, *dialog_closed_at_) : *asked_at_;
    return now - since < kKeyPatience;
}

std::string connecting_text(std::string_view product_name)
{
    return "Connecting to " + std::string(product_name) + "…";
}

}  // namespace shell
