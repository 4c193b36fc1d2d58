#include "tests/support/manifest_test_util.h"

namespace curatrix::test {

namespace {

void DumpItem(const ManifestItem& item, int depth, std::string& out) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    out += indent + "item " + DumpLom(item.metadata) + "\n";
    for (const ManifestItem* child : item.children) {
        if (child->parent != &item || child->organization != item.organization) {
            out += indent + "  (badly linked child)\n";
        }
        DumpItem(*child, depth + 1, out);
    }
    for (const ManifestResource* resource : item.resources) {
        if (resource->item != &item) {
            out += indent + "  (badly linked resource)\n";
        }
        out += indent + "  resource href=" + resource->href + " " + DumpLom(resource->metadata) +
               "\n";
    }
}

}  // namespace

std::string DumpStrings(const LanguageStrings& strings) {
    std::string out = "[";
    for (const auto& entry : strings) {
        if (out.size() > 1) {
            out += "|";
        }
        out += entry.language + ":" + entry.text;
    }
    return out + "]";
}

std::string DumpLom(const LomRecord& record) {
    return "{id=" + record.identifier + " v=" + record.version + " sort=" + record.sortOverride +
           " fmt=" + record.format + " t=" + DumpStrings(record.titles) +
           " k=" + DumpStrings(record.keywords) + " c=" + std::to_string(record.creationTime) +
           " o=" + record.originalId + " show=" + record.showInLanguages +
           " hide=" + record.hideInLanguages + "}";
}

std::string DumpManifest(const ManifestDocument& document) {
    std::string out = "document sv=" + DumpStrings(document.stringVersions) + " " +
                      DumpLom(document.metadata) + "\n";
    for (const ManifestOrganization* organization : document.organizations) {
        out += std::string("organization ro=") + (organization->readOnly ? "1 " : "0 ") +
               DumpLom(organization->metadata) + "\n";
        for (const ManifestItem* item : organization->items) {
            if (item->parent != nullptr || item->organization != organization) {
                out += "  (badly linked item)\n";
            }
            DumpItem(*item, 1, out);
        }
    }
    return out;
}

}  // namespace curatrix::test
