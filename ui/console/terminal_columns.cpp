#include "ui/console/terminal_columns.h"

#include <algorithm>
#include <iterator>

namespace curatrix {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Characters that take no column of their own: combining marks of the scripts the program is
// translated into (Latin accents, Arabic vowel signs and the like) and format characters.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x061C, 0x061C},
    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8},
    {0x06EA, 0x06ED}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2069}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};

// East Asian wide and full-width characters.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <std::size_t N>
bool InRanges(const Range (&ranges)[N], char32_t c) {
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// The code point at `at` and the number of bytes it takes; a malformed sequence is one byte
// that stands for itself.
char32_t Decode(std::string_view text, std::size_t at, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) {
        length = 1;
        return lead;
    }
    char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            length = 1;
            return lead;
        }
        c = (c << 6) | (next & 0x3F);
    }
    return c;
}

std::size_t ColumnsOf(char32_t c) {
    if (InRanges(kZeroWidth, c)) {
        return 0;
    }
    return InRanges(kWide, c) ? 2 : 1;
}

}  // namespace

std::size_t TerminalColumns(std::string_view utf8) {
    std::size_t columns = 0;
    for (std::size_t at = 0, length = 0; at < utf8.size(); at += length) {
        columns += ColumnsOf(Decode(utf8, at, length));
    }
    return columns;
}

std::string TruncateToColumns(std::string_view utf8, std::size_t columns) {
    std::size_t used = 0;
    std::size_t at = 0;
    for (std::size_t length = 0; at < utf8.size(); at += length) {
        const std::size_t width = ColumnsOf(Decode(utf8, at, length));
        // A combining mark stays with the letter before it, which was kept.
        if (width > 0 && used + width > columns) {
            break;
        }
        used += width;
    }
    return std::string(utf8.substr(0, at));
}

}  // namespace curatrix
