#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "i18n/language_table.h"

namespace curatrix {

// The user-interface language of the process.
class IGUILang {
  public:
    virtual ~IGUILang() = default;
    [[nodiscard]] virtual bool IsRightToLeft() const = 0;
    // Reads the language again from its source.
    virtual void Refresh() = 0;
    [[nodiscard]] virtual bool IsEastAsian() const = 0;
    virtual LangId GetLanguageID() const = 0;
    // For example "ga_IE".
    virtual std::string GetLocaleName() const = 0;
};

// The language used while no other one is installed.
class CGenericGUILang final : public IGUILang {
  public:
    static CGenericGUILang& Instance();

    [[nodiscard]] bool IsRightToLeft() const override { return false; }
    void Refresh() override {}
    [[nodiscard]] bool IsEastAsian() const override { return true; }
    LangId GetLanguageID() const override { return 0; }
    std::string GetLocaleName() const override { return "en_CA"; }
};

// Settings key and value that hold the language of the maker's software (machine hive).
inline constexpr std::string_view kLanguageSettingsKey =
    "Software\\Orvan Technologies Inc.\\Orvan Reded Software\\Language";
inline constexpr std::string_view kLanguageSettingsValue = "LanguageID";

// Maps a stored language value onto the languages the maker's software is translated into
// (for example French (Canada) to French (France), English (United States) to English
// (Canada)); other languages keep their value. The result is the low 16 bits.
LangId NormaliseLanguageID(std::uint32_t value);

// Chinese, Japanese or Korean, decided by the low byte of the identifier.
[[nodiscard]] bool IsEastAsianLanguage(LangId id);

// The language that the maker's software is set to, read from the settings store
// (SettingsStore::FromEnvironment) at construction and by Refresh. A missing or unreadable
// value counts as 0, which stands for the user's own locale. Safe to read from any thread.
class CORVANVovedSettingsCache final : public IGUILang {
  public:
    CORVANVovedSettingsCache();

    [[nodiscard]] bool IsRightToLeft() const override { return (Load() & kRightToLeftBit) != 0; }
    void Refresh() override;
    [[nodiscard]] bool IsEastAsian() const override { return (Load() & kEastAsianBit) != 0; }
    LangId GetLanguageID() const override { return static_cast<LangId>(Load() & 0xFFFF); }
    std::string GetLocaleName() const override;

  private:
    static constexpr std::uint32_t kRightToLeftBit = 1u << 16;
    static constexpr std::uint32_t kEastAsianBit = 1u << 17;

    std::uint32_t Load() const { return state_.load(std::memory_order_acquire); }

    // Identifier and flags in one word, so that a reader never sees half of a refresh.
    std::atomic<std::uint32_t> state_{0};
};

// The one settings cache of the process, created on the first call.
CORVANVovedSettingsCache& GetVovedSettingsCache();

// Installs the current language; null installs CGenericGUILang. The object must live until
// it is replaced or the process ends.
void SetGUILang(IGUILang* lang);
// The current language (CGenericGUILang when none was installed).
IGUILang& CurrentGUILang();

// ISO 639 language code of an identifier, with the fixed answers the maker's translations
// are filed under ("nb" for Norwegian, "ga" and "gd" for the Gaelic languages, ...); empty
// for an unknown language. Identifier 0 answers for the user's locale.
std::string GetLanguageCode(LangId id);
// Language code + "_" + ISO 3166 country code ("fr_FR"), with fixed answers for Chinese,
// Norwegian and the Gaelic languages. Only the language code when the country is unknown;
// empty for an unknown language.
std::string GetLocaleName(LangId id);

// The language in which gallery content is shown to the user (collection titles in the
// windows, the progress line and the lists): the locale name of the current user-interface
// language ("de_DE"), so that a title written for "de" or "de-DE" is picked and English is
// the fallback. The gallery library's own language, which decides what is written into the
// gallery, is not this one and stays English.
std::string CurrentContentLanguage();

// The translations folder: "Languages" in the program folder when that exists (the path must
// be absolute), else "Languages" in the program folder's parent, whether or not it exists.
std::filesystem::path ResolveLanguagesFolder(const std::filesystem::path& program_folder);

// Windows lay themselves out right to left (mirrored) for right-to-left languages; the
// front end applies this direction to the whole application.
enum class LayoutDirection { LeftToRight, RightToLeft };
LayoutDirection MirrorForRightToLeft(const IGUILang& lang);
// The direction for the current language.
LayoutDirection CurrentLayoutDirection();

}  // namespace curatrix
