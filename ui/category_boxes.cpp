/*
 * Holds the fixed table of subject category boxes (each box id with its percent-encoded catalogue
 * path) and the top-to-bottom order of those ids under "All Galleries". It also builds and
 * recognises category identifiers made of a base URI, "/", and a path. A base with or without a
 * trailing "/" gives the same result.
 */
#include "ui/category_boxes.h"

#include <array>

namespace curatrix {

namespace {

// Ordered for the page's collection lookup, which differs from the display order in kTreeOrder.
constexpr std::array<CategoryBox, 10> kBoxes{{
    {1002, "ADMINISTRATION%20AND%20EVALUATION"},
    {1003, "ARTS"},
    {1010, "GEOGRAPHY"},
    {1011, "HISTORY"},
    {1005, "MATHEMATICS"},
    {1006, "PEOPLE%20AND%20CULTURE"},
    {1007, "SCIENCE%20AND%20TECHNOLOGY"},
    {1008, "SPECIAL%20NEEDS"},
    {1009, "SPORTS%20AND%20RECREATION"},
    {1004, "ENGLISH%20AND%20LANGUAGE%20ARTS"},
}};

constexpr std::array<int, 10> kTreeOrder{1011, 1010, 1004, 1003, 1002,
                                         1008, 1007, 1005, 1006, 1009};

// Drops one trailing "/" only: "b//" becomes "b/".
std::string_view WithoutTrailingSlash(std::string_view base_uri) {
    if (!base_uri.empty() && base_uri.back() == '/') {
        base_uri.remove_suffix(1);
    }
    return base_uri;
}

}  // namespace

std::span<const CategoryBox> CategoryBoxes() {
    return kBoxes;
}

std::span<const int> CategoryTreeOrder() {
    return kTreeOrder;
}

// For example, base "b/" or "b" with path "ARTS" both give "b/ARTS".
std::string CategoryUri(std::string_view base_uri, std::string_view path) {
    std::string uri(WithoutTrailingSlash(base_uri));
    uri += '/';
    uri += path;
    return uri;
}

bool IsCategoryUri(std::string_view text, std::string_view base_uri) {
    // An empty path gives the prefix "base/" that every identifier must start with.
    const std::string prefix = CategoryUri(base_uri, "");
    // Text equal to the prefix alone, such as "b/", is rejected because at least one character
    // must follow.
    if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix) {
        return false;
    }
    for (const char c : text.substr(prefix.size())) {
        const auto unit = static_cast<unsigned char>(c);
        // Rejects spaces, control characters and DEL in the remainder, so "b/A RTS" fails.
        if (unit <= 0x20 || unit == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace curatrix
