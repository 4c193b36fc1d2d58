#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/category_boxes.h"

namespace curatrix {

struct CCategoryEntry {
    std::string shortId;
    std::string orderString;
    std::string guid;
};

// configuration.xml: the gallery this copy of the program serves, its default source and
// the subject categories, looked up by short identifier and listed by sort key.
class CConfiguration {
  public:
    // Reads the file; false (with a reason in *error when given) when it is missing, not
    // well-formed XML, its root has no Gallery element, the Gallery's GUID is not a GUID, or
    // a Category's GUID is neither a GUID nor a category identifier below the category base
    // URI, or a TrustedKey is not one line of base64 of a 32-byte key. Categories that lack a short
    // id, sort key or GUID are skipped. A refused file leaves the configuration empty.
    [[nodiscard]] bool Load(const std::filesystem::path& path, std::string* error = nullptr);

    const CCategoryEntry* FindByShortId(std::string_view short_id) const;

    // Entries in display order: ascending OrderString (plain text order), ties in file order.
    std::vector<const CCategoryEntry*> InDisplayOrder() const;

    unsigned count() const { return static_cast<unsigned>(entries_.size()); }
    const std::string& galleryGuid() const { return galleryGuid_; }
    const std::string& defaultSource() const { return defaultSource_; }
    // The namespace of the catalogue's category identifiers: the Gallery's CategoryBaseURI,
    // or the program's default when the attribute is missing or empty.
    const std::string& categoryBaseUri() const { return categoryBaseUri_; }
    // The raw 32-byte public keys of the Gallery's TrustedKey elements, in file order: one of
    // them must sign the catalogue when there are any.
    const std::vector<std::string>& trustedKeys() const { return trustedKeys_; }

  private:
    std::vector<CCategoryEntry> entries_;  // file order, one per short id
    std::map<std::string, std::size_t, std::less<>> by_short_id_;
    std::multimap<std::string, std::size_t> by_order_;  // equal keys keep insertion order
    std::string galleryGuid_;
    std::string defaultSource_;
    std::vector<std::string> trustedKeys_;
    std::string categoryBaseUri_ = std::string(kDefaultCategoryBaseUri);
};

}  // namespace curatrix
