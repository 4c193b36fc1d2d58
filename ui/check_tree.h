#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace curatrix {

// The check mark of a box. The numbers are the ones a three-state box reports.
enum class CheckState : int {
    Unticked = 0,
    Ticked = 1,
    Indeterminate = 2,
};

class CCheckTreeNode;

// Told whenever a box's check mark, text, enabled or visible state changes, so that a widget
// can mirror it. A widget must never change its own check mark: it hands the click to
// CCheckTree::OnClick and shows what the node then displays.
class ICheckBoxListener {
  public:
    virtual ~ICheckBoxListener() = default;
    virtual void OnBoxChanged(const CCheckTreeNode& node) = 0;
};

// One box of a check tree, with the three states the tree needs to give a box back what the
// user chose after its parent imposed something else on it:
// - imposed: the state the parent last pushed down (meaningful while `imposed()` is set);
// - own: the state the box got when it was last clicked or set up;
// - displayed: the check mark the box shows.
// The box itself (text, enabled, visible, check mark) is kept here, free of any toolkit.
class CCheckTreeNode {
  public:
    CCheckTreeNode(int id, bool three_state) : id_(id), threeState_(three_state) {}
    virtual ~CCheckTreeNode() = default;
    CCheckTreeNode(const CCheckTreeNode&) = delete;
    CCheckTreeNode& operator=(const CCheckTreeNode&) = delete;

    [[nodiscard]] int id() const { return id_; }
    [[nodiscard]] bool IsThreeState() const { return threeState_; }

    const std::string& text() const { return text_; }
    void SetText(std::string text);
    [[nodiscard]] bool IsEnabled() const { return enabled_; }
    void Enable(bool enabled);
    // A hidden box takes no part in its parent's state and has nothing imposed on it.
    [[nodiscard]] bool IsVisible() const { return visible_; }
    void Show(bool visible);

    // Sets the displayed state (the check mark).
    virtual void SetCheck(CheckState state);

    CheckState displayed() const { return displayed_; }
    CheckState own() const { return own_; }
    void SetOwn(CheckState state) { own_ = state; }
    [[nodiscard]] bool imposed() const { return imposed_; }
    CheckState imposedState() const { return imposedState_; }

    CCheckTreeNode* parent() const { return parent_; }
    const std::vector<CCheckTreeNode*>& children() const { return children_; }

  private:
    friend class CCheckTree;
    void Changed();

    CheckState imposedState_ = CheckState::Unticked;
    CheckState own_ = CheckState::Unticked;
    CheckState displayed_ = CheckState::Unticked;
    bool imposed_ = false;
    CCheckTreeNode* parent_ = nullptr;
    std::vector<CCheckTreeNode*> children_;
    int id_;
    bool threeState_;
    std::string text_;
    bool enabled_ = true;
    bool visible_ = true;
    ICheckBoxListener* listener_ = nullptr;
};

// A tree of boxes where a parent shows whether all, none or some of its children are ticked,
// and ticking or unticking a parent ticks or unticks its children. Moving a three-state
// parent to indeterminate gives every child back its own state.
class CCheckTree {
  public:
    virtual ~CCheckTree() = default;

    // Builds the nodes.
    virtual void Init() = 0;

    // A click on the box with this id: a two-state box toggles; a three-state box cycles
    // unticked -> ticked -> indeterminate -> unticked. Unknown ids and disabled or hidden boxes
    // are ignored.
    void OnClick(int id);

    CCheckTreeNode* Find(int id) const;
    // Nodes in the order they were added (parents before their children).
    const std::vector<CCheckTreeNode*>& nodes() const { return order_; }

    // Where box changes are reported; may be null.
    void SetBoxListener(ICheckBoxListener* listener);

    // From the node up to the root, each node shows the summary of its visible children.
    void PropagateUp(CCheckTreeNode* node);

  protected:
    // Takes the node; `parent` is null for a root, else a node added before.
    CCheckTreeNode& Add(std::unique_ptr<CCheckTreeNode> node, const CCheckTreeNode* parent);

    // After a click: the ancestors follow the node, then the node's descendants follow it.
    virtual void OnChanged(CCheckTreeNode& node);

    // Each child follows the node: ticked or unticked is imposed, indeterminate gives the
    // child back its own state; then the same below each child.
    void PropagateDown(CCheckTreeNode& node);

  private:
    std::map<int, std::unique_ptr<CCheckTreeNode>> nodes_;
    std::vector<CCheckTreeNode*> order_;
    ICheckBoxListener* listener_ = nullptr;
};

}  // namespace curatrix
