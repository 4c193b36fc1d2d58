#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "formats/manifest_document.h"

namespace curatrix::test {

// The whole model as indented text, one node per line with every field, so that two
// models compare with a readable difference.
std::string DumpManifest(const ManifestDocument& document);
std::string DumpLom(const LomRecord& record);
std::string DumpStrings(const LanguageStrings& strings);

// A small content package on disk: a folder with "imsmanifest.xml" and the resource files.
struct ResourceSpec {
    std::string id;
    std::string href;
    std::string bytes;  // written to the file unless `no_file`
    bool no_file = false;
};
struct ItemSpec {
    std::string id;
    std::string title;
    std::vector<ResourceSpec> resources;
    std::vector<ItemSpec> children;
};
struct OrganizationSpec {
    std::string id;
    std::string title;
    std::vector<ItemSpec> items;
};
struct PackageSpec {
    std::string id;
    std::string version = "1.0";
    std::vector<OrganizationSpec> organizations;
};

void FillPackage(ManifestDocument& document, const PackageSpec& spec);
// Writes the package's manifest and files into the folder (created); returns the folder.
std::filesystem::path WritePackage(const std::filesystem::path& folder, const PackageSpec& spec);

// Every regular file below the folder, as "relative/path=content" lines in sorted order.
std::string SnapshotFiles(const std::filesystem::path& folder);

}  // namespace curatrix::test
