#include "i18n/gui_lang.h"

#include "platform/file_util.h"
#include "platform/settings_store.h"

namespace curatrix {

namespace {

std::atomic<IGUILang*> g_current_lang{nullptr};

// The languages the maker's software is translated into: a stored value of the primary
// language becomes the given identifier, except for the one sublanguage that is kept as it is.
struct Normalisation {
    std::uint32_t primary;
    std::uint32_t result;
    std::uint32_t kept_sublanguage;  // 0: none is kept
};

constexpr Normalisation kNormalisations[] = {
    {1, 0x0401, 0},   // Arabic
    {4, 0x0804, 1},   // Chinese: Traditional (Taiwan) kept, else Simplified
    {5, 0x0405, 0},   // Czech
    {6, 0x0406, 0},   // Danish
    {7, 0x0407, 0},   // German
    {9, 0x1009, 2},   // English: United Kingdom kept, else Canada
    {10, 0x0C0A, 0},  // Spanish
    {11, 0x040B, 0},  // Finnish
    {12, 0x040C, 0},  // French
    {16, 0x0410, 0},  // Italian
    {17, 0x0411, 0},  // Japanese
    {18, 0x0412, 0},  // Korean
    {19, 0x0413, 0},  // Dutch
    {20, 0x0414, 0},  // Norwegian
    {22, 0x0816, 1},  // Portuguese: Brazil kept, else Portugal
    {25, 0x0419, 0},  // Russian
    {29, 0x041D, 0},  // Swedish
    {31, 0x041F, 0},  // Turkish
    {82, 0x0452, 0},  // Welsh
};

// Folder names the maker's translations are filed under, whatever the locale tables say.
struct FixedName {
    LangId id;
    std::string_view name;
};

constexpr FixedName kFixedLanguageCodes[] = {
    {0x083C, "ga"}, {0x043C, "gd"}, {0x0414, "nb"}, {0x0401, "ar"}, {0x0804, "zh"},
    {0x0404, "zh"}, {0x0411, "ja"}, {0x0412, "ko"}, {0x0452, "cy"}, {0x0456, "gl"},
};

constexpr FixedName kFixedLocaleNames[] = {
    {0x083C, "ga_IE"}, {0x043C, "gd_GB"}, {0x0414, "nb_NO"}, {0x0804, "zh_CN"}, {0x0404, "zh_TW"},
};

}  // namespace

CGenericGUILang& CGenericGUILang::Instance() {
    static CGenericGUILang instance;
    return instance;
}

LangId NormaliseLanguageID(std::uint32_t value) {
    const std::uint32_t primary = value & 0x3FF;
    const std::uint32_t sub = (value & 0xFFFF) >> 10;
    std::uint32_t result = value;
    for (const Normalisation& n : kNormalisations) {
        if (n.primary == primary) {
            result = n.kept_sublanguage != 0 && sub == n.kept_sublanguage ? value : n.result;
            break;
        }
    }
    return static_cast<LangId>(result & 0xFFFF);
}

bool IsEastAsianLanguage(LangId id) {
    const unsigned low = id & 0xFF;
    return low == 4 || low == 17 || low == 18;
}

CORVANVovedSettingsCache::CORVANVovedSettingsCache() {
    Refresh();
}

void CORVANVovedSettingsCache::Refresh() {
    const auto stored = SettingsStore::FromEnvironment().GetNumber(
        Hive::LocalMachine, kLanguageSettingsKey, kLanguageSettingsValue);
    const LangId id = NormaliseLanguageID(stored.value_or(0));
    std::uint32_t state = id;
    if (IsRightToLeftLanguage(id)) {
        state |= kRightToLeftBit;
    }
    if (IsEastAsianLanguage(id)) {
        state |= kEastAsianBit;
    }
    state_.store(state, std::memory_order_release);
}

std::string CORVANVovedSettingsCache::GetLocaleName() const {
    return curatrix::GetLocaleName(GetLanguageID());
}

CORVANVovedSettingsCache& GetVovedSettingsCache() {
    static CORVANVovedSettingsCache cache;
    return cache;
}

void SetGUILang(IGUILang* lang) {
    g_current_lang.store(lang != nullptr ? lang : &CGenericGUILang::Instance(),
                         std::memory_order_release);
}

IGUILang& CurrentGUILang() {
    IGUILang* lang = g_current_lang.load(std::memory_order_acquire);
    return lang != nullptr ? *lang : CGenericGUILang::Instance();
}

std::string GetLanguageCode(LangId id) {
    for (const FixedName& fixed : kFixedLanguageCodes) {
        if (fixed.id == id) {
            return std::string(fixed.name);
        }
    }
    return IsoLocaleForLanguageId(id).language;
}

std::string GetLocaleName(LangId id) {
    for (const FixedName& fixed : kFixedLocaleNames) {
        if (fixed.id == id) {
            return std::string(fixed.name);
        }
    }
    // One lookup, so that identifier 0 cannot see the environment change between the parts.
    const IsoLocale iso = IsoLocaleForLanguageId(id);
    const std::string language = id == 0 ? iso.language : GetLanguageCode(id);
    if (language.empty() || iso.country.empty()) {
        return language;
    }
    return language + "_" + iso.country;
}

std::string CurrentContentLanguage() {
    return CurrentGUILang().GetLocaleName();
}

std::filesystem::path ResolveLanguagesFolder(const std::filesystem::path& program_folder) {
    std::filesystem::path program = program_folder.lexically_normal();
    if (!program.has_filename() && program.has_relative_path()) {
        program = program.parent_path();  // drop the trailing separator
    }
    const std::filesystem::path beside = program / "Languages";
    if (beside.is_absolute() && IsFolder(beside)) {
        return beside;
    }
    return program.parent_path() / "Languages";
}

LayoutDirection MirrorForRightToLeft(const IGUILang& lang) {
    return lang.IsRightToLeft() ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight;
}

LayoutDirection CurrentLayoutDirection() {
    return MirrorForRightToLeft(CurrentGUILang());
}

}  // namespace curatrix
