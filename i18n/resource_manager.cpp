/*
 * Builds one language's string tables from ".strings" files and answers translations, hotkey
 * labels, mnemonic labels and reverse lookups from them. The constructor reads the language-code
 * file and then the locale-name file into strings_ and reverse_, so a later entry overwrites an
 * earlier one. It then fills hotkeys_ from that table. A single process-wide LanguageState,
 * guarded by its mutex, holds the chosen settings and a shared_ptr to the built tables.
 * SetLanguage drops that pointer and GetResourceManager rebuilds it on demand, while holders of an
 * older object keep using it unchanged.
 */
#include "i18n/resource_manager.h"

#include <mutex>

#include "i18n/gui_lang.h"
#include "i18n/strings_file.h"
#include "platform/file_util.h"
#include "platform/text.h"

namespace curatrix {

namespace fs = std::filesystem;

namespace {

// Key whose non-empty translation replaces the built-in hotkey list; the value uses the same
// comma-separated "command=label" form.
constexpr std::string_view kHotkeysKey = "@@HOTKEYS";
// Used whenever the table has no non-empty @@HOTKEYS translation, for example when no file was
// read.
constexpr std::string_view kBuiltInHotkeys = "Save As=Save &As,Exit=E&xit,Cut=Cu&t";
// GetCompoundText(kAboutMenuResourceId) translates this text.
constexpr std::string_view kAboutMenuText = "&About Curatrix...";

// The bytes of the UTF-8 character that starts at the index (one byte for a stray byte).
std::string_view CharacterAt(std::string_view text, std::size_t index) {
    // The lead byte's high bits give the length: 110xxxxx gives two, 1110xxxx three, 11110xxx
    // four. Anything else, ASCII or a stray continuation byte, gives one. The index must be below
    // text.size().
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
    }
    // A sequence cut off by the end of the text is clamped to the bytes left; a three-byte lead in
    // the last byte gives one byte.
    length = std::min(length, text.size() - index);
    for (std::size_t i = 1; i < length; ++i) {
        // Any following byte that is not 10xxxxxx makes the lead byte stand alone.
        if ((static_cast<unsigned char>(text[index + i]) & 0xC0) != 0x80) {
            return text.substr(index, 1);
        }
    }
    return text.substr(index, length);
}

// All fields are read and written only under mutex; current is null until GetResourceManager
// builds it from id, folder and base_name.
struct LanguageState {
    std::mutex mutex;
    LangId id = 0;
    fs::path folder;
    std::string base_name;
    std::shared_ptr<const CResourceManagerWin32> current;
};

// As a function-local static, it is built on first call without depending on the order of static
// initialisation across files.
LanguageState& State() {
    static LanguageState state;
    return state;
}

}  // namespace

CResourceManagerWin32::CResourceManagerWin32(LangId id, const fs::path& folder,
                                             std::string_view base_name)
    : language_id_(id) {
    // With an empty folder no file is read, so every lookup returns its key and the hotkeys come
    // from the built-in list.
    if (!folder.empty()) {
        language_code_ = GetLanguageCode(id);
        locale_name_ = GetLocaleName(id);
        const std::string file_name = std::string(base_name) + ".strings";
        // An unknown language has no folder of its own; reading the Languages folder itself
        // in its place would pick up a file meant for nobody.
        if (!language_code_.empty()) {
            language_folder_ = folder / language_code_;
            ReadStringsFile(language_folder_ / file_name);
        }
        // Skipped when the locale name equals the language code, so the same file is not read
        // twice.
        if (!locale_name_.empty() && locale_name_ != language_code_) {
            locale_folder_ = folder / locale_name_;
            ReadStringsFile(locale_folder_ / file_name);
        }
    }
    // Runs after both files are read, so a locale file's @@HOTKEYS entry wins over the language
    // file's.
    LoadHotkeys();
}

void CResourceManagerWin32::ReadStringsFile(const fs::path& file) {
    const auto bytes = ReadFileBytes(file);
    // A missing file and an empty one both add nothing.
    if (!bytes || bytes->empty()) {
        return;
    }
    for (StringsEntry& entry : ParseStringsFile(*bytes)) {
        // A dangling key has no translation to look up backwards.
        if (!entry.translation.empty()) {
            // When two keys share a translation, the key read last is the one ReverseLookup
            // returns.
            reverse_.insert_or_assign(entry.translation, entry.key);
        }
        // A key with an empty translation is still stored; Find reports it as absent, so GetString
        // falls back to the key.
        strings_.insert_or_assign(std::move(entry.key), std::move(entry.translation));
    }
}

void CResourceManagerWin32::LoadHotkeys() {
    // Read from the table itself: the pseudo-language's marked answer is not a hotkey list.
    const std::string* translated = Find(kHotkeysKey);
    const std::string_view list = translated != nullptr ? *translated : kBuiltInHotkeys;
    hotkeys_.clear();
    std::size_t start = 0;
    // The test uses "<=" so that the piece after the last comma is still read. For "a=b,c=d",
    // start goes 0, 4, then 8 (size + 1), which stops the loop.
    while (start <= list.size()) {
        // When no comma remains, find gives npos and min turns it into size, so the last piece
        // runs to the end.
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view entry = list.substr(start, comma - start);
        const std::size_t equals = entry.find('=');
        // A piece without "=" is ignored. Only the first "=" splits, and a command listed twice
        // keeps its last label.
        if (equals != std::string_view::npos) {
            hotkeys_.insert_or_assign(std::string(entry.substr(0, equals)),
                                      std::string(entry.substr(equals + 1)));
        }
        start = comma + 1;
    }
}

const std::string* CResourceManagerWin32::Find(std::string_view key) const {
    const auto found = strings_.find(key);
    if (found == strings_.end() || found->second.empty()) {
        return nullptr;
    }
    return &found->second;
}

std::string CResourceManagerWin32::GetString(std::string_view key) const {
    // The pseudo-language ignores the tables entirely: "Cancel" becomes "BorkCancel BorkBork" even
    // when a translation exists.
    if (language_id_ == kPseudoLanguageId) {
        std::string marked = "Bork";
        marked.append(key).append(" BorkBork");
        return marked;
    }
    const std::string* translated = Find(key);
    return translated != nullptr ? *translated : std::string(key);
}

bool CResourceManagerWin32::GetHotkeyLabel(std::string& label) const {
    const std::size_t tab = label.find('\t');
    // With no tab, substr(0, npos) takes the whole label as the command.
    const std::string_view command = std::string_view(label).substr(0, tab);
    const auto found = hotkeys_.find(command);
    if (found == hotkeys_.end()) {
        label.clear();
        return false;
    }
    // The tail keeps its leading tab: with the built-in list, "Cut\tCtrl+X" becomes
    // "Cu&t\tCtrl+X".
    std::string tail = tab == std::string::npos ? std::string() : label.substr(tab);
    label = found->second + tail;
    return true;
}

std::string CResourceManagerWin32::GetMnemonicLabel(std::span<const std::string> texts) const {
    std::size_t count = 0;
    // Only the texts before the first empty one count; none gives "".
    while (count < texts.size() && !texts[count].empty()) {
        ++count;
    }
    if (count == 0) {
        return {};
    }
    const std::string& english = texts[0];
    const std::size_t ampersand = english.find('&');
    // The letter is the one after the first "&". With no "&", or "&" as the last byte, the first
    // character is used; it exists because texts[0] is not empty.
    const std::size_t letter_at =
        ampersand != std::string::npos && ampersand + 1 < english.size() ? ampersand + 1 : 0;
    // For "Save &As" the mnemonic is "A" and the suffix " (&A)".
    const std::string mnemonic = ToUpperAscii(CharacterAt(english, letter_at));
    const std::string suffix = " (&" + mnemonic + ")";

    std::string plain;
    plain.reserve(english.size());
    // Every "&" is removed to form the lookup key, so "Save &As" is looked up as "Save As".
    for (const char c : english) {
        if (c != '&') {
            plain.push_back(c);
        }
    }
    std::string result = GetString(plain);
    // One text gives "translation (&A)\t", and two add texts[1] after the tab. Three give
    // "translation texts[1] (&A)\ttexts[2]". Four or more give the bare translation.
    if (count <= 2) {
        result += suffix;
        result += '\t';
        if (count == 2) {
            result += texts[1];
        }
    } else if (count == 3) {
        result += ' ';
        result += texts[1];
        result += suffix;
        result += '\t';
        result += texts[2];
    }
    return result;
}

std::string CResourceManagerWin32::ReverseLookup(std::string_view translated) const {
    const auto found = reverse_.find(translated);
    // A text with no recorded key comes back unchanged.
    if (found == reverse_.end() || found->second.empty()) {
        return std::string(translated);
    }
    return found->second;
}

std::string CResourceManagerWin32::GetCompoundText(std::string_view text) const {
    std::string result;
    std::size_t start = 0;
    while (true) {
        // Every piece is looked up separately, so "Ctrl+Shift+S" yields GetString("Ctrl") + "+" +
        // GetString("Shift") + "+" + GetString("S").
        const std::size_t plus = text.find('+', start);
        result += GetString(
            text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
        if (plus == std::string_view::npos) {
            return result;
        }
        result += '+';
        start = plus + 1;
    }
}

std::string CResourceManagerWin32::GetCompoundText(unsigned resource_id) const {
    // This is the only resource number known here; any other number gives "".
    if (resource_id == kAboutMenuResourceId) {
        return GetCompoundText(kAboutMenuText);
    }
    return {};
}

void SetLanguage(LangId id, const fs::path& folder, std::string_view base_name) {
    LanguageState& state = State();
    std::lock_guard lock(state.mutex);
    // Unchanged settings keep the current tables, so calling this again does not force a reload.
    if (id == state.id && folder == state.folder && base_name == state.base_name) {
        return;
    }
    state.id = id;
    state.folder = folder;
    state.base_name = std::string(base_name);
    // Only the stored pointer is dropped; managers already handed out stay alive through their
    // holders' shared_ptr.
    state.current.reset();
}

std::shared_ptr<const IResourceManager> GetResourceManager() {
    LanguageState& state = State();
    std::lock_guard lock(state.mutex);
    // The object is built under the lock, so concurrent first callers share one build, and the
    // files are read while the mutex is held.
    if (!state.current) {
        state.current =
            std::make_shared<const CResourceManagerWin32>(state.id, state.folder, state.base_name);
    }
    return state.current;
}

std::string GetString(std::string_view key) {
    // Each call takes the mutex; code that does many lookups can keep the result of
    // GetResourceManager instead.
    return GetResourceManager()->GetString(key);
}

}  // namespace curatrix
