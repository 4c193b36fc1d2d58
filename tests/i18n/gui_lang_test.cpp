/*
 * Checks how a stored language identifier and the locale environment variables become a language
 * identifier, a language code, a locale name and the right-to-left and East Asian flags. The
 * fixture points the settings store at a file in its own temporary folder, sets LC_ALL to
 * fr_CA.UTF-8 and unsets LC_MESSAGES and LANG, so identifier 0 resolves to fr_CA unless a test
 * sets the variables itself. StoreLanguageId must run before a CORVANVovedSettingsCache is built,
 * because the cache reads the store at construction and again only on Refresh. Other tests cover
 * the fixed identifier table, the process-wide current GUI language and the search for the
 * Languages folder.
 */
#include "i18n/gui_lang.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/settings_store.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Every test runs with a known user locale and its own settings file.
class GuiLangTest : public ::testing::Test {
  protected:
    // Writes the value under the local-machine hive, or deletes the whole key for nullopt.
    // ASSERT_EQ in a void helper returns only from the helper, so the calling test still runs its
    // expectations after a failed write.
    void StoreLanguageId(const std::optional<std::string>& value) {
        if (value) {
            ASSERT_EQ(SettingsStore::FromEnvironment().SetString(
                          Hive::LocalMachine, kLanguageSettingsKey, kLanguageSettingsValue, *value),
                      S_OK);
        } else {
            // A key that was never there needs no removal.
            IgnoreResult(SettingsStore::FromEnvironment().DeleteKey(Hive::LocalMachine,
                                                                    kLanguageSettingsKey));
        }
    }

    // Must stay declared first: members are constructed in declaration order, and settings_ builds
    // its path from dir_.
    TempDir dir_;
    ScopedEnv settings_{"CURATRIX_SETTINGS", (dir_.path() / "settings.ini").string()};
    // LC_ALL takes precedence over the other two variables, and unsetting those keeps a value from
    // the host out of the results.
    ScopedEnv lc_all_{"LC_ALL", "fr_CA.UTF-8"};
    ScopedEnv lc_messages_{"LC_MESSAGES", std::nullopt};
    ScopedEnv lang_{"LANG", std::nullopt};
};

// Stored values are parsed as decimal. An absent or unparsable value gives 0, which follows the
// fr_CA locale. "3084" is 0x0C0C, which becomes 0x040C and fr_FR. For "67593", which is 0x10809,
// the bits above the low 16 are dropped, leaving 0x0809. An unknown 0x04FF keeps its identifier
// but gets empty names.
TEST_F(GuiLangTest, StoredLanguageIsNormalisedAndNamed) {
    struct Case {
        std::optional<std::string> stored;  // nullopt: no value
        LangId id;
        const char* code;
        const char* locale;
        bool right_to_left;
        bool east_asian;
    } cases[] = {
        {std::nullopt, 0x0000, "fr", "fr_CA", false, false},  // the user's locale
        {"garbage", 0x0000, "fr", "fr_CA", false, false},
        {"3084", 0x040C, "fr", "fr_FR", false, false},   // 0x0C0C French (Canada)
        {"2057", 0x0809, "en", "en_GB", false, false},   // 0x0809 stays
        {"1033", 0x1009, "en", "en_CA", false, false},   // 0x0409 becomes English (Canada)
        {"67593", 0x0809, "en", "en_GB", false, false},  // 0x10809: high bits dropped
        {"1028", 0x0404, "zh", "zh_TW", false, true},    // 0x0404 stays
        {"4100", 0x0804, "zh", "zh_CN", false, true},    // 0x1004 Singapore
        {"1041", 0x0411, "ja", "ja_JP", false, true},
        {"1042", 0x0412, "ko", "ko_KR", false, true},
        {"1044", 0x0414, "nb", "nb_NO", false, false},  // 0x0414
        {"2068", 0x0414, "nb", "nb_NO", false, false},  // 0x0814 Nynorsk
        {"1046", 0x0416, "pt", "pt_BR", false, false},  // 0x0416 stays
        {"2070", 0x0816, "pt", "pt_PT", false, false},
        {"3082", 0x0C0A, "es", "es_ES", false, false},  // 0x080A Mexico -> 0x0C0A
        {"2058", 0x0C0A, "es", "es_ES", false, false},
        {"3073", 0x0401, "ar", "ar_SA", true, false},  // 0x0C01 Arabic (Egypt)
        {"1037", 0x040D, "he", "he_IL", true, false},  // Hebrew
        {"1065", 0x0429, "fa", "fa_IR", true, false},  // Farsi
        {"1056", 0x0420, "ur", "ur_PK", true, false},  // Urdu
        {"2108", 0x083C, "ga", "ga_IE", false, false},
        {"1084", 0x043C, "gd", "gd_GB", false, false},
        {"1106", 0x0452, "cy", "cy_GB", false, false},
        {"1110", 0x0456, "gl", "gl_ES", false, false},
        {"1031", 0x0407, "de", "de_DE", false, false},
        {"1279", 0x04FF, "", "", false, false},  // unknown language
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(absent)"));
        StoreLanguageId(c.stored);
        // A fresh cache on each pass, since an existing one would keep the value it read when it
        // was built.
        CORVANVovedSettingsCache cache;
        EXPECT_EQ(cache.GetLanguageID(), c.id);
        EXPECT_EQ(GetLanguageCode(cache.GetLanguageID()), c.code);
        EXPECT_EQ(cache.GetLocaleName(), c.locale);
        EXPECT_EQ(cache.IsRightToLeft(), c.right_to_left);
        EXPECT_EQ(cache.IsEastAsian(), c.east_asian);
    }
}

// 1036 (0x040C) is still reported after the store changes to 1025. Only Refresh picks up 0x0401,
// which is a right-to-left language.
TEST_F(GuiLangTest, RefreshReadsTheStoreAgain) {
    StoreLanguageId("1036");
    CORVANVovedSettingsCache cache;
    EXPECT_EQ(cache.GetLanguageID(), 0x040C);
    StoreLanguageId("1025");
    EXPECT_EQ(cache.GetLanguageID(), 0x040C);
    cache.Refresh();
    EXPECT_EQ(cache.GetLanguageID(), 0x0401);
    EXPECT_TRUE(cache.IsRightToLeft());
}

// LC_ALL is checked before LC_MESSAGES, which is checked before LANG, and an empty value counts as
// unset. Text after "." or "@" is dropped, and case is ignored, so "ES_mx.utf8" gives es_MX. A
// bare language takes its default country ("pt" gives pt_BR), and a language missing from the
// table keeps its bare code. C, POSIX, no variables at all, or a name with unsafe characters gives
// en_US.
TEST_F(GuiLangTest, IdentifierZeroFollowsTheUserLocale) {
    struct Case {
        std::optional<std::string> lc_all, lc_messages, lang;
        const char* code;
        const char* locale;
        bool right_to_left;
    } cases[] = {
        {std::nullopt, std::nullopt, "fr_CA.UTF-8", "fr", "fr_CA", false},
        {"", "de_AT.ISO-8859-1", "fr_CA.UTF-8", "de", "de_AT", false},  // LC_MESSAGES first
        {"it_IT", "de_AT", "fr_CA", "it", "it_IT", false},              // LC_ALL wins
        {std::nullopt, std::nullopt, "de_DE@euro", "de", "de_DE", false},
        {std::nullopt, std::nullopt, "sr_RS.UTF-8@latin", "sr", "sr_RS", false},
        {std::nullopt, std::nullopt, "pt", "pt", "pt_BR", false},  // country of the default
        {std::nullopt, std::nullopt, "eo", "eo", "eo", false},     // language not in table
        {std::nullopt, std::nullopt, "ES_mx.utf8", "es", "es_MX", false},
        {std::nullopt, std::nullopt, "ar_EG.UTF-8", "ar", "ar_EG", true},
        {std::nullopt, std::nullopt, "he_IL.UTF-8", "he", "he_IL", true},
        {std::nullopt, std::nullopt, "C", "en", "en_US", false},
        {std::nullopt, std::nullopt, "C.UTF-8", "en", "en_US", false},
        {std::nullopt, std::nullopt, "POSIX", "en", "en_US", false},
        {std::nullopt, std::nullopt, std::nullopt, "en", "en_US", false},
        // Names become folder names: anything but letters (and a numeric region) is refused.
        {std::nullopt, std::nullopt, "../../etc", "en", "en_US", false},
        {std::nullopt, std::nullopt, "fr_../x", "en", "en_US", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang.value_or("(no LANG)"));
        // All three variables are set or unset on every pass, so no value from an earlier case can
        // decide this one.
        ScopedEnv lc_all("LC_ALL", c.lc_all);
        ScopedEnv lc_messages("LC_MESSAGES", c.lc_messages);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(GetLanguageCode(0), c.code);
        EXPECT_EQ(GetLocaleName(0), c.locale);
        EXPECT_EQ(IsRightToLeftLanguage(0), c.right_to_left);
    }
}

// Known identifiers give fixed names. A sublanguage missing from the table falls back to its
// language's default, so 0x3C09 gives en_US. 0xFFFF matches no language and gives empty names.
TEST(LanguageNames, FixedAnswersAndSublanguageFallback) {
    struct Case {
        LangId id;
        const char* code;
        const char* locale;
    } cases[] = {
        {0x0804, "zh", "zh_CN"},
        {0x0C04, "zh", "zh_HK"},
        {0x0414, "nb", "nb_NO"},
        {0x0814, "nn", "nn_NO"},
        {0x1009, "en", "en_CA"},
        {0x2409, "en", "en_029"},
        {0x0C0C, "fr", "fr_CA"},
        {0x0491, "gd", "gd_GB"},
        {0x0464, "fil", "fil_PH"},
        // Sublanguages missing from the table answer for the language's default.
        {0x3C09, "en", "en_US"},
        {0x2C0C, "fr", "fr_FR"},
        {0xFFFF, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(GetLanguageCode(c.id), c.code);
        EXPECT_EQ(GetLocaleName(c.id), c.locale);
    }
}

TEST_F(GuiLangTest, CurrentLanguageFallsBackToTheGenericOne) {
    SetGUILang(nullptr);
    IGUILang& generic = CurrentGUILang();
    EXPECT_EQ(&generic, &CGenericGUILang::Instance());
    EXPECT_EQ(generic.GetLocaleName(), "en_CA");
    EXPECT_EQ(generic.GetLanguageID(), 0);
    EXPECT_TRUE(generic.IsEastAsian());
    EXPECT_EQ(CurrentLayoutDirection(), LayoutDirection::LeftToRight);

    StoreLanguageId("1037");
    CORVANVovedSettingsCache hebrew;
    // The address comparison shows that the object itself is kept as current, so hebrew must stay
    // alive until the later SetGUILang(nullptr) clears it.
    SetGUILang(&hebrew);
    EXPECT_EQ(&CurrentGUILang(), &hebrew);
    EXPECT_EQ(CurrentLayoutDirection(), LayoutDirection::RightToLeft);

    SetGUILang(nullptr);
    EXPECT_EQ(&CurrentGUILang(), &CGenericGUILang::Instance());
}

// The Languages folder beside the program wins only when it exists and the program path is
// absolute. Otherwise the candidate in the program's parent is returned, even when it does not
// exist. A trailing "/" still gives opt/curatrix as the parent.
TEST(ResolveLanguagesFolder, BesideTheProgramElseInItsParent) {
    TempDir dir;
    const auto program = dir.path() / "opt" / "curatrix" / "bin";
    std::filesystem::create_directories(program);
    // Neither exists: the parent's candidate, so that loading finds nothing there.
    EXPECT_EQ(ResolveLanguagesFolder(program), dir.path() / "opt" / "curatrix" / "Languages");

    std::filesystem::create_directories(dir.path() / "opt" / "curatrix" / "Languages");
    EXPECT_EQ(ResolveLanguagesFolder(program), dir.path() / "opt" / "curatrix" / "Languages");
    EXPECT_EQ(ResolveLanguagesFolder(program.string() + "/"),
              dir.path() / "opt" / "curatrix" / "Languages");

    std::filesystem::create_directories(program / "Languages");
    EXPECT_EQ(ResolveLanguagesFolder(program), program / "Languages");

    // A relative program folder never counts as the first candidate.
    EXPECT_EQ(ResolveLanguagesFolder("relative/bin"), std::filesystem::path("relative/Languages"));
}

}  // namespace
}  // namespace curatrix
