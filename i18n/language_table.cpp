/*
 * Translates between Windows language identifiers and ISO language and country codes through one
 * static table, and decides whether a language is written right to left. A lookup by identifier
 * tries the exact row, then the default row of the identifier's primary language. A lookup by
 * codes tries the exact pair, then the default row of the language. Identifier 0 stands for the
 * user's locale, parsed from the first non-empty value of LC_ALL, LC_MESSAGES and LANG, with en/US
 * when that is missing or malformed.
 */
#include "i18n/language_table.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/text.h"

namespace curatrix {

namespace {

// One row of the table; the views point at string literals, so rows stay valid for the whole
// program.
struct Entry {
    LangId id;
    std::string_view language;
    std::string_view country;
};

// Windows language identifiers with the ISO 639 and ISO 3166 names that the platform's locale
// information reports for them. Where a language has several entries, the one with
// sublanguage 1 is its default.
constexpr Entry kLanguages[] = {
    {0x0401, "ar", "SA"},  {0x0801, "ar", "IQ"},  {0x0C01, "ar", "EG"},  {0x1001, "ar", "LY"},
    {0x1401, "ar", "DZ"},  {0x1801, "ar", "MA"},  {0x1C01, "ar", "TN"},  {0x2001, "ar", "OM"},
    {0x2401, "ar", "YE"},  {0x2801, "ar", "SY"},  {0x2C01, "ar", "JO"},  {0x3001, "ar", "LB"},
    {0x3401, "ar", "KW"},  {0x3801, "ar", "AE"},  {0x3C01, "ar", "BH"},  {0x4001, "ar", "QA"},
    {0x0402, "bg", "BG"},  {0x0403, "ca", "ES"},  {0x0404, "zh", "TW"},  {0x0804, "zh", "CN"},
    {0x0C04, "zh", "HK"},  {0x1004, "zh", "SG"},  {0x1404, "zh", "MO"},  {0x0405, "cs", "CZ"},
    {0x0406, "da", "DK"},  {0x0407, "de", "DE"},  {0x0807, "de", "CH"},  {0x0C07, "de", "AT"},
    {0x1007, "de", "LU"},  {0x1407, "de", "LI"},  {0x0408, "el", "GR"},  {0x0409, "en", "US"},
    {0x0809, "en", "GB"},  {0x0C09, "en", "AU"},  {0x1009, "en", "CA"},  {0x1409, "en", "NZ"},
    {0x1809, "en", "IE"},  {0x1C09, "en", "ZA"},  {0x2009, "en", "JM"},  {0x2409, "en", "029"},
    {0x2809, "en", "BZ"},  {0x2C09, "en", "TT"},  {0x3009, "en", "ZW"},  {0x3409, "en", "PH"},
    {0x4009, "en", "IN"},  {0x4409, "en", "MY"},  {0x4809, "en", "SG"},  {0x040A, "es", "ES"},
    {0x080A, "es", "MX"},  {0x0C0A, "es", "ES"},  {0x100A, "es", "GT"},  {0x140A, "es", "CR"},
    {0x180A, "es", "PA"},  {0x1C0A, "es", "DO"},  {0x200A, "es", "VE"},  {0x240A, "es", "CO"},
    {0x280A, "es", "PE"},  {0x2C0A, "es", "AR"},  {0x300A, "es", "EC"},  {0x340A, "es", "CL"},
    {0x380A, "es", "UY"},  {0x3C0A, "es", "PY"},  {0x400A, "es", "BO"},  {0x440A, "es", "SV"},
    {0x480A, "es", "HN"},  {0x4C0A, "es", "NI"},  {0x500A, "es", "PR"},  {0x540A, "es", "US"},
    {0x040B, "fi", "FI"},  {0x040C, "fr", "FR"},  {0x080C, "fr", "BE"},  {0x0C0C, "fr", "CA"},
    {0x100C, "fr", "CH"},  {0x140C, "fr", "LU"},  {0x180C, "fr", "MC"},  {0x040D, "he", "IL"},
    {0x040E, "hu", "HU"},  {0x040F, "is", "IS"},  {0x0410, "it", "IT"},  {0x0810, "it", "CH"},
    {0x0411, "ja", "JP"},  {0x0412, "ko", "KR"},  {0x0413, "nl", "NL"},  {0x0813, "nl", "BE"},
    {0x0414, "nb", "NO"},  {0x0814, "nn", "NO"},  {0x0415, "pl", "PL"},  {0x0416, "pt", "BR"},
    {0x0816, "pt", "PT"},  {0x0417, "rm", "CH"},  {0x0418, "ro", "RO"},  {0x0419, "ru", "RU"},
    {0x041A, "hr", "HR"},  {0x101A, "hr", "BA"},  {0x081A, "sr", "CS"},  {0x0C1A, "sr", "CS"},
    {0x181A, "sr", "BA"},  {0x1C1A, "sr", "BA"},  {0x241A, "sr", "RS"},  {0x281A, "sr", "RS"},
    {0x141A, "bs", "BA"},  {0x201A, "bs", "BA"},  {0x041B, "sk", "SK"},  {0x041C, "sq", "AL"},
    {0x041D, "sv", "SE"},  {0x081D, "sv", "FI"},  {0x041E, "th", "TH"},  {0x041F, "tr", "TR"},
    {0x0420, "ur", "PK"},  {0x0421, "id", "ID"},  {0x0422, "uk", "UA"},  {0x0423, "be", "BY"},
    {0x0424, "sl", "SI"},  {0x0425, "et", "EE"},  {0x0426, "lv", "LV"},  {0x0427, "lt", "LT"},
    {0x0428, "tg", "TJ"},  {0x0429, "fa", "IR"},  {0x042A, "vi", "VN"},  {0x042B, "hy", "AM"},
    {0x042C, "az", "AZ"},  {0x082C, "az", "AZ"},  {0x042D, "eu", "ES"},  {0x042E, "hsb", "DE"},
    {0x082E, "dsb", "DE"}, {0x042F, "mk", "MK"},  {0x0432, "tn", "ZA"},  {0x0434, "xh", "ZA"},
    {0x0435, "zu", "ZA"},  {0x0436, "af", "ZA"},  {0x0437, "ka", "GE"},  {0x0438, "fo", "FO"},
    {0x0439, "hi", "IN"},  {0x043A, "mt", "MT"},  {0x043B, "se", "NO"},  {0x083B, "se", "SE"},
    {0x0C3B, "se", "FI"},  {0x103B, "smj", "NO"}, {0x143B, "smj", "SE"}, {0x183B, "sma", "NO"},
    {0x1C3B, "sma", "SE"}, {0x203B, "sms", "FI"}, {0x243B, "smn", "FI"}, {0x043C, "gd", "GB"},
    {0x083C, "ga", "IE"},  {0x043E, "ms", "MY"},  {0x083E, "ms", "BN"},  {0x043F, "kk", "KZ"},
    {0x0440, "ky", "KG"},  {0x0441, "sw", "KE"},  {0x0442, "tk", "TM"},  {0x0443, "uz", "UZ"},
    {0x0843, "uz", "UZ"},  {0x0444, "tt", "RU"},  {0x0445, "bn", "IN"},  {0x0845, "bn", "BD"},
    {0x0446, "pa", "IN"},  {0x0447, "gu", "IN"},  {0x0448, "or", "IN"},  {0x0449, "ta", "IN"},
    {0x044A, "te", "IN"},  {0x044B, "kn", "IN"},  {0x044C, "ml", "IN"},  {0x044D, "as", "IN"},
    {0x044E, "mr", "IN"},  {0x044F, "sa", "IN"},  {0x0450, "mn", "MN"},  {0x0850, "mn", "CN"},
    {0x0451, "bo", "CN"},  {0x0452, "cy", "GB"},  {0x0453, "km", "KH"},  {0x0454, "lo", "LA"},
    {0x0456, "gl", "ES"},  {0x0457, "kok", "IN"}, {0x045A, "syr", "SY"}, {0x045B, "si", "LK"},
    {0x045D, "iu", "CA"},  {0x085D, "iu", "CA"},  {0x045E, "am", "ET"},  {0x085F, "tzm", "DZ"},
    {0x0461, "ne", "NP"},  {0x0462, "fy", "NL"},  {0x0463, "ps", "AF"},  {0x0464, "fil", "PH"},
    {0x0465, "dv", "MV"},  {0x0468, "ha", "NG"},  {0x046A, "yo", "NG"},  {0x046B, "quz", "BO"},
    {0x086B, "quz", "EC"}, {0x0C6B, "quz", "PE"}, {0x046C, "nso", "ZA"}, {0x046D, "ba", "RU"},
    {0x046E, "lb", "LU"},  {0x046F, "kl", "GL"},  {0x0470, "ig", "NG"},  {0x0478, "ii", "CN"},
    {0x047A, "arn", "CL"}, {0x047C, "moh", "CA"}, {0x047E, "br", "FR"},  {0x0480, "ug", "CN"},
    {0x0481, "mi", "NZ"},  {0x0482, "oc", "FR"},  {0x0483, "co", "FR"},  {0x0484, "gsw", "FR"},
    {0x0485, "sah", "RU"}, {0x0486, "quc", "GT"}, {0x0487, "rw", "RW"},  {0x0488, "wo", "SN"},
    {0x048C, "prs", "AF"}, {0x0491, "gd", "GB"},  {0x0492, "ku", "IQ"},
};

// Primary languages written right to left.
constexpr LangId kRightToLeftPrimaries[] = {
    0x01,  // Arabic
    0x0D,  // Hebrew
    0x20,  // Urdu
    0x29,  // Farsi
    0x3D,  // Yiddish
    0x5A,  // Syriac
    0x63,  // Pashto
    0x65,  // Divehi
    0x80,  // Uighur
    0x8C,  // Dari
    0x92,  // Central Kurdish
};

// Null when the identifier has no row of its own; otherwise the first such row in table order.
const Entry* FindExact(LangId id) {
    for (const Entry& entry : kLanguages) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// Among the entries that match, the one with sublanguage 1, else the first.
template <typename Matches>
const Entry* FindDefaultEntry(Matches matches) {
    const Entry* first = nullptr;
    for (const Entry& entry : kLanguages) {
        if (!matches(entry)) {
            continue;
        }
        // The first match with sublanguage 1 ends the search; otherwise the first match in table
        // order is kept, and null means that no row matched.
        if (SubLanguage(entry.id) == 1) {
            return &entry;
        }
        if (first == nullptr) {
            first = &entry;
        }
    }
    return first;
}

// An unlisted identifier whose primary language is the Arabic one answers with the ar/SA row, the
// entry with sublanguage 1 for that language.
const Entry* FindDefaultOfPrimary(LangId primary) {
    return FindDefaultEntry(
        [&](const Entry& entry) { return PrimaryLanguage(entry.id) == primary; });
}

// Compares codes exactly, so the caller must pass lower case; "de" picks the de/DE row.
const Entry* FindDefaultOfLanguage(std::string_view language) {
    return FindDefaultEntry([&](const Entry& entry) { return entry.language == language; });
}

bool IsAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Language names are two or three letters; country names two letters or three digits (UN M.49).
// Anything else (including path punctuation) is refused, because the names become folder names.
bool IsLanguageName(std::string_view text) {
    // For example "pt" and "kok" pass, while "p", "port" and ".." fail.
    return (text.size() == 2 || text.size() == 3) &&
           std::all_of(text.begin(), text.end(), IsAsciiAlpha);
}
bool IsCountryName(std::string_view text) {
    // For example "BR" and "419" pass, while "B1", "4a" and "" fail.
    return (text.size() == 2 && std::all_of(text.begin(), text.end(), IsAsciiAlpha)) ||
           (text.size() == 3 && std::all_of(text.begin(), text.end(), IsAsciiDigit));
}

// Follows POSIX precedence, skipping empty values; the view points into the environment and stays
// valid only while that variable is unchanged.
std::string_view LocaleFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

}  // namespace

IsoLocale UserLocaleFromEnvironment() {
    // Returned for an empty environment, for "C" or "POSIX", and for any name that fails the
    // checks below.
    IsoLocale fallback{"en", "US"};
    std::string_view locale = LocaleFromEnvironment();
    // "language[_territory][.codeset][@modifier]"
    locale = locale.substr(0, locale.find_first_of(".@"));
    const auto underscore = locale.find('_');
    const std::string_view language = locale.substr(0, underscore);
    const std::string_view country =
        underscore == std::string_view::npos ? std::string_view() : locale.substr(underscore + 1);
    // An underscore with nothing after it, as in "en_", fails the country test and gives the
    // fallback; a bare language is allowed.
    if (!IsLanguageName(language) ||
        (underscore != std::string_view::npos && !IsCountryName(country))) {
        return fallback;
    }
    // Case is normalised so that the codes compare equal to the table's: "PT_br" becomes pt and
    // BR.
    IsoLocale result{ToLowerAscii(language), ToUpperAscii(country)};
    if (result.country.empty()) {
        // "de" alone takes DE from its default row; a language the table lacks, such as "xx",
        // keeps an empty country.
        if (const Entry* entry = FindDefaultOfLanguage(result.language)) {
            result.country = std::string(entry->country);
        }
    }
    return result;
}

IsoLocale IsoLocaleForLanguageId(LangId id) {
    // Identifier 0 reads the environment on every call, so the answer follows changes to it.
    if (id == 0) {
        return UserLocaleFromEnvironment();
    }
    const Entry* entry = FindExact(id);
    if (entry == nullptr) {
        entry = FindDefaultOfPrimary(PrimaryLanguage(id));
    }
    // An identifier whose primary language has no row gives an empty language and an empty
    // country.
    if (entry == nullptr) {
        return {};
    }
    return {std::string(entry->language), std::string(entry->country)};
}

LangId LanguageIdForIsoLocale(std::string_view language, std::string_view country) {
    // The exact pair is tried first, in table order, so ("es", "ES") gives 0x040A even though
    // 0x0C0A maps to the same pair.
    for (const Entry& entry : kLanguages) {
        if (entry.language == language && entry.country == country) {
            return entry.id;
        }
    }
    // An unknown country falls back to the language's default row, so ("fr", "XX") gives the
    // identifier of the fr/FR row; an unknown language gives 0.
    const Entry* entry = FindDefaultOfLanguage(language);
    return entry == nullptr ? 0 : entry->id;
}

bool IsRightToLeftLanguage(LangId id) {
    // Identifier 0 is resolved through the user's locale; the en/US fallback resolves to a
    // left-to-right language.
    if (id == 0) {
        const IsoLocale user = UserLocaleFromEnvironment();
        id = LanguageIdForIsoLocale(user.language, user.country);
        // Zero here means that the user's language has no row in the table.
        if (id == 0) {
            // "iw" is the withdrawn code for Hebrew that some systems still use.
            return user.language == "iw";
        }
    }
    // Only the primary language decides, so every sublanguage of a listed primary counts as right
    // to left.
    const LangId primary = PrimaryLanguage(id);
    return std::find(std::begin(kRightToLeftPrimaries), std::end(kRightToLeftPrimaries), primary) !=
           std::end(kRightToLeftPrimaries);
}

}  // namespace curatrix
