/*
 * Tests the category check tree: how clicks on the root and category boxes change check marks,
 * collection actions and the totals, and what a box listener hears. Bench binds ten synthetic
 * collections to the ten boxes from a one-character-per-box layout. It then renders the marks and
 * actions as strings, so each scenario step can be compared with one expected line. The last test
 * checks how category identifiers are built from a base URI.
 */
#include "ui/category_check_tree.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ui/category_boxes.h"

namespace curatrix {
namespace {

// The ten category boxes top to bottom, as the strings below list them.
std::vector<int> BoxesTopDown() {
    // Copies the tree order into a vector, so that index k of a layout string, of collections and
    // of the returned ids all mean the same box.
    const auto order = CategoryTreeOrder();
    return {order.begin(), order.end()};
}

// A category tree over ten collections. A layout gives one character per box, top to bottom:
// 'i' installed, '.' not installed, 'm' not installed and marked for installation, '-' not in
// the catalogue (the box is hidden). Collection k has k + 1 packages and a disk size of
// (k + 1) * 1000 bytes.
class Bench : public ITotalsListener {
  public:
    // The tree reports totals changes to this Bench, which counts them in totalsChanged.
    Bench(const std::string& layout, bool add_only, bool removal_only)
        : tree(this, add_only, removal_only) {
        // Init must run before FindCategory, because the lookups below need the boxes it creates.
        tree.Init();
        const std::vector<int> ids = BoxesTopDown();
        for (std::size_t k = 0; k < ids.size(); ++k) {
            auto collection = std::make_unique<CGalleryCollection>();
            // For example, k = 2 gives 3000 bytes and, through the loop below, 3 package files.
            collection->SetDiskSize(static_cast<std::uint64_t>((k + 1) * 1000));
            for (std::size_t f = 0; f <= k; ++f) {
                CGalleryCollectionFile file;
                // Every file of a collection shares the installed flag, so a collection is wholly
                // installed or wholly not.
                file.installed = layout[k] == 'i';
                file.installedVersion = file.installed ? "1.0" : "";
                collection->AddFile(file);
            }
            // The action is set before binding, so the tree sees a collection already marked when
            // it reads the state.
            if (layout[k] == 'm') {
                collection->SetAction(CollectionAction::Install);
            }
            if (layout[k] == '-') {
                tree.FindCategory(ids[k])->Show(false);
            }
            collections.push_back(std::move(collection));
        }
        // As the page does: missing categories are hidden before any box is bound.
        for (std::size_t k = 0; k < ids.size(); ++k) {
            if (layout[k] != '-') {
                tree.Bind(*tree.FindCategory(ids[k]), *collections[k]);
            }
        }
    }

    void OnTotalsChanged() override { ++totalsChanged; }

    // "R BBBBBBBBBB": the root's check mark, a space, then each box's ('-' for hidden ones).
    std::string Display() const {
        // Reads the root's own box, which is never hidden, so it always gives a digit.
        std::string shown(1, Mark(*tree.Find(kAllCategoriesBoxId)));
        shown += ' ';
        for (const int id : BoxesTopDown()) {
            const CCheckTreeNode& node = *tree.Find(id);
            shown += node.IsVisible() ? Mark(node) : '-';
        }
        return shown;
    }

    // Each collection's action: '-' none, 'I' install, 'R' remove.
    std::string Actions() const {
        std::string actions;
        for (const auto& collection : collections) {
            switch (collection->action()) {
                case CollectionAction::Install:
                    actions += 'I';
                    break;
                case CollectionAction::Remove:
                    actions += 'R';
                    break;
                // 'U' is also possible, but no scenario below expects it.
                case CollectionAction::Update:
                    actions += 'U';
                    break;
                case CollectionAction::None:
                    actions += '-';
                    break;
            }
        }
        return actions;
    }

    static char Mark(const CCheckTreeNode& node) {
        // In the expected strings, '0' reads as unticked, '1' as ticked and '2' as indeterminate.
        return static_cast<char>('0' + static_cast<int>(node.displayed()));
    }

    CCategoryCheckTree tree;
    std::vector<std::unique_ptr<CGalleryCollection>> collections;
    int totalsChanged = 0;
};

constexpr int kRoot = kAllCategoriesBoxId;
// Top to bottom.
constexpr int kHistory = 1011, kGeography = 1010, kEnglish = 1004, kArts = 1003,
              kAdministration = 1002, kSports = 1009;

// Clicks are applied in order, then both strings are compared with the tree's state.
struct Step {
    std::vector<int> clicks;
    const char* display;
    const char* actions;
};

struct Scenario {
    const char* name;
    const char* layout;
    bool addOnly;
    bool removalOnly;
    std::vector<Step> steps;  // the first one, without clicks, is the state after binding
};

// In the first scenario, boxes 0 and 1 start ticked because they are installed, and box 3 because
// it is marked, so the root is indeterminate. Clicking English ticks box 2 and gives it 'I'. Root
// clicks then cycle: all unticked, with the installed boxes getting 'R'; all ticked, with the
// not-installed boxes getting 'I'; then indeterminate, which restores "1111000000", the state the
// user last made with single boxes.
TEST(CategoryCheckTree, ClickSequencesGiveTheseMarksAndActions) {
    const std::vector<int> all = BoxesTopDown();
    // Clicking History again inside this list unticks it, which gives "0111111110" in the second
    // scenario.
    const std::vector<int> all_but_last(all.begin(), all.end() - 1);
    const Scenario scenarios[] = {
        {"the root cycles and indeterminate gives each box back its own state",
         "ii.m......",
         false,
         false,
         {
             {{}, "2 1101000000", "---I------"},
             {{kEnglish}, "2 1111000000", "--II------"},
             {{kRoot}, "0 0000000000", "RR--------"},
             {{kRoot}, "1 1111111111", "--IIIIIIII"},
             {{kRoot}, "2 1111000000", "--II------"},
             {{kRoot}, "0 0000000000", "RR--------"},
             {{kRoot}, "1 1111111111", "--IIIIIIII"},
         }},
        {"every box ticked one by one ticks the root; some leave it indeterminate",
         "..........",
         false,
         false,
         {
             {{}, "0 0000000000", "----------"},
             {{kHistory}, "2 1000000000", "I---------"},
             {all_but_last, "2 0111111110", "-IIIIIIII-"},
             {{kHistory, kSports}, "1 1111111111", "IIIIIIIIII"},
             {all, "0 0000000000", "----------"},
         }},
        {"add-only keeps installed boxes ticked whatever the root does",
         "ii........",
         true,
         false,
         {
             {{}, "2 1100000000", "----------"},
             {{kRoot}, "0 1100000000", "----------"},
             {{kRoot}, "1 1111111111", "--IIIIIIII"},
             {{kRoot}, "2 1100000000", "----------"},
             {{kRoot, kHistory, kGeography}, "0 1100000000", "----------"},
         }},
        {"removal-only keeps boxes of what is not installed unticked",
         "ii........",
         false,
         true,
         {
             {{}, "2 1100000000", "----------"},
             {{kRoot}, "0 0000000000", "RR--------"},
             {{kRoot}, "1 1100000000", "----------"},
             {{kRoot}, "2 1100000000", "----------"},
             {{kGeography}, "2 1000000000", "-R--------"},
             {{kEnglish, kArts}, "2 1000000000", "-R--------"},
         }},
        {"boxes of categories the catalogue lacks take no part",
         "-i.-.-----",
         false,
         false,
         {
             {{}, "2 -10-0-----", "----------"},
             {{kEnglish, kAdministration}, "1 -11-1-----", "--I-I-----"},
             {{kRoot}, "2 -11-1-----", "--I-I-----"},
             {{kRoot}, "0 -00-0-----", "-R--------"},
             {{kHistory, kArts}, "0 -00-0-----", "-R--------"},
         }},
    };
    // A fresh Bench per scenario keeps one scenario's clicks from carrying into the next.
    for (const Scenario& scenario : scenarios) {
        Bench bench(scenario.layout, scenario.addOnly, scenario.removalOnly);
        for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step& step = scenario.steps[i];
            for (const int id : step.clicks) {
                bench.tree.OnClick(id);
            }
            // The message names the scenario and step, since all scenarios share these two checks.
            EXPECT_EQ(bench.Display(), step.display) << scenario.name << ", step " << i;
            EXPECT_EQ(bench.Actions(), step.actions) << scenario.name << ", step " << i;
        }
    }
}

TEST(CategoryCheckTree, ADisabledBoxChangesNothingAndIndeterminateKeepsTheAction) {
    // In add-only mode the installed History box is disabled, so setting its check directly is
    // ignored.
    Bench bench("ii........", true, false);
    CCategoryCheckNode& installed = *bench.tree.FindCategory(kHistory);
    // Disabled: nothing at all changes, not even the check mark.
    installed.SetCheck(CheckState::Unticked);
    EXPECT_EQ(installed.displayed(), CheckState::Ticked);
    EXPECT_EQ(bench.collections[0]->action(), CollectionAction::None);
    // Indeterminate leaves the action as it was.
    CCategoryCheckNode& other = *bench.tree.FindCategory(kEnglish);
    // English is not installed, so ticking it gives collection 2 the Install action, and
    // indeterminate leaves that action as it was.
    other.SetCheck(CheckState::Ticked);
    other.SetCheck(CheckState::Indeterminate);
    EXPECT_EQ(other.displayed(), CheckState::Indeterminate);
    EXPECT_EQ(bench.collections[2]->action(), CollectionAction::Install);
}

TEST(CategoryCheckTree, TotalsCountWhatIsInstalledAndWhatTheClicksWouldChange) {
    // Only collection 0 is installed, with 1 package of 1000 bytes, and collection 2 is marked.
    Bench bench("i.m.......", false, false);
    const CategoryTotals& totals = bench.tree.totals();
    EXPECT_EQ(totals.installed.count, 1u);
    EXPECT_EQ(totals.installed.size, 1000u);
    // A collection marked before the read is not counted until the first click.
    EXPECT_EQ(totals.toAdd.count, 0u);
    EXPECT_EQ(totals.toAdd.size, 0u);
    EXPECT_EQ(bench.totalsChanged, 0);

    bench.tree.OnClick(kGeography);
    EXPECT_EQ(bench.totalsChanged, 1);
    // Clicking Geography (collection 1: 2 packages, 2000 bytes) also counts the already marked
    // English (3 packages, 3000 bytes). This gives 5 packages and 5000 bytes, so the counts are of
    // packages, not collections.
    EXPECT_EQ(totals.toAdd.count, 2u + 3u);
    EXPECT_EQ(totals.toAdd.size, 2000u + 3000u);
    EXPECT_EQ(totals.toRemove.count, 0u);

    bench.tree.OnClick(kHistory);
    // Unticking the installed History turns its 1 package and 1000 bytes into a removal.
    EXPECT_EQ(totals.toRemove.count, 1u);
    EXPECT_EQ(totals.toRemove.size, 1000u);
    EXPECT_EQ(totals.installed.count, 1u);  // what is installed does not change by a click

    // Unbinding zeroes every total, and later clicks have no collection to write an action to.
    bench.tree.Unbind();
    EXPECT_EQ(totals.installed.size, 0u);
    EXPECT_EQ(totals.toAdd.size, 0u);
    EXPECT_EQ(totals.toRemove.size, 0u);
    bench.tree.OnClick(kEnglish);  // no collection bound: the click writes no action
    EXPECT_EQ(totals.toAdd.size, 0u);
}

TEST(CategoryCheckTree, TotalsPassFourGiBAndStopAtTheLargestValue) {
    CGalleryCollection big;
    // 3 GiB added twice makes 6 GiB, past what 32 bits hold. Adding nearly the largest value then
    // saturates instead of wrapping.
    big.SetDiskSize(std::uint64_t{3} << 30);
    CategoryTotal total;
    total.Add(big);
    total.Add(big);
    EXPECT_EQ(total.size, std::uint64_t{6} << 30);
    big.SetDiskSize(std::numeric_limits<std::uint64_t>::max() - 10);
    total.Add(big);
    EXPECT_EQ(total.size, std::numeric_limits<std::uint64_t>::max());
}

// Every change of a box reaches the listener, so a widget can mirror it.
TEST(CategoryCheckTree, TheBoxListenerHearsEveryChange) {
    struct Recorder : ICheckBoxListener {
        void OnBoxChanged(const CCheckTreeNode& node) override { changed.push_back(node.id()); }
        std::vector<int> changed;
    } recorder;
    Bench bench("..........", false, false);
    bench.tree.SetBoxListener(&recorder);
    bench.tree.OnClick(kArts);
    // One click reports the clicked box, then the root whose mark follows from it.
    EXPECT_EQ(recorder.changed, (std::vector<int>{kArts, kRoot}));
    recorder.changed.clear();
    bench.tree.FindCategory(kArts)->SetText("Arts (1.0 KB)");
    bench.tree.FindCategory(kArts)->Enable(false);
    bench.tree.FindCategory(kArts)->Show(false);
    // Text, enabled state and visibility each report one change.
    EXPECT_EQ(recorder.changed, (std::vector<int>{kArts, kArts, kArts}));
}

TEST(CategoryBoxes, IdentifiersAreTheBaseUriAndTheCategoryPath) {
    EXPECT_EQ(CategoryUri("http://host/cat", "ARTS"), "http://host/cat/ARTS");
    EXPECT_EQ(CategoryUri("http://host/cat/", "ARTS"), "http://host/cat/ARTS");
    EXPECT_TRUE(IsCategoryUri("http://host/cat/SPECIAL%20NEEDS", "http://host/cat"));
    EXPECT_TRUE(IsCategoryUri("http://host/cat/ARTS", "http://host/cat/"));
    // A base with nothing after it, a missing slash, another host, a space or a newline all fail.
    // A percent-encoded space passes.
    EXPECT_FALSE(IsCategoryUri("http://host/cat/", "http://host/cat"));
    EXPECT_FALSE(IsCategoryUri("http://host/catARTS", "http://host/cat"));
    EXPECT_FALSE(IsCategoryUri("http://other/cat/ARTS", "http://host/cat"));
    EXPECT_FALSE(IsCategoryUri("http://host/cat/A RTS", "http://host/cat"));
    EXPECT_FALSE(IsCategoryUri("http://host/cat/ARTS\n[x]", "http://host/cat"));
    EXPECT_EQ(CategoryBoxes().size(), CategoryTreeOrder().size());
}

}  // namespace
}  // namespace curatrix
