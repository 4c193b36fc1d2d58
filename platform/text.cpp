/*
 * Converts text between UTF-8, UTF-16 and single code points, writing U+FFFD for anything invalid,
 * and supplies ASCII-only case, trimming, escaping and length helpers. Utf16ToUtf8 joins surrogate
 * pairs and hands each code point to AppendUtf8, which does the encoding; Utf8ToUtf16 decodes by
 * hand and splits code points above U+FFFF into surrogate pairs. No function keeps state between
 * calls.
 */
#include "platform/text.h"

#include <algorithm>

namespace curatrix {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Continuation bytes have the form 10xxxxxx.
bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}
}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    // Values above U+10FFFF and the surrogate range have no UTF-8 form.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacement;
    }
    // The byte count follows the range: U+00E9 is below 0x800 and gives C3 A9.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        // Four bytes, for example U+1F600 gives F0 9F 98 80.
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    // UTF-16 never needs more units than the UTF-8 has bytes (four bytes give two units), so this
    // is enough room.
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        // A stray continuation byte or a lead of 0xF8 and up keeps needed at 0, consumes one byte
        // and gives U+FFFD.
        char32_t cp = kReplacement;
        std::size_t length = 1;
        if (lead < 0x80) {
            cp = lead;
        } else {
            std::size_t needed = 0;
            char32_t min = 0;
            // min is the smallest code point each length may carry, so overlong forms are caught
            // below.
            if ((lead & 0xE0) == 0xC0) {
                needed = 1, cp = lead & 0x1F, min = 0x80;
            } else if ((lead & 0xF0) == 0xE0) {
                needed = 2, cp = lead & 0x0F, min = 0x800;
            } else if ((lead & 0xF8) == 0xF0) {
                needed = 3, cp = lead & 0x07, min = 0x10000;
            }
            std::size_t got = 0;
            // Only the continuation bytes that are present are taken, so for E2 82 41 got is 1,
            // those two bytes give U+FFFD and 'A' is then read normally.
            while (needed != 0 && got < needed && i + 1 + got < in.size() &&
                   IsContinuation(static_cast<unsigned char>(in[i + 1 + got]))) {
                cp = (cp << 6) | (static_cast<unsigned char>(in[i + 1 + got]) & 0x3F);
                ++got;
            }
            length = 1 + got;
            // The overlong C0 AF gives cp 0x2F, below min 0x80, so both bytes become one U+FFFD.
            if (needed == 0 || got != needed || cp < min || cp > 0x10FFFF ||
                (cp >= 0xD800 && cp <= 0xDFFF)) {
                cp = kReplacement;
            }
        }
        // U+1F600 less 0x10000 is 0xF600, whose top ten bits give D83D and low ten bits DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t unit = in[i];
        // An unpaired surrogate passes through unchanged, and AppendUtf8 turns it into U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    // Only A to Z change, so bytes of UTF-8 sequences are left intact.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return out;
}

std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    return out;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
    // The size test comes first, so texts of different length are never copied.
    return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

// An empty suffix always matches; a suffix longer than the text never does.
bool EndsWithIgnoreCaseAscii(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           EqualsIgnoreCaseAscii(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view TrimWhitespace(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const auto first = text.find_first_not_of(kSpace);
    // Empty or all-white-space text gives an empty view.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kSpace);
    // The result points into text, so it lives only as long as that text.
    return text.substr(first, last - first + 1);
}

std::string EscapeControlCharacters(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::size_t Utf8Length(std::string_view text) {
    std::size_t length = 0;
    for (const char c : text) {
        // Every byte that is not a continuation counts once: "é" (two bytes) counts 1, and each
        // invalid lead byte counts 1 too.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++length;
        }
    }
    return length;
}

}  // namespace curatrix
