/*
 * Compares language codes by their first subtag and their regional subtags, keeps one process-wide
 * current language behind a mutex, and stores ordered (language, text) pairs. Pick ranks the pairs
 * with MatchLanguage and uses CurrentLibraryLanguage when the request is empty. SetTexts uses
 * MatchLanguage to decide which pairs a language replaces. Subtag parsing treats "-" and "_"
 * alike, and codes are compared without regard to ASCII case.
 */
#include "formats/language_strings.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/text.h"

namespace curatrix {

namespace {

bool IsSeparator(char c) {
    return c == '-' || c == '_';
}

// Subtags are compared over the length of the shorter one, without regard to ASCII case.
bool SubtagsEqual(std::string_view a, std::string_view b) {
    const std::size_t length = std::min(a.size(), b.size());
    return EqualsIgnoreCaseAscii(a.substr(0, length), b.substr(0, length));
}

std::string_view FirstSubtag(std::string_view code) {
    const auto end = std::find_if(code.begin(), code.end(), IsSeparator);
    return code.substr(0, static_cast<std::size_t>(end - code.begin()));
}

// Calls visit(subtag) for every subtag after the first; stops early when it returns true.
template <typename Visit>
bool AnyFurtherSubtag(std::string_view code, Visit visit) {
    // Starts on the first separator, if there is one; each pass steps past one separator, so
    // "zh-Hant-TW" visits "Hant" and then "TW".
    std::size_t start = FirstSubtag(code).size();
    while (start < code.size()) {
        ++start;  // past the separator
        std::size_t end = start;
        while (end < code.size() && !IsSeparator(code[end])) {
            ++end;
        }
        if (visit(code.substr(start, end - start))) {
            return true;
        }
        start = end;
    }
    return false;
}

bool HasRegion(std::string_view code) {
    return std::find_if(code.begin(), code.end(), IsSeparator) != code.end();
}

struct LibraryLanguage {
    std::mutex mutex;
    std::string language{kDefaultLanguage};
};

// A function-local static is built on first use, and that construction is thread-safe; the mutex
// then guards each read and write of language.
LibraryLanguage& TheLibraryLanguage() {
    static LibraryLanguage instance;
    return instance;
}

}  // namespace

// Example: "en" and "EN-us" give 2, "fr_CA" and "fr-FR" give 1, and "zh-TW" and "zh_tw" give 3
// because their regions agree without regard to case.
int MatchLanguage(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty() || !SubtagsEqual(FirstSubtag(a), FirstSubtag(b))) {
        return 0;
    }
    const bool a_region = HasRegion(a);
    const bool b_region = HasRegion(b);
    if (!a_region && !b_region) {
        return 3;
    }
    if (a_region != b_region) {
        return 2;
    }
    // Each further subtag of a is tried against each further subtag of b, stopping at the first
    // equal pair.
    const bool common = AnyFurtherSubtag(a, [&](std::string_view sa) {
        return AnyFurtherSubtag(b, [&](std::string_view sb) { return SubtagsEqual(sa, sb); });
    });
    return common ? 3 : 1;
}

std::string CurrentLibraryLanguage() {
    auto& current = TheLibraryLanguage();
    std::lock_guard lock(current.mutex);
    // Returned by value, so callers hold no reference that a concurrent SetCurrentLibraryLanguage
    // could change.
    return current.language;
}

void SetCurrentLibraryLanguage(std::string_view language) {
    auto& current = TheLibraryLanguage();
    std::lock_guard lock(current.mutex);
    current.language = language;
}

void LanguageStrings::Add(std::string_view language, std::string_view text) {
    entries_.push_back(Entry{std::string(language), std::string(text)});
}

void LanguageStrings::TakeAll(LanguageStrings& from) {
    entries_.reserve(entries_.size() + from.entries_.size());
    for (Entry& entry : from.entries_) {
        entries_.push_back(std::move(entry));
    }
    from.entries_.clear();
}

void LanguageStrings::RemoveAt(std::size_t index) {
    if (index < entries_.size()) {
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

std::optional<std::string_view> LanguageStrings::Pick(std::string_view language) const {
    if (entries_.empty()) {
        return std::nullopt;
    }
    // A named local, because requested may view it and must stay valid through the loops below.
    const std::string current = language.empty() ? CurrentLibraryLanguage() : std::string();
    const std::string_view requested = language.empty() ? std::string_view(current) : language;
    // For each wanted code, every entry is scanned at level 3 before any entry at level 2, so a
    // later exact match beats an earlier partial one.
    for (const std::string_view wanted : {requested, kDefaultLanguage}) {
        for (int level = 3; level >= 1; --level) {
            for (const Entry& entry : entries_) {
                if (MatchLanguage(wanted, entry.language) == level) {
                    return entry.text;
                }
            }
        }
    }
    // "-" and "_" are the same separator, so a code with either counts as regional.
    for (const Entry& entry : entries_) {
        if (!HasRegion(entry.language)) {
            return entry.text;
        }
    }
    return entries_.front().text;
}

void LanguageStrings::SetTexts(std::string_view language, const std::vector<std::string>& texts) {
    // A generic Chinese or Portuguese text stands for both regional variants, so when it is
    // replaced it is first copied to the variants; a variant that does not match the
    // language being set survives the loop below, later copies are visited in turn.
    std::vector<Entry> work = std::move(entries_);
    std::vector<Entry> kept;
    kept.reserve(work.size());
    // Indexed, because variant copies are appended to work during the loop and its size is reread
    // on each pass. For language "zh-CN", a "zh" entry is dropped after adding "zh-CN" and
    // "zh-TW"; then "zh-CN" (level 3) is dropped and "zh-TW" (level 1) is kept.
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (MatchLanguage(language, work[i].language) < 2) {
            kept.push_back(std::move(work[i]));
            continue;
        }
        const char* variants[2] = {nullptr, nullptr};
        if (EqualsIgnoreCaseAscii(work[i].language, "zh")) {
            variants[0] = "zh-CN";
            variants[1] = "zh-TW";
        } else if (EqualsIgnoreCaseAscii(work[i].language, "pt")) {
            variants[0] = "pt-PT";
            variants[1] = "pt-BR";
        }
        if (variants[0] != nullptr) {
            // Copied before push_back, which may reallocate work and leave work[i] dangling.
            const std::string text = work[i].text;
            work.push_back(Entry{variants[0], text});
            work.push_back(Entry{variants[1], text});
        }
    }
    entries_ = std::move(kept);
    for (const std::string& text : texts) {
        Add(language, text);
    }
}

}  // namespace curatrix
