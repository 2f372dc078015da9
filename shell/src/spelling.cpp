/*
 * Turns a list of locale names into the spelling languages that have a dictionary, keeping the
 * order of the names.
 */
#include "shell/spelling.h"

#include <algorithm>

namespace shell {

std::vector<std::string> spelling_languages(const std::vector<std::string>& names,
                                            const std::function<bool(const std::string&)>& has_dictionary)
{
    std::vector<std::string> languages;
    for (const std::string& name : names) {
        // "de_DE.UTF-8" becomes "de_DE"; with neither mark present the whole name is kept.
        const std::string language = name.substr(0, name.find_first_of(".@"));
        // The C locale names no language at all.
        if (language.empty() || language == "C" || language == "POSIX") continue;
        // Names differing only in their encoding collapse to one entry here.
        if (std::find(languages.begin(), languages.end(), language) != languages.end()) continue;
        if (has_dictionary(language)) languages.push_back(language);
    }
    return languages;
}

}  // namespace shell
