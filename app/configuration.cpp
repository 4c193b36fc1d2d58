/*
 * Reads configuration.xml into a CConfiguration. Load reads the bytes itself, parses them with
 * tinyxml2, takes the Gallery element's GUID, default source, category base URI and TrustedKey
 * elements, and then files each usable Category into entries_. Two indexes point into entries_ by
 * position: by_short_id_ by short id and by_order_ by OrderString. FindByShortId and
 * InDisplayOrder hand out pointers into entries_, which stay valid until Load runs again or the
 * object is reassigned. A refused file ends with the object reset to a default-constructed one, so
 * no partial gallery or category list survives.
 */
#include "app/configuration.h"

#include <tinyxml2.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "formats/xml_element_text.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/ed25519.h"
#include "platform/file_util.h"
#include "platform/text.h"

namespace curatrix {

namespace {

// 8-4-4-4-12 hexadecimal digits, in braces or without. The GUIDs end up in the names of
// settings keys and are compared as text, so nothing else may pass for one.
bool IsGuidText(std::string_view text) {
    // Braces count only as a pair. A leading '{' without a trailing '}' fails. A lone trailing '}'
    // stays in the text, where the length or digit check rejects it; "{}" is cut to an empty text
    // and fails on length.
    if (!text.empty() && text.front() == '{') {
        if (text.back() != '}') {
            return false;
        }
        text = text.substr(1, text.size() - 2);
    }
    // Each 'x' stands for one hexadecimal digit and each '-' for itself, so one pass checks both
    // the length (36) and the dashes at positions 8, 13, 18 and 23. Digits of either case pass.
    constexpr std::string_view kShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (text.size() != kShape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast to unsigned char keeps isxdigit defined for bytes above 127.
        const bool hex = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kShape[i] == '-' ? text[i] != '-' : !hex) {
            return false;
        }
    }
    return true;
}

// Wraps the escaped text in double quotes, so that an empty or blank value is still visible in an
// error message.
std::string Quoted(std::string_view text) {
    std::string quoted(1, '"');
    quoted += EscapeControlCharacters(text);
    quoted += '"';
    return quoted;
}

}  // namespace

// The object is reset first, so a second Load starts from defaults, including the default category
// base URI. Every failure returns through fail, which writes the reason only when error is given.
bool CConfiguration::Load(const std::filesystem::path& path, std::string* error) {
    auto fail = [&](std::string reason) {
        if (error != nullptr) {
            *error = std::move(reason);
        }
        return false;
    };
    *this = CConfiguration();
    // Read here rather than by the XML parser, which takes every failure to open a file for
    // a missing one.
    std::string bytes;
    // Only ENOENT gets the translated "file not found". Any other errno is shown as strerror words
    // it, after the path.
    if (const int read_error = ReadWholeFile(path, bytes); read_error != 0) {
        return fail(path.string() + ": " +
                    (read_error == ENOENT ? GetString("file not found")
                                          : std::string(std::strerror(read_error))));
    }
    tinyxml2::XMLDocument document;
    if (document.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) {
        return fail(path.string() + ": " + document.ErrorStr());
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    // Gallery is looked for only as a direct child of the root, whatever the root is named. A
    // document without a root fails the same way.
    const tinyxml2::XMLElement* gallery =
        root != nullptr ? root->FirstChildElement("Gallery") : nullptr;
    if (gallery == nullptr) {
        return fail(path.string() + ": " + GetString("the root element has no Gallery element"));
    }

    // The GUID is stored as written, braces included, since it is compared as text.
    const std::string gallery_guid = AttributeOf(*gallery, "GUID");
    if (!IsGuidText(gallery_guid)) {
        return fail(path.string() + ": " +
                    FormatText(GetString("Gallery element: the GUID %s is not a GUID "
                                         "(8-4-4-4-12 hexadecimal digits, braces optional)"),
                               {Quoted(gallery_guid)}));
    }
    galleryGuid_ = gallery_guid;
    defaultSource_ = AttributeOf(*gallery, "DefaultSource");
    // An empty CategoryBaseURI keeps the member's default. This must happen before the Category
    // loop, because IsCategoryUri checks each category against it.
    if (std::string base = AttributeOf(*gallery, "CategoryBaseURI"); !base.empty()) {
        categoryBaseUri_ = std::move(base);
    }
    // Keys are appended in file order. One bad key refuses the whole file instead of being
    // skipped, unlike an incomplete Category.
    for (const auto* key = gallery->FirstChildElement("TrustedKey"); key != nullptr;
         key = key->NextSiblingElement("TrustedKey")) {
        const char* text = key->GetText();
        // The decoder is given the expected size, kEd25519PublicKeySize, so checking the length
        // lies with it. An element without text is decoded from an empty string.
        std::optional<std::string> raw =
            DecodeBase64Line(text != nullptr ? text : "", kEd25519PublicKeySize);
        if (!raw) {
            *this = CConfiguration();
            return fail(path.string() + ": " +
                        FormatText(GetString("TrustedKey element %s: not one line of base64 of "
                                             "a 32-byte Ed25519 public key"),
                                   {Quoted(text != nullptr ? text : "")}));
        }
        trustedKeys_.push_back(std::move(*raw));
    }
    for (const auto* category = gallery->FirstChildElement("Category"); category != nullptr;
         category = category->NextSiblingElement("Category")) {
        CCategoryEntry entry{AttributeOf(*category, "ShortID"),
                             AttributeOf(*category, "OrderString"), AttributeOf(*category, "GUID")};
        // An entry that lacks any of the three attributes is dropped before its GUID is checked,
        // so an incomplete entry never refuses the file.
        if (entry.shortId.empty() || entry.orderString.empty() || entry.guid.empty()) {
            continue;
        }
        // A category names its catalogue collection either way; the pages find collections
        // by their category identifier.
        if (!IsGuidText(entry.guid) && !IsCategoryUri(entry.guid, categoryBaseUri_)) {
            // The base is copied out before the reset, because the reset puts back the default
            // base URI, and the message must show the one the file gave.
            const std::string base = categoryBaseUri_;
            *this = CConfiguration();
            return fail(path.string() + ": " +
                        FormatText(GetString("Category element %s: the GUID %s is not a GUID "
                                             "(8-4-4-4-12 hexadecimal digits, braces optional) "
                                             "nor an address below the category base URI %s"),
                                   {Quoted(entry.shortId), Quoted(entry.guid), Quoted(base)}));
        }
        // Duplicates are checked only after validation, so a repeated short id with a bad GUID
        // still refuses the file.
        if (by_short_id_.count(entry.shortId) != 0) {
            continue;  // the first entry with a short id wins
        }
        // The index is taken before push_back, so it is the new entry's position. The maps store
        // indexes rather than pointers because entries_ may reallocate as it grows.
        const std::size_t index = entries_.size();
        by_short_id_.emplace(entry.shortId, index);
        // Two entries with the same OrderString are both kept here, in the order they were added.
        by_order_.emplace(entry.orderString, index);
        entries_.push_back(std::move(entry));
    }
    return true;
}

const CCategoryEntry* CConfiguration::FindByShortId(std::string_view short_id) const {
    const auto it = by_short_id_.find(short_id);
    // A null result means an unknown id. The transparent comparator lets the string_view be looked
    // up without building a std::string.
    return it != by_short_id_.end() ? &entries_[it->second] : nullptr;
}

// Follows by_order_'s key order, which compares byte by byte, so "10" comes before "9". Every
// entry appears once, because each is indexed in both maps.
std::vector<const CCategoryEntry*> CConfiguration::InDisplayOrder() const {
    std::vector<const CCategoryEntry*> ordered;
    ordered.reserve(entries_.size());
    for (const auto& [order, index] : by_order_) {
        ordered.push_back(&entries_[index]);
    }
    return ordered;
}

}  // namespace curatrix
