/*
 * Checks language matching and the ordered list of language and text pairs built on it.
 * MatchLanguage gives a level from 0 to 3, and Pick uses those levels and fixed fallbacks to
 * choose a text. SetTexts replaces a language's texts, and Add, RemoveAt and iteration keep
 * insertion order.
 */
#include "formats/language_strings.h"

#include <gtest/gtest.h>

namespace curatrix {
namespace {

using Pairs = LanguageStrings;

// As the cases show, the level is 3 when the tags agree once case and '-' versus '_' are ignored,
// 2 when one is the bare language of the other, 1 for one language with different regions, and 0
// for different languages or any empty tag.
TEST(MatchLanguage, LevelsFollowSubtags) {
    struct Case {
        const char* a;
        const char* b;
        int level;
    } cases[] = {
        {"fr", "fr_CA", 2},
        {"fr_CA", "fr", 2},
        {"fr-CA", "fr_ca", 3},
        {"fr_CA", "fr_FR", 1},
        {"en", "fr", 0},
        {"", "en", 0},
        {"en", "", 0},
        {"", "", 0},
        {"EN", "en", 3},
        {"zh-Hant-TW", "zh_TW", 3},
        {"zh-Hant-TW", "zh-CN", 1},
        {"de-DE", "fr-DE", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchLanguage(c.a, c.b), c.level) << c.a << " / " << c.b;
    }
}

// The cases show this order: best level first (3, then 2, then 1), then an "en" text even if
// regional, then the first code with no region, then the first pair. An empty list gives nullopt.
TEST(LanguageStrings, PickFallsBackInOrder) {
    struct Case {
        Pairs pairs;
        const char* request;
        std::optional<std::string_view> expected;
    } cases[] = {
        {{{"en", "A"}, {"fr", "B"}}, "fr", "B"},
        {{{"en", "A"}, {"fr", "B"}}, "de", "A"},                        // the "en" fallback
        {{{"fr", "B"}, {"es", "C"}}, "de", "B"},                        // first code without region
        {{{"fr_CA", "B"}, {"es", "C"}}, "de", "C"},                     // "_" is a region separator
        {{{"fr-CA", "B"}, {"pt-BR", "C"}}, "de", "B"},                  // else the first pair
        {{{"fr_CA", "B"}, {"fr", "C"}, {"fr_FR", "D"}}, "fr_FR", "D"},  // level 3 first
        {{{"fr_CA", "B"}, {"fr", "C"}}, "fr_FR", "C"},                  // then level 2
        {{{"fr_CA", "B"}, {"en", "C"}}, "fr_FR", "B"},                  // then level 1
        {{{"de", "X"}, {"en_GB", "E"}}, "ja", "E"},                     // "en" at level 2
        {{{"fr", "B"}, {"en", "A"}}, "", "A"},  // empty: the library language
        {{}, "en", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.pairs.Pick(c.request), c.expected) << c.request;
    }
}

// The library language is shared state, so it is set back to "en" at the end for the tests that
// follow.
TEST(LanguageStrings, EmptyRequestFollowsTheLibraryLanguage) {
    EXPECT_EQ(CurrentLibraryLanguage(), "en");
    const Pairs pairs{{"en", "A"}, {"fr", "B"}};
    SetCurrentLibraryLanguage("fr");
    EXPECT_EQ(pairs.Pick(), "B");
    SetCurrentLibraryLanguage("en");
    EXPECT_EQ(pairs.Pick(), "A");
}

// Setting a bare language drops its regional variants. Setting a region renames a bare entry to
// the other region (zh to zh-TW, pt to pt-PT), and the new texts come last. Empty texts only
// remove matches.
TEST(LanguageStrings, SetTextsReplacesMatchingLanguages) {
    struct Case {
        Pairs before;
        const char* language;
        std::vector<std::string> texts;
        Pairs after;
    } cases[] = {
        {{{"en", "A"}, {"fr", "B"}, {"fr_CA", "C"}}, "fr", {"D"}, {{"en", "A"}, {"fr", "D"}}},
        // A regional variant keeps the other region's text.
        {{{"en", "A"}, {"fr", "B"}, {"fr_CA", "C"}}, "fr_CA", {"D"}, {{"en", "A"}, {"fr_CA", "D"}}},
        {{{"fr_FR", "B"}, {"fr_CA", "C"}},
         "fr_CA",
         {"D", "E"},
         {{"fr_FR", "B"}, {"fr_CA", "D"}, {"fr_CA", "E"}}},
        // A generic Chinese text survives for the region that is not being set.
        {{{"zh", "Z"}, {"en", "A"}}, "zh-CN", {"S"}, {{"en", "A"}, {"zh-TW", "Z"}, {"zh-CN", "S"}}},
        {{{"pt", "P"}}, "pt_BR", {"B"}, {{"pt-PT", "P"}, {"pt_BR", "B"}}},
        {{{"zh", "Z"}, {"zh-TW", "T"}}, "zh", {"N"}, {{"zh", "N"}}},
        {{{"en", "A"}}, "de", {}, {{"en", "A"}}},
        {{{"en", "A"}}, "en", {}, {}},
    };
    // Not const, since SetTexts changes before in place.
    for (auto& c : cases) {
        c.before.SetTexts(c.language, c.texts);
        EXPECT_EQ(c.before, c.after) << c.language;
    }
}

TEST(LanguageStrings, AddRemoveAndIterateKeepOrder) {
    Pairs pairs;
    pairs.Add("en", "A");
    pairs.Add("fr");
    pairs.Add("de", "C");
    EXPECT_EQ(pairs.Count(), 3u);
    EXPECT_EQ(pairs.At(1), (Pairs::Entry{"fr", ""}));
    pairs.RemoveAt(1);
    // An index past the end leaves the list as it is.
    pairs.RemoveAt(7);
    std::string joined;
    for (const auto& [language, text] : pairs) {
        joined += language + "=" + text + ";";
    }
    EXPECT_EQ(joined, "en=A;de=C;");
}

}  // namespace
}  // namespace curatrix
