#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "i18n/language_table.h"

namespace curatrix {

// The pseudo-language that marks every text ("Bork" + key + " BorkBork"), so that texts
// which escape translation or are clipped stand out.
inline constexpr LangId kPseudoLanguageId = 0xFFFF;

// The string tables: every user-visible text is written in the program as its English
// wording (UTF-8) and passed as the key; the answer is the translation or the key itself.
class IResourceManager {
  public:
    virtual ~IResourceManager() = default;

    virtual std::string GetString(std::string_view key) const = 0;
    // Replaces the command part of "command[\ttail]" with its label from the hotkey table,
    // keeping the tail. False, and an empty label, when the command has no entry.
    [[nodiscard]] virtual bool GetHotkeyLabel(std::string& label) const = 0;
    // For languages whose translations lack the English mnemonic letters: texts[0] is an
    // English label with "&" before its mnemonic letter, the following texts (up to the
    // first empty one) are its other parts; the letter is appended as " (&M)".
    virtual std::string GetMnemonicLabel(std::span<const std::string> texts) const = 0;
    // The English key recorded for a translated text, else the text itself.
    virtual std::string ReverseLookup(std::string_view translated) const = 0;
    // Translates each "+"-separated piece ("Ctrl+Shift+S") and joins them with "+".
    virtual std::string GetCompoundText(std::string_view text) const = 0;
    // The same for one of the program's own string resources (unknown numbers give "").
    virtual std::string GetCompoundText(unsigned resource_id) const = 0;
    virtual LangId GetLanguageID() const = 0;
};

// The program's own string resources, by number.
inline constexpr unsigned kAboutMenuResourceId = 101;

// String tables loaded from "<folder>/<language code>/<base name>.strings" and then
// "<folder>/<locale name>/<base name>.strings" (locale entries win). Missing files leave the
// texts English. Immutable once built, so any thread may read it.
class CResourceManagerWin32 final : public IResourceManager {
  public:
    CResourceManagerWin32(LangId id, const std::filesystem::path& folder,
                          std::string_view base_name);

    std::string GetString(std::string_view key) const override;
    [[nodiscard]] bool GetHotkeyLabel(std::string& label) const override;
    std::string GetMnemonicLabel(std::span<const std::string> texts) const override;
    std::string ReverseLookup(std::string_view translated) const override;
    std::string GetCompoundText(std::string_view text) const override;
    std::string GetCompoundText(unsigned resource_id) const override;
    LangId GetLanguageID() const override { return language_id_; }

    const std::string& language_code() const { return language_code_; }
    const std::string& locale_name() const { return locale_name_; }
    const std::filesystem::path& language_folder() const { return language_folder_; }
    const std::filesystem::path& locale_folder() const { return locale_folder_; }

  private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    using Table = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

    // Adds the pairs of one file; a missing or empty file adds nothing.
    void ReadStringsFile(const std::filesystem::path& file);
    void LoadHotkeys();
    // The translation in the table, or null when there is none or it is empty.
    const std::string* Find(std::string_view key) const;

    std::string language_code_;
    std::string locale_name_;
    LangId language_id_ = 0;
    std::filesystem::path locale_folder_;
    std::filesystem::path language_folder_;
    Table strings_;
    Table reverse_;
    Table hotkeys_;
};

// Chooses the language of the process's string tables. When the identifier, the folder or
// the base name differs from the stored one, all three are stored and the current tables
// are dropped; the next GetResourceManager builds new ones.
void SetLanguage(LangId id, const std::filesystem::path& folder, std::string_view base_name);

// The process's string tables, built on first use. Holders keep them alive across a later
// SetLanguage; any thread may call this.
std::shared_ptr<const IResourceManager> GetResourceManager();

// The translation of a user-visible text in the process's current language, or the text.
std::string GetString(std::string_view key);

}  // namespace curatrix
