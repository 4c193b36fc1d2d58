#include "app/configuration.h"

#include <tinyxml2.h>

#include "i18n/resource_manager.h"

namespace curatrix {

namespace {

std::string Attribute(const tinyxml2::XMLElement* element, const char* name) {
    const char* value = element->Attribute(name);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

bool CConfiguration::Load(const std::filesystem::path& path, std::string* error) {
    auto fail = [&](std::string reason) {
        if (error != nullptr) {
            *error = std::move(reason);
        }
        return false;
    };
    tinyxml2::XMLDocument document;
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        std::string reason = document.ErrorID() == tinyxml2::XML_ERROR_FILE_NOT_FOUND
                                 ? GetString("file not found")
                                 : document.ErrorStr();
        return fail(path.string() + ": " + reason);
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    const tinyxml2::XMLElement* gallery =
        root != nullptr ? root->FirstChildElement("Gallery") : nullptr;
    if (gallery == nullptr) {
        return fail(path.string() + ": " + GetString("the root element has no Gallery element"));
    }

    entries_.clear();
    by_short_id_.clear();
    by_order_.clear();
    galleryGuid_ = Attribute(gallery, "GUID");
    defaultSource_ = Attribute(gallery, "DefaultSource");
    for (const auto* category = gallery->FirstChildElement("Category"); category != nullptr;
         category = category->NextSiblingElement("Category")) {
        CCategoryEntry entry{Attribute(category, "ShortID"), Attribute(category, "OrderString"),
                             Attribute(category, "GUID")};
        if (entry.shortId.empty() || entry.orderString.empty() || entry.guid.empty()) {
            continue;
        }
        if (by_short_id_.count(entry.shortId) != 0) {
            continue;  // the first entry with a short id wins
        }
        const std::size_t index = entries_.size();
        by_short_id_.emplace(entry.shortId, index);
        by_order_.emplace(entry.orderString, index);
        entries_.push_back(std::move(entry));
    }
    return true;
}

const CCategoryEntry* CConfiguration::FindByShortId(std::string_view short_id) const {
    const auto it = by_short_id_.find(short_id);
    return it != by_short_id_.end() ? &entries_[it->second] : nullptr;
}

std::vector<const CCategoryEntry*> CConfiguration::InDisplayOrder() const {
    std::vector<const CCategoryEntry*> ordered;
    ordered.reserve(entries_.size());
    for (const auto& [order, index] : by_order_) {
        ordered.push_back(&entries_[index]);
    }
    return ordered;
}

}  // namespace curatrix
