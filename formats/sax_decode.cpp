#include "formats/sax_decode.h"

#include <cstdint>
#include <cstring>

namespace curatrix {
namespace {

constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentClose = "-->";
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

struct NamedReference {
    std::string_view name;
    char byte;
};
// Tried in this order, each over its full length including ";".
constexpr NamedReference kNamedReferences[] = {
    {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'},
};

int HexDigitValue(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Bytes that start markup in a raw text.
bool IsMarkupByte(char c) {
    return c == '<' || c == '&';
}

// Resolves comments, CDATA sections and references of `in` into `out` (room for in.size()
// bytes; the result is never longer). Returns the number of bytes written, or -1 when a
// reference can be read neither as a named nor as a hexadecimal reference.
std::ptrdiff_t ExpandMarkup(std::string_view in, char* out) {
    const char* p = in.data();
    const char* const end = p + in.size();
    char* o = out;
    const auto rest_starts_with = [&](std::string_view marker) {
        return static_cast<std::size_t>(end - p) >= marker.size() &&
               std::memcmp(p, marker.data(), marker.size()) == 0;
    };
    const auto find = [&](const char* from, std::string_view marker) -> const char* {
        const std::string_view rest(from, static_cast<std::size_t>(end - from));
        const std::size_t at = rest.find(marker);
        return at == std::string_view::npos ? end : from + at;
    };
    while (p < end) {
        // Copy the run up to the next markup byte in one piece.
        const char* run = p;
        while (p < end && !IsMarkupByte(*p)) {
            ++p;
        }
        std::memcpy(o, run, static_cast<std::size_t>(p - run));
        o += p - run;
        if (p == end) {
            break;
        }
        if (*p == '<') {
            if (rest_starts_with(kCommentOpen)) {
                const char* close = find(p + kCommentOpen.size(), kCommentClose);
                p = close == end ? end : close + kCommentClose.size();
            } else if (rest_starts_with(kCdataOpen)) {
                const char* content = p + kCdataOpen.size();
                const char* close = find(content, kCdataClose);
                std::memcpy(o, content, static_cast<std::size_t>(close - content));
                o += close - content;
                p = close == end ? end : close + kCdataClose.size();
            } else {
                *o++ = *p++;
            }
            continue;
        }
        bool named = false;
        for (const NamedReference& reference : kNamedReferences) {
            if (rest_starts_with(reference.name)) {
                *o++ = reference.byte;
                p += reference.name.size();
                named = true;
                break;
            }
        }
        if (named) {
            continue;
        }
        // "&#x" hex-digits: the low eight bits of the number are one byte of the text.
        const char* digits = p + 3;
        if (!rest_starts_with("&#x") || digits == end ||
            HexDigitValue(static_cast<unsigned char>(*digits)) < 0) {
            return -1;
        }
        unsigned value = 0;
        int digit;
        while (digits < end && (digit = HexDigitValue(static_cast<unsigned char>(*digits))) >= 0) {
            value = ((value << 4) | static_cast<unsigned>(digit)) & 0xFFu;
            ++digits;
        }
        *o++ = static_cast<char>(value);
        // The reference ends at the next ";"; without one the text ends here.
        const void* semicolon = std::memchr(digits, ';', static_cast<std::size_t>(end - digits));
        if (semicolon == nullptr) {
            break;
        }
        p = static_cast<const char*>(semicolon) + 1;
    }
    return o - out;
}

bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Decodes the sequence of `need` continuation bytes after the lead byte at s[i]; false when
// they are not all there.
bool DecodeSequence(const unsigned char* s, std::size_t n, std::size_t i, int need,
                    char32_t& code_point) {
    if (n - i <= static_cast<std::size_t>(need)) {
        return false;
    }
    static constexpr unsigned char kLeadMask[] = {0, 0x1F, 0x0F, 0x07};
    char32_t value = s[i] & kLeadMask[need];
    for (int k = 1; k <= need; ++k) {
        if (!IsContinuation(s[i + k])) {
            return false;
        }
        value = (value << 6) | (s[i + k] & 0x3F);
    }
    code_point = value;
    return true;
}

int ContinuationCount(unsigned char lead) {
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 3;
    }
    return 0;  // a continuation byte or a byte that never starts a character
}

std::size_t EncodeUtf8(char32_t cp, unsigned char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// Keeps the valid characters of bytes[0, n) up to the first zero, in place (each character is
// re-encoded in at most as many bytes as it was read from). Returns the new length.
std::size_t CleanUtf8InPlace(char* bytes, std::size_t n) {
    auto* s = reinterpret_cast<unsigned char*>(bytes);
    std::size_t i = 0;
    // Plain ASCII needs no moving: the common case costs one comparison per byte.
    while (i < n && s[i] < 0x80 && s[i] != 0) {
        ++i;
    }
    std::size_t o = i;
    while (i < n) {
        const unsigned char b = s[i];
        if (b == 0) {
            break;
        }
        if (b < 0x80) {
            s[o++] = b;
            ++i;
            continue;
        }
        const int need = ContinuationCount(b);
        char32_t cp = 0;
        if (need == 0 || !DecodeSequence(s, n, i, need, cp)) {
            // Dropped, together with the continuation bytes that follow.
            ++i;
            while (i < n && IsContinuation(s[i])) {
                ++i;
            }
            continue;
        }
        i += static_cast<std::size_t>(need) + 1;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A surrogate pair written as two three-byte sequences stands for one character.
            char32_t low = 0;
            if (i < n && ContinuationCount(s[i]) == 2 && DecodeSequence(s, n, i, 2, low) &&
                low >= 0xDC00 && low <= 0xDFFF) {
                i += 3;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
                continue;  // a lone surrogate has no UTF-8 form
            }
        } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            continue;
        }
        if (cp == 0) {
            break;  // an overlong zero ends the text like a zero byte
        }
        o += EncodeUtf8(cp, s + o);
    }
    return o;
}

}  // namespace

void SaxDecodeTextInto(std::string_view raw, std::string& out) {
    out.clear();
    if (raw.empty()) {
        return;
    }
    bool has_markup = false;
    for (const char c : raw) {
        if (IsMarkupByte(c)) {
            has_markup = true;
            break;
        }
    }
    std::size_t length = raw.size();
    if (has_markup) {
        out.resize(raw.size());
        const std::ptrdiff_t expanded = ExpandMarkup(raw, out.data());
        if (expanded < 0) {
            out.clear();
            return;
        }
        length = static_cast<std::size_t>(expanded);
    } else {
        out.assign(raw);
    }
    out.resize(CleanUtf8InPlace(out.data(), length));
}

std::string SaxDecodeText(std::string_view raw) {
    std::string out;
    SaxDecodeTextInto(raw, out);
    return out;
}

std::string SaxCleanUtf8(std::string_view bytes) {
    std::string out(bytes);
    out.resize(CleanUtf8InPlace(out.data(), out.size()));
    return out;
}

}  // namespace curatrix
