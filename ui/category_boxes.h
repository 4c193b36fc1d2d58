#pragma once

#include <span>
#include <string>
#include <string_view>

namespace curatrix {

// The "All Galleries" box above the category boxes.
inline constexpr int kAllCategoriesBoxId = 1000;

// The namespace of the catalogue's category identifiers when the configuration names none.
// It lies on a host reserved for examples: a publisher sets its own in configuration.xml.
inline constexpr std::string_view kDefaultCategoryBaseUri =
    "http://gallery.curatrix.invalid/categories";

// One subject category box of the Add/Remove page and the catalogue collection it stands for:
// the category base URI, "/", then `path` (percent-encoded as the catalogue writes it).
struct CategoryBox {
    int id;
    std::string_view path;
};

// Every category box, in the order the page looks its collection up.
std::span<const CategoryBox> CategoryBoxes();

// The category box ids under "All Galleries", top to bottom.
std::span<const int> CategoryTreeOrder();

// The collection identifier of a category: the base, "/", the path. A base that ends in "/"
// loses that "/" first, so either spelling of the base gives the same identifiers.
std::string CategoryUri(std::string_view base_uri, std::string_view path);

// True when the text is a category identifier below the base: the base, "/", then at least one
// character, none of them a space or a control character.
[[nodiscard]] bool IsCategoryUri(std::string_view text, std::string_view base_uri);

}  // namespace curatrix
