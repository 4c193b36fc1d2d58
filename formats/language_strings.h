#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace curatrix {

// The language every library text falls back to.
inline constexpr std::string_view kDefaultLanguage = "en";

// How closely two language codes ("en", "fr_CA", "zh-TW"; "-" and "_" are the same separator)
// agree: 0 different or empty, 1 same language but different regions, 2 one of them has no
// region, 3 same language and a common region (or neither has one).
[[nodiscard]] int MatchLanguage(std::string_view a, std::string_view b);

// The library's current language, used when a text is picked for an empty request.
// Process-wide; "en" until someone sets it.
std::string CurrentLibraryLanguage();
void SetCurrentLibraryLanguage(std::string_view language);

// An ordered list of (language code, text) pairs: titles, keywords and other texts that exist
// in several languages at once. Codes are kept as written.
class LanguageStrings {
  public:
    struct Entry {
        std::string language;
        std::string text;

        friend bool operator==(const Entry&, const Entry&) = default;
    };
    using const_iterator = std::vector<Entry>::const_iterator;

    LanguageStrings() = default;
    LanguageStrings(std::initializer_list<Entry> entries) : entries_(entries) {}

    std::size_t Count() const { return entries_.size(); }
    [[nodiscard]] bool IsEmpty() const { return entries_.empty(); }
    const Entry& At(std::size_t index) const { return entries_.at(index); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    void Add(std::string_view language, std::string_view text = {});
    // Moves every pair of `from` to the end of this list (grown once, to the size it needs);
    // `from` is left empty and keeps its capacity for the next pairs.
    void TakeAll(LanguageStrings& from);
    // Removes the pair at the index; an index past the end is ignored.
    void RemoveAt(std::size_t index);
    void Clear() { entries_.clear(); }

    // The text for a language: the best match at levels 3, 2, 1; else the same for "en";
    // else the first pair whose code has no region; else the first pair. An empty request
    // means the current library language. nullopt only for an empty list.
    [[nodiscard]] std::optional<std::string_view> Pick(std::string_view language = {}) const;

    // Replaces the texts of a language: every pair that matches it at level 2 or 3 goes
    // (a generic "zh" or "pt" text first survives under its regional codes), then the texts
    // are added under the language, in order.
    void SetTexts(std::string_view language, const std::vector<std::string>& texts);

    friend bool operator==(const LanguageStrings&, const LanguageStrings&) = default;

  private:
    std::vector<Entry> entries_;
};

}  // namespace curatrix
