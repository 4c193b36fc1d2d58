#include "engine/version_text.h"

#include <algorithm>
#include <string>

#include "platform/text.h"

namespace curatrix {

namespace {

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

template <typename Text>
int Compare(const Text& a, const Text& b) {
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

int CompareVersionText(std::string_view a, std::string_view b) {
    // Versions are nearly always ASCII, where bytes and code units are the same thing.
    if (IsAscii(a) && IsAscii(b)) {
        return Compare(a, b);
    }
    return Compare(Utf8ToUtf16(a), Utf8ToUtf16(b));
}

}  // namespace curatrix
