/*
 * Checks how the desktop's locale names become the list of spell-checking languages.
 * spelling_languages gets the names in order of preference and a callback that says whether a
 * dictionary exists, so the tests need none installed.
 */
#include "shell/spelling.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(SpellingLanguages, TheDesktopsLanguagesThatHaveADictionary)
{
    const std::set<std::string> installed{"en_US", "de_DE", "fr"};
    const auto has = [&](const std::string& name) { return installed.count(name) > 0; };
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> languages;
    };
    // Codeset and modifier are cut off, and repeats collapse: en_US.UTF-8 and en_US give one
    // en_US. Without a dictionary for fr_CA, the later plain fr is what matches.
    const Case cases[] = {
        {"an American locale", {"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en_US"}},
        {"two languages, in the order asked",
         {"de_DE.UTF-8", "de_DE", "de", "en_US.UTF-8", "en_US", "en", "C"},
         {"de_DE", "en_US"}},
        {"a modifier", {"de_DE@euro", "de_DE", "de", "C"}, {"de_DE"}},
        {"a language without its country", {"fr_CA.UTF-8", "fr_CA", "fr.UTF-8", "fr", "C"}, {"fr"}},
        {"no dictionary for the language", {"pt_BR.UTF-8", "pt_BR", "pt", "C"}, {}},
        {"the C locale", {"C.UTF-8", "C"}, {}},
        {"POSIX", {"POSIX", "C"}, {}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::spelling_languages(c.names, has), c.languages) << c.what;
}

TEST(SpellingLanguages, AsksForEachNameOnce)
{
    int asked = 0;
    // All four names shorten to en_US, so the callback may run just once.
    shell::spelling_languages({"en_US.UTF-8", "en_US", "en_US@x", "en_US"}, [&](const std::string&) {
        ++asked;
        return true;
    });
    EXPECT_EQ(asked, 1);
}

}  // namespace
