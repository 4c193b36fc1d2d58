/*
 * Turns the manifest model into indented text for comparison, builds a model from nested spec
 * structs, and writes such a package to disk. The dump walks organizations, then items depth
 * first, then each item's resources, and it checks the parent, organization and item back-links on
 * the way. WritePackage saves the manifest through FillPackage and writes resource files only once
 * the save succeeds. SnapshotFiles gives a folder's files as sorted lines, so two trees compare as
 * strings.
 */
#include "tests/support/manifest_test_util.h"

#include <set>

#include "formats/manifest_writer.h"
#include "tests/support/test_support.h"

namespace curatrix::test {

namespace {

void DumpItem(const ManifestItem& item, int depth, std::string& out) {
    // Each level indents by two more spaces; a child at depth 2 starts with four.
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    out += indent + "item " + DumpLom(item.metadata) + "\n";
    for (const ManifestItem* child : item.children) {
        // A child must point back to this item and share its organization, and a resource must
        // point back to this item. A mismatch adds a marker line instead of failing, so it shows
        // in the diff.
        if (child->parent != &item || child->organization != item.organization) {
            out += indent + "  (badly linked child)\n";
        }
        DumpItem(*child, depth + 1, out);
    }
    for (const ManifestResource* resource : item.resources) {
        if (resource->item != &item) {
            out += indent + "  (badly linked resource)\n";
        }
        out +=
            indent + "  resource href=" + resource->href + " " + DumpLom(resource->metadata) + "\n";
    }
}

}  // namespace

std::string DumpStrings(const LanguageStrings& strings) {
    std::string out = "[";
    for (const auto& entry : strings) {
        // A size above 1 means an entry already followed "[", so entries en:A and fr:B give
        // "[en:A|fr:B]" and an empty list gives "[]".
        if (out.size() > 1) {
            out += "|";
        }
        out += entry.language + ":" + entry.text;
    }
    return out + "]";
}

std::string DumpLom(const LomRecord& record) {
    // Fields appear in a fixed order with short labels, so two records dump equally only when
    // every listed field matches.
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
            // A top-level item must have no parent and must point to the organization that lists
            // it.
            if (item->parent != nullptr || item->organization != organization) {
                out += "  (badly linked item)\n";
            }
            DumpItem(*item, 1, out);
        }
    }
    return out;
}

namespace {

void FillItem(ManifestItem& item, const ItemSpec& spec) {
    item.metadata.identifier = spec.id;
    // An empty title adds no string, so the dump shows "t=[]".
    if (!spec.title.empty()) {
        item.metadata.titles.Add("en", spec.title);
    }
    for (const ItemSpec& child : spec.children) {
        // Children are created before resources, in spec order.
        FillItem(*item.NewChild(), child);
    }
    for (const ResourceSpec& resource_spec : spec.resources) {
        ManifestResource* resource = item.NewResource();
        resource->metadata.identifier = resource_spec.id;
        // Each resource gets its own id as its English title.
        resource->metadata.titles.Add("en", resource_spec.id);
        resource->href = resource_spec.href;
    }
}

void WriteItemFiles(const fs::path& folder, const ItemSpec& spec) {
    for (const ItemSpec& child : spec.children) {
        WriteItemFiles(folder, child);
    }
    for (const ResourceSpec& resource : spec.resources) {
        // no_file leaves a resource listed in the manifest with no file on disk.
        if (!resource.no_file) {
            fs::create_directories((folder / resource.href).parent_path());
            WriteFile(folder / resource.href, resource.bytes);
        }
    }
}

}  // namespace

void FillPackage(ManifestDocument& document, const PackageSpec& spec) {
    document.metadata.identifier = spec.id;
    document.metadata.version = spec.version;
    for (const OrganizationSpec& organization_spec : spec.organizations) {
        ManifestOrganization* organization = document.NewOrganization();
        organization->metadata.identifier = organization_spec.id;
        if (!organization_spec.title.empty()) {
            organization->metadata.titles.Add("en", organization_spec.title);
        }
        for (const ItemSpec& item : organization_spec.items) {
            FillItem(*organization->NewItem(), item);
        }
    }
}

fs::path WritePackage(const fs::path& folder, const PackageSpec& spec) {
    fs::create_directories(folder);
    ManifestDocument document;
    FillPackage(document, spec);
    if (SaveManifest(document, folder / "imsmanifest.xml") != 0) {
        // On a failed save the empty path is returned and no resource files are written.
        return {};
    }
    for (const OrganizationSpec& organization : spec.organizations) {
        for (const ItemSpec& item : organization.items) {
            WriteItemFiles(folder, item);
        }
    }
    return folder;
}

std::string SnapshotFiles(const fs::path& folder) {
    std::set<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Only regular files are listed, so empty folders leave no line. The set sorts the lines
        // whatever order the walk takes, and generic_string always separates with "/".
        if (entry.is_regular_file()) {
            lines.insert(entry.path().lexically_relative(folder).generic_string() + "=" +
                         ReadFile(entry.path()));
        }
    }
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

}  // namespace curatrix::test
