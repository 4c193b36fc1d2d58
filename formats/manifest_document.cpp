/*
 * Keeps the upward pointers of the manifest model consistent with the lists that own the nodes.
 * Each Add method points the new node at its owner and then hands it to that owner's list.
 * AttachItem re-points a whole item subtree. Document() follows those pointers up to the root. The
 * document's destructor deletes the folder an archive package was unpacked into.
 */
#include "formats/manifest_document.h"

#include <vector>

#include "platform/file_util.h"

namespace curatrix {

ManifestDocument* ManifestNode::Document() {
    ManifestNode* node = this;
    // Each pass goes one level up: resource to item, item to parent item or (at top level) to
    // organization, organization to document; a null pointer at any level ends the walk with null.
    while (node != nullptr) {
        switch (node->kind()) {
            case ManifestNodeKind::Resource:
                node = static_cast<ManifestResource*>(node)->item;
                break;
            case ManifestNodeKind::Item: {
                auto* item = static_cast<ManifestItem*>(node);
                node = item->parent != nullptr ? static_cast<ManifestNode*>(item->parent)
                                               : static_cast<ManifestNode*>(item->organization);
                break;
            }
            case ManifestNodeKind::Organization:
                node = static_cast<ManifestOrganization*>(node)->document;
                break;
            case ManifestNodeKind::Document:
                return static_cast<ManifestDocument*>(node);
        }
    }
    return nullptr;
}

void AttachItem(ManifestItem& item, ManifestItem* parent, ManifestOrganization* organization) {
    // Iterative, so that deep folder trees cannot exhaust the stack.
    std::vector<ManifestItem*> pending{&item};
    // Only the subtree's root takes the caller's parent; every item below is pointed at the item
    // it sits under, and every item in the subtree gets the same organization.
    item.parent = parent;
    while (!pending.empty()) {
        ManifestItem* current = pending.back();
        pending.pop_back();
        current->organization = organization;
        for (ManifestResource* resource : current->resources) {
            resource->item = current;
        }
        for (ManifestItem* child : current->children) {
            child->parent = current;
            pending.push_back(child);
        }
    }
}

ManifestResource* ManifestItem::AddResource(std::unique_ptr<ManifestResource> resource) {
    resource->item = this;
    return resources.Add(std::move(resource));
}

ManifestItem* ManifestItem::AddChild(std::unique_ptr<ManifestItem> child) {
    // Called while the unique_ptr still holds the child; the child inherits this item's
    // organization, which stays null until this item is attached.
    AttachItem(*child, this, organization);
    return children.Add(std::move(child));
}

ManifestItem* ManifestOrganization::AddItem(std::unique_ptr<ManifestItem> item) {
    AttachItem(*item, nullptr, this);
    return items.Add(std::move(item));
}

ManifestDocument::~ManifestDocument() {
    if (!unpackedFolder.empty()) {
        RemoveTree(unpackedFolder);
    }
}

ManifestOrganization* ManifestDocument::AddOrganization(
    std::unique_ptr<ManifestOrganization> organization) {
    organization->document = this;
    return organizations.Add(std::move(organization));
}

}  // namespace curatrix
