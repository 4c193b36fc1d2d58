#pragma once

#include <cstdint>

#include "engine/gallery_collection.h"
#include "ui/check_tree.h"

namespace curatrix {

// A category box bound to a catalogue collection: its check mark is the collection's action.
class CCategoryCheckNode : public CCheckTreeNode {
  public:
    using CCheckTreeNode::CCheckTreeNode;

    // A disabled box changes nothing at all. Otherwise the check mark is set and, with a
    // collection bound, unticked means remove it (or leave it when not installed), ticked means
    // install it (or leave it when installed); indeterminate leaves the action alone.
    void SetCheck(CheckState state) override;

    CGalleryCollection* collection() const { return collection_; }
    void Bind(CGalleryCollection* collection) { collection_ = collection; }

  private:
    CGalleryCollection* collection_ = nullptr;
};

// Byte sizes and object counts, held at the largest value rather than wrapping around.
struct CategoryTotal {
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    void Add(const CGalleryCollection& collection);
};

struct CategoryTotals {
    CategoryTotal installed;
    CategoryTotal toAdd;
    CategoryTotal toRemove;
};

// Told when the totals of the category tree changed.
class ITotalsListener {
  public:
    virtual ~ITotalsListener() = default;
    virtual void OnTotalsChanged() = 0;
};

// "All Galleries" over the ten subject categories, with the totals of what is installed and
// of what the ticks would add and remove.
class CCategoryCheckTree : public CCheckTree {
  public:
    // The flags are the main window's: add-only keeps installed categories ticked, removal-only
    // keeps categories that are not installed unticked.
    CCategoryCheckTree(ITotalsListener* listener, bool add_only, bool removal_only)
        : listener_(listener), addOnly_(add_only), removalOnly_(removal_only) {}

    // The root box and, under it, the category boxes in their order on the page.
    void Init() override;

    CCategoryCheckNode* FindCategory(int id) const;

    // Ties a category box to a collection after a read: shows and enables the box, counts
    // the collection as installed when it is, ticks the box when it is installed or marked for
    // installation (writing the action as a click would), updates "All Galleries", and
    // disables the box when the mode forbids changing it.
    void Bind(CCategoryCheckNode& node, CGalleryCollection& collection);
    // Forgets every collection (the engine object that holds them is about to go) and sets
    // all totals to 0.
    void Unbind();

    const CategoryTotals& totals() const { return totals_; }
    void ClearInstalledTotal() { totals_.installed = {}; }

  protected:
    // Follows the click through the tree, then recomputes what would be added and removed.
    void OnChanged(CCheckTreeNode& node) override;

  private:
    void RecomputeChanges();

    ITotalsListener* listener_;
    bool addOnly_;
    bool removalOnly_;
    CategoryTotals totals_;
};

}  // namespace curatrix
