/*
 * Links each category box's check mark to its catalogue collection's action and keeps totals for
 * what is installed, to add and to remove. Init builds the root and the ten category boxes. After
 * a read, Bind attaches each box to its collection and counts installed content. Before the
 * engine's collections go away, Unbind detaches them all. Every click goes through OnChanged,
 * which recounts the to-add and to-remove totals from the actions and tells the listener.
 */
#include "ui/category_check_tree.h"

#include <limits>

#include "ui/category_boxes.h"

namespace curatrix {

namespace {

// If b does not fit in the room left above a, the result stays at the maximum; e.g. a = max − 1
// and b = 5 gives max.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - a;
    return b > room ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

void CategoryTotal::Add(const CGalleryCollection& collection) {
    size = SaturatingAdd(size, collection.diskSize());
    count = SaturatingAdd(count, static_cast<std::uint64_t>(collection.fileCount()));
}

void CCategoryCheckNode::SetCheck(CheckState state) {
    // Returning before the base call keeps a disabled box's mark and its collection's action
    // unchanged.
    if (!IsEnabled()) {
        return;
    }
    CCheckTreeNode::SetCheck(state);
    if (collection_ == nullptr) {
        return;
    }
    const bool installed = collection_->anyInstalled();
    switch (state) {
        // Unticking removes the collection if it is installed, and otherwise clears any Install
        // mark.
        case CheckState::Unticked:
            collection_->SetAction(installed ? CollectionAction::Remove : CollectionAction::None);
            break;
        case CheckState::Ticked:
            collection_->SetAction(installed ? CollectionAction::None : CollectionAction::Install);
            break;
        // A partial state says nothing about the collection, so the action stays as it is.
        case CheckState::Indeterminate:
            break;
    }
}

void CCategoryCheckTree::Init() {
    // The root is added first so the category boxes can be attached under it.
    const CCheckTreeNode& root =
        Add(std::make_unique<CCategoryCheckNode>(kAllCategoriesBoxId, true), nullptr);
    for (const int id : CategoryTreeOrder()) {
        Add(std::make_unique<CCategoryCheckNode>(id, false), &root);
    }
}

CCategoryCheckNode* CCategoryCheckTree::FindCategory(int id) const {
    // The cast holds because Init adds only CCategoryCheckNode objects. The root has no
    // collection, so it is not returned.
    return id == kAllCategoriesBoxId ? nullptr : static_cast<CCategoryCheckNode*>(Find(id));
}

void CCategoryCheckTree::Bind(CCategoryCheckNode& node, CGalleryCollection& collection) {
    const bool installed = collection.anyInstalled();
    if (installed) {
        // Installed totals are only added to here; Unbind or ClearInstalledTotal resets them
        // before the next round of binds.
        totals_.installed.Add(collection);
    }
    node.Show(true);
    // The box is enabled before SetCheck, because SetCheck ignores disabled boxes.
    node.Enable(true);
    node.Bind(&collection);
    const CheckState state = collection.action() == CollectionAction::Install || installed
                                 ? CheckState::Ticked
                                 : CheckState::Unticked;
    node.SetOwn(state);
    // Writing the state through SetCheck sets the action: a ticked, uninstalled collection keeps
    // Install, and a ticked, installed one gets None.
    node.SetCheck(state);
    PropagateUp(node.parent());
    // Disabling comes last, so the box keeps the state just set but rejects later clicks.
    if ((addOnly_ && installed) || (removalOnly_ && !installed)) {
        node.Enable(false);
    }
}

void CCategoryCheckTree::Unbind() {
    for (CCheckTreeNode* node : nodes()) {
        static_cast<CCategoryCheckNode*>(node)->Bind(nullptr);
    }
    // The to-add and to-remove totals are cleared too, not just the installed one.
    totals_ = {};
}

void CCategoryCheckTree::OnChanged(CCheckTreeNode& node) {
    // The base call runs first so every box affected by the click has already written its action
    // before the recount.
    CCheckTree::OnChanged(node);
    RecomputeChanges();
    if (listener_ != nullptr) {
        listener_->OnTotalsChanged();
    }
}

void CCategoryCheckTree::RecomputeChanges() {
    // Recounted from scratch over every bound collection rather than adjusted, so repeated clicks
    // never count a collection twice.
    totals_.toAdd = {};
    totals_.toRemove = {};
    for (CCheckTreeNode* node : nodes()) {
        const CGalleryCollection* collection = static_cast<CCategoryCheckNode*>(node)->collection();
        if (collection == nullptr) {
            continue;
        }
        if (collection->action() == CollectionAction::Install) {
            totals_.toAdd.Add(*collection);
        } else if (collection->action() == CollectionAction::Remove) {
            totals_.toRemove.Add(*collection);
        }
    }
}

}  // namespace curatrix
