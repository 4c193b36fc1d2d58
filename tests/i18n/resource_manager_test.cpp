/*
 * Exercises translation tables built from ".strings" files in a Languages folder: lookup and
 * reverse lookup, hotkey and mnemonic labels, compound texts, the pseudo-language and the
 * process-wide language chosen by SetLanguage. The fixture writes a French language file under
 * "fr" and a locale file under "fr_FR", with LC_ALL at fr_CA.UTF-8. A CResourceManagerWin32 for
 * 0x040C reads both files and prefers the locale file, while identifier 0 reads "fr" and "fr_CA"
 * instead. Any key without a translation comes back unchanged. The last tests compare the shipped
 * UTF-16 files with their UTF-8 sources and check French coverage of the program's texts.
 */
#include "i18n/resource_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFile;

constexpr LangId kFrench = 0x040C;

// A ".strings" file as the translators' tools save it: UTF-16 LE with a byte-order mark.
void WriteStringsFile(const fs::path& path, std::string_view utf8_text) {
    // The mark U+FEFF goes first, then each 16-bit unit is written low byte first. So "A" (0x0041)
    // becomes the bytes 0x41, 0x00, and the mark becomes 0xFF, 0xFE.
    std::u16string units = u"\uFEFF" + Utf8ToUtf16(utf8_text);
    std::string bytes;
    for (const char16_t unit : units) {
        bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    }
    WriteFile(path, bytes);
}

class ResourceManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two pairs share one line to show that ";" separates entries anywhere. The final key with
        // no "=" is kept with an empty translation.
        WriteStringsFile(languages_ / "fr" / "Pickwell.strings",
                         "\"Cancel\" = \"Annuler\";\n"
                         "\"Finish\" = \"Terminer\";\n"
                         "\"Open\" = \"Ouvrir\";\n"
                         "\"Ctrl\" = \"Ctrl\"; \"Shift\" = \"Maj\";\n"
                         "\"About Curatrix...\" = \"\xC3\x80 propos de Curatrix...\";\n"
                         "\"Colour\" = \"Couleur\";\n"
                         "\"Inkfolio\xE2\x84\xA2\" = \"Inkfolio\xE2\x84\xA2 (fr)\";\n"
                         "\"Dangling\"");
        WriteStringsFile(languages_ / "fr_FR" / "Pickwell.strings",
                         "\"Colour\" = \"Coloris\"; // the locale wins\n"
                         "\"Exit\" = \"Quitter\";\n");
    }

    // Returns by value, so each call reads the files as they are on disk at that moment.
    // CompoundTexts relies on this after it rewrites the locale file.
    CResourceManagerWin32 French() const {
        return CResourceManagerWin32(kFrench, languages_, "Pickwell");
    }

    TempDir dir_;
    fs::path languages_ = dir_.path() / "Languages";
    ScopedEnv lc_all_{"LC_ALL", "fr_CA.UTF-8"};
};

// A nonzero identifier maps "fr" to fr_FR rather than the fixture's fr_CA. Lookups try the locale
// table before the language table. A missing key, an empty translation or a key in a different
// case returns the key itself. ReverseLookup maps a translation from either file back to its key.
TEST_F(ResourceManagerTest, LocaleFileOverridesLanguageFile) {
    const CResourceManagerWin32 french = French();
    EXPECT_EQ(french.language_code(), "fr");
    EXPECT_EQ(french.locale_name(), "fr_FR");
    EXPECT_EQ(french.language_folder(), languages_ / "fr");
    EXPECT_EQ(french.locale_folder(), languages_ / "fr_FR");
    EXPECT_EQ(french.GetLanguageID(), kFrench);

    EXPECT_EQ(french.GetString("Cancel"), "Annuler");  // language file only
    EXPECT_EQ(french.GetString("Exit"), "Quitter");    // locale file only
    EXPECT_EQ(french.GetString("Colour"), "Coloris");  // both: the locale wins
    EXPECT_EQ(french.GetString("Inkfolio\xE2\x84\xA2"), "Inkfolio\xE2\x84\xA2 (fr)");
    EXPECT_EQ(french.GetString("Missing"), "Missing");
    EXPECT_EQ(french.GetString("Dangling"), "Dangling");  // present with an empty translation
    EXPECT_EQ(french.GetString("cancel"), "cancel");      // keys are case-sensitive
    EXPECT_EQ(french.GetString(""), "");

    EXPECT_EQ(french.ReverseLookup("Annuler"), "Cancel");
    EXPECT_EQ(french.ReverseLookup("Coloris"), "Colour");
    EXPECT_EQ(french.ReverseLookup("Couleur"), "Colour");
    EXPECT_EQ(french.ReverseLookup("Unknown"), "Unknown");
    EXPECT_EQ(french.ReverseLookup(""), "");
}

// A missing "de" folder, an empty Languages path or a language with no code all leave the English
// key. The unknown 0x04FF has an empty code, so its folder would be the Languages folder itself;
// the file written there must stay unread. Identifier 0 reads fr_CA over fr.
TEST_F(ResourceManagerTest, MissingFilesAndFoldersLeaveTheTextsEnglish) {
    const CResourceManagerWin32 german(0x0407, languages_, "Pickwell");
    EXPECT_EQ(german.GetString("Cancel"), "Cancel");
    const CResourceManagerWin32 no_folder(kFrench, fs::path(), "Pickwell");
    EXPECT_EQ(no_folder.GetString("Cancel"), "Cancel");
    EXPECT_TRUE(no_folder.language_folder().empty());
    // An unknown language must not read "<folder>/Pickwell.strings" in place of its own.
    WriteStringsFile(languages_ / "Pickwell.strings", "\"Cancel\" = \"Wrong\";");
    const CResourceManagerWin32 unknown(0x04FF, languages_, "Pickwell");
    EXPECT_EQ(unknown.GetString("Cancel"), "Cancel");
    // Identifier 0 is the user's locale: fr_CA here.
    WriteStringsFile(languages_ / "fr_CA" / "Pickwell.strings", "\"Colour\" = \"Teinte\";");
    const CResourceManagerWin32 user(0, languages_, "Pickwell");
    EXPECT_EQ(user.GetString("Cancel"), "Annuler");
    EXPECT_EQ(user.GetString("Colour"), "Teinte");
}

// Every text, even an empty one, becomes "Bork" + text + " BorkBork". GetCompoundText wraps each
// "+"-separated part on its own.
TEST_F(ResourceManagerTest, PseudoLanguageMarksEveryText) {
    const CResourceManagerWin32 bork(kPseudoLanguageId, languages_, "Pickwell");
    EXPECT_EQ(bork.GetString("Curatrix"), "BorkCuratrix BorkBork");
    EXPECT_EQ(bork.GetString("Cancel"), "BorkCancel BorkBork");
    EXPECT_EQ(bork.GetString(""), "Bork BorkBork");
    EXPECT_EQ(bork.GetCompoundText("Ctrl+S"), "BorkCtrl BorkBork+BorkS BorkBork");
    // The menu labels still come from the hotkey list.
    std::string label = "Exit";
    EXPECT_TRUE(bork.GetHotkeyLabel(label));
    EXPECT_EQ(label, "E&xit");
}

// The part before a tab is matched case-sensitively, and a matched label keeps its tab and what
// follows. On no match the call returns false and leaves the label empty. A "@@HOTKEYS" entry
// replaces the built-in list with comma-separated pairs split at the first "=".
TEST_F(ResourceManagerTest, HotkeyLabels) {
    struct Case {
        const char* label;
        bool found;
        const char* result;
    } built_in[] = {
        {"Save As", true, "Save &As"}, {"Exit\tAlt+F4", true, "E&xit\tAlt+F4"},
        {"Cut\t", true, "Cu&t\t"},     {"Paste\tCtrl+V", false, ""},
        {"exit", false, ""},
    };
    const CResourceManagerWin32 french = French();
    for (const Case& c : built_in) {
        SCOPED_TRACE(c.label);
        std::string label = c.label;
        EXPECT_EQ(french.GetHotkeyLabel(label), c.found);
        EXPECT_EQ(label, c.result);
    }

    // A translated list replaces the built-in one; entries without "=" are skipped.
    WriteStringsFile(languages_ / "de" / "Pickwell.strings",
                     "\"@@HOTKEYS\" = \"Exit=&Beenden,Broken,,Cut=Aus&schneiden=x\";");
    const CResourceManagerWin32 german(0x0407, languages_, "Pickwell");
    struct Case translated[] = {
        {"Exit\tAlt+F4", true, "&Beenden\tAlt+F4"},
        {"Cut", true, "Aus&schneiden=x"},
        {"Save As", false, ""},
        {"Broken", false, ""},
    };
    for (const Case& c : translated) {
        SCOPED_TRACE(c.label);
        std::string label = c.label;
        EXPECT_EQ(german.GetHotkeyLabel(label), c.found);
        EXPECT_EQ(label, c.result);
    }
}

// The first text is stripped of "&" and translated, then " (&X)" is appended, where X is the
// character after the first "&", upper-cased for ASCII. When there is no "&" or it comes last, X
// is the first character. A tab and the shortcut follow, and with three texts the middle one joins
// the translation. Four texts give only the translation.
TEST_F(ResourceManagerTest, MnemonicLabels) {
    struct Case {
        std::vector<std::string> texts;
        const char* result;
    } cases[] = {
        {{"&Cancel"}, "Annuler (&C)\t"},
        {{"&Open", "Ctrl+O"}, "Ouvrir (&O)\tCtrl+O"},
        {{"Fi&nish", "", "ignored"}, "Terminer (&N)\t"},  // the list ends at the first empty text
        {{"&Open", "file", "Ctrl+O"}, "Ouvrir file (&O)\tCtrl+O"},
        {{"&Open", "a", "b", "c"}, "Ouvrir"},
        {{"Cancel"}, "Annuler (&C)\t"},    // no "&": the first character
        {{"Finish&"}, "Terminer (&F)\t"},  // nothing after the "&"
        {{"&&Open"}, "Ouvrir (&&)\t"},     // the character after the first "&"
        {{"&\xC3\xA9t\xC3\xA9"}, "\xC3\xA9t\xC3\xA9 (&\xC3\xA9)\t"},
        {{"&unknown"}, "unknown (&U)\t"},
        {{}, ""},
        {{""}, ""},
    };
    const CResourceManagerWin32 french = French();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts.empty() ? std::string("(none)") : c.texts[0]);
        EXPECT_EQ(french.GetMnemonicLabel(c.texts), c.result);
    }
}

// The text is split at "+" and each part is translated, so "Ctrl+Shift+Cancel" becomes
// "Ctrl+Maj+Annuler". A resource identifier maps to an English key that keeps its "&", so the
// fixture's "About Curatrix..." key does not match it; identifier 7 maps to nothing.
TEST_F(ResourceManagerTest, CompoundTexts) {
    const CResourceManagerWin32 french = French();
    EXPECT_EQ(french.GetCompoundText("Ctrl+Shift+Cancel"), "Ctrl+Maj+Annuler");
    EXPECT_EQ(french.GetCompoundText("Shift"), "Maj");
    EXPECT_EQ(french.GetCompoundText("Shift++"), "Maj++");
    EXPECT_EQ(french.GetCompoundText(""), "");
    EXPECT_EQ(french.GetCompoundText(kAboutMenuResourceId), "&About Curatrix...");
    EXPECT_EQ(french.GetCompoundText(7u), "");

    WriteStringsFile(languages_ / "fr_FR" / "Pickwell.strings",
                     "\"&About Curatrix...\" = \"\xC3\x80 &propos de Curatrix...\";");
    EXPECT_EQ(French().GetCompoundText(kAboutMenuResourceId), "\xC3\x80 &propos de Curatrix...");
}

// GetString answers from the tables chosen by the latest SetLanguage. A manager obtained earlier
// keeps answering in its own language, and repeating the same arguments returns the same manager.
// The closing reset leaves later tests in English.
TEST_F(ResourceManagerTest, ProcessLanguageFollowsSetLanguage) {
    SetLanguage(0, fs::path(), "");
    EXPECT_EQ(GetString("Cancel"), "Cancel");
    const auto english = GetResourceManager();
    EXPECT_EQ(english->GetLanguageID(), 0);

    SetLanguage(kFrench, languages_, "Pickwell");
    EXPECT_EQ(GetString("Cancel"), "Annuler");
    const auto french = GetResourceManager();
    EXPECT_EQ(french->GetLanguageID(), kFrench);
    // Kept tables stay usable after a change.
    EXPECT_EQ(english->GetString("Cancel"), "Cancel");

    // The same language again keeps the built tables.
    SetLanguage(kFrench, languages_, "Pickwell");
    EXPECT_EQ(GetResourceManager(), french);

    // Identifier 0 with a folder reads the user's locale (fr_CA, so "fr" and "fr_CA").
    SetLanguage(0, languages_, "Pickwell");
    EXPECT_EQ(GetString("Cancel"), "Annuler");
    EXPECT_EQ(GetString("Exit"), "Exit");

    SetLanguage(kPseudoLanguageId, languages_, "Pickwell");
    EXPECT_EQ(GetString("Curatrix"), "BorkCuratrix BorkBork");
    SetLanguage(0, fs::path(), "");
}

// Three readers call GetString while the main thread switches 200 times between German, which has
// no file here and answers "Cancel", and French. Any other answer counts as wrong.
TEST_F(ResourceManagerTest, ReadersOnWorkerThreadsWhileTheLanguageChanges) {
    SetLanguage(kFrench, languages_, "Pickwell");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string text = GetString("Cancel");
                if (text != "Annuler" && text != "Cancel") {
                    ++wrong;
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        SetLanguage(i % 2 == 0 ? LangId{0x0407} : kFrench, languages_, "Pickwell");
        GetResourceManager();
    }
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    SetLanguage(0, fs::path(), "");
}

// Each source folder's UTF-8 Pickwell.strings must equal the shipped file byte for byte once
// encoded as UTF-16 LE with a mark. The count of seven fails when a source folder is added or
// removed without updating this test.
TEST(ShippedTranslations, EachIsTheUtf16FormOfItsSource) {
    const fs::path sources =
        test::TestDataDir().parent_path().parent_path() / "examples" / "Languages.src";
    int languages = 0;
    for (const auto& folder : fs::directory_iterator(sources)) {
        const fs::path name = folder.path().filename() / "Pickwell.strings";
        const std::u16string units = u"\uFEFF" + Utf8ToUtf16(test::ReadFile(sources / name));
        std::string expected;
        for (const char16_t unit : units) {
            expected += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
        }
        EXPECT_EQ(test::ReadFile(test::ShippedLanguagesDir() / name), expected) << name;
        ++languages;
    }
    EXPECT_EQ(languages, 7);
}

// Product names must pass through both lookups unchanged. Each listed program text needs a
// non-empty French translation that differs from the English.
TEST(ShippedTranslations, FrenchCoversTheProgramTexts) {
    const fs::path languages = test::ShippedLanguagesDir();
    const CResourceManagerWin32 french(kFrench, languages, "Pickwell");
    for (const char* same : {"Curatrix", "Orvan Curatrix"}) {
        EXPECT_EQ(french.GetString(same), same);
        EXPECT_EQ(french.ReverseLookup(same), same);
    }
    for (const char* text :
         {"Another instance of this application is running. Please use it instead.",
          "Failed to connect to the internet.",
          "Downloading...",
          "Installing...",
          "Uninstalling...",
          "Reading...",
          "Canceled...",
          "Complete.",
          "Failed.",
          "Canceling...",
          "Installing new Gallery Content",
          "Gathering required information...",
          "Current File:",
          "Category:",
          "Cancel",
          "Finish",
          "Complete",
          "The Gallery changes are complete.",
          "Failed to read current state of the Gallery.",
          "Retrieving"}) {
        const std::string translated = french.GetString(text);
        EXPECT_NE(translated, text);
        EXPECT_FALSE(translated.empty());
    }
    EXPECT_EQ(french.GetString("Current File:"), "Fichier en cours :");
}

}  // namespace
}  // namespace curatrix
