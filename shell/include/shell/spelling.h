#pragma once

// Which languages the engine checks spelling in: the desktop's own, as far as
// a dictionary for them is installed.

#include <functional>
#include <string>
#include <vector>

namespace shell {

// The dictionary names ("en_US", "de") among the desktop's language names,
// most wanted first as the locale lists them ("en_US.UTF-8", "en_US", "en",
// "C"): without codeset or modifier, each once, only those `has_dictionary`
// finds. Empty when none has one: the engine keeps its own default.
std::vector<std::string> spelling_languages(const std::vector<std::string>& names,
                                            const std::function<bool(const std::string&)>& has_dictionary);

}  // namespace shell
