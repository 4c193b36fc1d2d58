#pragma once

#include <string>
#include <string_view>

namespace curatrix {

// All text in memory is UTF-8. UTF-16 is used only where a file format or a number
// depends on its code units (hashes, ".strings" files).

// Strict conversion: invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// Appends the UTF-8 form of one code point (invalid code points become U+FFFD).
void AppendUtf8(std::string& out, char32_t code_point);

std::string ToLowerAscii(std::string_view text);

// The number of characters (code points) of UTF-8 text, for lining up columns.
std::size_t Utf8Length(std::string_view text);
std::string ToUpperAscii(std::string_view text);
[[nodiscard]] bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);
[[nodiscard]] bool EndsWithIgnoreCaseAscii(std::string_view text, std::string_view suffix);
std::string_view TrimWhitespace(std::string_view text);
// The text with control characters written as escapes ("\n", "\r", "\t", "\x1B"), so
// that data quoted in a one-line message can neither break the line nor move the cursor.
std::string EscapeControlCharacters(std::string_view text);

// A text that is empty or is the single character U+FEFF counts as empty.
inline constexpr std::string_view kByteOrderMarkUtf8 = "\xEF\xBB\xBF";
[[nodiscard]] inline bool IsEmptyText(std::string_view text) {
    return text.empty() || text == kByteOrderMarkUtf8;
}

}  // namespace curatrix
