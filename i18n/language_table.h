#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace curatrix {

// A Windows language identifier (LANGID): primary language in the low 10 bits, sublanguage
// in the high 6. The maker's software stores the user-interface language in this form.
using LangId = std::uint16_t;

inline constexpr LangId PrimaryLanguage(LangId id) {
    return static_cast<LangId>(id & 0x3FF);
}
inline constexpr LangId SubLanguage(LangId id) {
    return static_cast<LangId>(id >> 10);
}

// ISO names of a language identifier, as the locale tables of the original platform give them.
struct IsoLocale {
    std::string language;  // ISO 639, lower case ("fr"); empty when unknown
    std::string country;   // ISO 3166, upper case ("CA"); empty when unknown
};

// Looks the identifier up in the built-in table. An identifier missing from the table but
// whose primary language is known answers for that language's default sublanguage; an
// unknown language gives empty names. Identifier 0 stands for the user's own locale
// (UserLocaleFromEnvironment).
IsoLocale IsoLocaleForLanguageId(LangId id);

// The user's locale from LC_ALL, LC_MESSAGES and LANG (the first one set and not empty wins),
// for example "fr_CA.UTF-8" -> {"fr", "CA"}. "C", "POSIX", nothing set, or a value that is not
// a plain language[_COUNTRY] name gives {"en", "US"}. A language without a country takes the
// country of its default sublanguage when the table knows the language.
IsoLocale UserLocaleFromEnvironment();

// The identifier whose table entry has these ISO names (the language's default entry when
// the country does not match any); 0 when the language is unknown.
LangId LanguageIdForIsoLocale(std::string_view language, std::string_view country);

// True for languages written right to left (Arabic, Hebrew, Farsi, Urdu, Yiddish, Syriac,
// Pashto, Divehi, Uighur, Dari, Central Kurdish), decided by the primary language.
// Identifier 0 answers for the user's locale.
[[nodiscard]] bool IsRightToLeftLanguage(LangId id);

}  // namespace curatrix
