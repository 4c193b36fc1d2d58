#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "formats/language_strings.h"
#include "formats/lom_record.h"
#include "formats/manifest_node_list.h"

namespace curatrix {

// The in-memory model of a content-package manifest: a document holds organizations,
// organizations hold folder items, items hold child items and resources (content files).
// Every node owns exactly one LomRecord; every node is owned by its parent's list and refers
// to its parent without owning it. Identifiers are not part of the model: the writer makes
// new ones each time.

enum class ManifestNodeKind { Resource = 1, Item = 2, Organization = 3, Document = 4 };

class ManifestDocument;
class ManifestOrganization;
class ManifestItem;

class ManifestNode {
  public:
    explicit ManifestNode(ManifestNodeKind kind) : kind_(kind) {}
    virtual ~ManifestNode() = default;
    ManifestNode(const ManifestNode&) = delete;
    ManifestNode& operator=(const ManifestNode&) = delete;

    ManifestNodeKind kind() const { return kind_; }
    // The document this node belongs to, walking up through its parents; null when the node
    // is not attached to a document.
    ManifestDocument* Document();

    LomRecord metadata;

  private:
    ManifestNodeKind kind_;
};

class ManifestResource : public ManifestNode {
  public:
    ManifestResource() : ManifestNode(ManifestNodeKind::Resource) {}

    ManifestItem* item = nullptr;  // owner
    std::string href;              // path of the content file, relative to the package
};

class ManifestItem : public ManifestNode {
  public:
    ManifestItem() : ManifestNode(ManifestNodeKind::Item) {}

    ManifestResource* AddResource(std::unique_ptr<ManifestResource> resource);
    ManifestResource* NewResource() { return AddResource(std::make_unique<ManifestResource>()); }
    ManifestItem* AddChild(std::unique_ptr<ManifestItem> child);
    ManifestItem* NewChild() { return AddChild(std::make_unique<ManifestItem>()); }

    ManifestItem* parent = nullptr;                // none at top level
    ManifestOrganization* organization = nullptr;  // owner of the top-level ancestor
    ManifestNodeList<ManifestResource> resources;
    ManifestNodeList<ManifestItem> children;
};

class ManifestOrganization : public ManifestNode {
  public:
    ManifestOrganization() : ManifestNode(ManifestNodeKind::Organization) {}

    ManifestItem* AddItem(std::unique_ptr<ManifestItem> item);
    ManifestItem* NewItem() { return AddItem(std::make_unique<ManifestItem>()); }

    bool readOnly = false;
    ManifestDocument* document = nullptr;  // owner
    ManifestNodeList<ManifestItem> items;  // top-level items
};

class ManifestDocument : public ManifestNode {
  public:
    ManifestDocument() : ManifestNode(ManifestNodeKind::Document) {}
    // Removes the folder a package was unpacked into, if any.
    ~ManifestDocument() override;

    ManifestOrganization* AddOrganization(std::unique_ptr<ManifestOrganization> organization);
    ManifestOrganization* NewOrganization() {
        return AddOrganization(std::make_unique<ManifestOrganization>());
    }

    std::filesystem::path path;                       // read from or last saved to
    std::filesystem::file_time_type lastWriteTime{};  // of that file when it was read
    LanguageStrings stringVersions;
    ManifestNodeList<ManifestOrganization> organizations;
    bool modified = false;  // changed since it was read or saved
    // The private folder an archive package was unpacked into for reading; the package's
    // files stay there for as long as the document lives.
    std::filesystem::path unpackedFolder;
};

// Re-points an item subtree that moved under a new parent or organization.
void AttachItem(ManifestItem& item, ManifestItem* parent, ManifestOrganization* organization);

}  // namespace curatrix
