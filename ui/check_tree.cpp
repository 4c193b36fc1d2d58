/*
 * Keeps a tree of check boxes consistent after clicks and reports every change to an optional
 * listener. CCheckTree owns the nodes by id and gives each one its listener. OnClick picks the
 * clicked box's next state, then OnChanged recomputes the ancestors from their visible children
 * and pushes the box's state down its visible subtree. Each node setter reports through Changed,
 * so every SetCheck reports at once, while SetOwn reports nothing.
 */
#include "ui/check_tree.h"

namespace curatrix {

// The listener stays null until the tree sets one, and changes made before then are not reported.
void CCheckTreeNode::Changed() {
    if (listener_ != nullptr) {
        listener_->OnBoxChanged(*this);
    }
}

void CCheckTreeNode::SetText(std::string text) {
    text_ = std::move(text);
    Changed();
}

void CCheckTreeNode::Enable(bool enabled) {
    enabled_ = enabled;
    Changed();
}

void CCheckTreeNode::Show(bool visible) {
    visible_ = visible;
    Changed();
}

void CCheckTreeNode::SetCheck(CheckState state) {
    displayed_ = state;
    Changed();
}

CCheckTreeNode& CCheckTree::Add(std::unique_ptr<CCheckTreeNode> node,
                                const CCheckTreeNode* parent) {
    // The reference is taken before the unique_ptr moves into the map, and it stays valid because
    // the map owns the node from then on.
    CCheckTreeNode& added = *node;
    added.listener_ = listener_;
    if (parent != nullptr) {
        // The parent is looked up by id, so it must already have been added to this tree.
        CCheckTreeNode* owner = Find(parent->id());
        added.parent_ = owner;
        owner->children_.push_back(&added);
    }
    order_.push_back(&added);
    nodes_[added.id()] = std::move(node);
    return added;
}

CCheckTreeNode* CCheckTree::Find(int id) const {
    const auto it = nodes_.find(id);
    return it != nodes_.end() ? it->second.get() : nullptr;
}

void CCheckTree::SetBoxListener(ICheckBoxListener* listener) {
    listener_ = listener;
    for (CCheckTreeNode* node : order_) {
        node->listener_ = listener;
    }
}

void CCheckTree::OnClick(int id) {
    CCheckTreeNode* node = Find(id);
    // A box the user cannot reach keeps its state, and its own state too.
    if (node == nullptr || !node->IsEnabled() || !node->IsVisible()) {
        return;
    }
    // A three-state Ticked box goes to Indeterminate and a two-state one to Unticked. Own is set
    // as well, so a parent that later turns indeterminate gives this state back.
    CheckState next = CheckState::Unticked;
    switch (node->displayed()) {
        case CheckState::Unticked:
            next = CheckState::Ticked;
            break;
        case CheckState::Ticked:
            next = node->IsThreeState() ? CheckState::Indeterminate : CheckState::Unticked;
            break;
        case CheckState::Indeterminate:
            next = CheckState::Unticked;
            break;
    }
    node->SetCheck(next);
    node->SetOwn(next);
    OnChanged(*node);
}

void CCheckTree::OnChanged(CCheckTreeNode& node) {
    // Starting at the parent lets the clicked node keep the state just chosen instead of a summary
    // of its own children.
    PropagateUp(node.parent());
    PropagateDown(node);
}

namespace {

// What a parent shows for its visible children: indeterminate when the first shows
// indeterminate or they disagree about being ticked, else what the first shows.
CheckState Summary(const std::vector<CCheckTreeNode*>& children) {
    const CCheckTreeNode* first = nullptr;
    bool mixed = false;
    for (const CCheckTreeNode* child : children) {
        if (!child->IsVisible()) {
            continue;
        }
        if (first == nullptr) {
            first = child;
        } else if ((child->displayed() == CheckState::Ticked) !=
                   (first->displayed() == CheckState::Ticked)) {
            mixed = true;
        }
    }
    // A parent with no visible children, or with no children at all, summarises as Unticked.
    if (first == nullptr) {
        return CheckState::Unticked;
    }
    // Only the first visible child's Indeterminate counts. [Unticked, Indeterminate] gives
    // Unticked, while [Indeterminate, Unticked] gives Indeterminate.
    if (first->displayed() == CheckState::Indeterminate || mixed) {
        return CheckState::Indeterminate;
    }
    return first->displayed() == CheckState::Ticked ? CheckState::Ticked : CheckState::Unticked;
}

}  // namespace

void CCheckTree::PropagateUp(CCheckTreeNode* node) {
    for (; node != nullptr; node = node->parent()) {
        const CheckState summary = Summary(node->children());
        // Own is overwritten too, so the summary becomes the state this node gets back later.
        node->SetOwn(summary);
        node->SetCheck(summary);
    }
}

void CCheckTree::PropagateDown(CCheckTreeNode& node) {
    for (CCheckTreeNode* child : node.children()) {
        // A hidden child is skipped together with its whole subtree.
        if (!child->IsVisible()) {
            continue;
        }
        if (node.displayed() == CheckState::Indeterminate) {
            // A child with nothing imposed keeps what it shows. An imposed child goes back to its
            // own state.
            if (child->imposed_) {
                child->imposed_ = false;
                child->SetCheck(child->own());
            }
        } else {
            child->imposed_ = true;
            child->imposedState_ = node.displayed();
            child->SetCheck(node.displayed());
        }
        // The recursion uses the child's new mark, so grandchildren follow the child rather than
        // this node.
        PropagateDown(*child);
    }
}

}  // namespace curatrix
