/*
 * Tests CTreePageModel, the Add/Remove page, against the catalogue the fixture provides. Each page
 * is built on the fixture's setup controller and host, and writes into one shared
 * RecordingTreeView, so every check reads what the last model call left in view_. Boxes and Root
 * turn the model's tree into short strings and states that are easy to compare. A typical test
 * reads the catalogue with Reload, clicks boxes, then calls Ok and checks the host's events and
 * which records ended up in the gallery.
 */
#include "ui/tree_page_model.h"

#include <gtest/gtest.h>

#include <map>

#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "tests/support/page_fixture.h"
#include "ui/size_words.h"
#include "ui/update_page_model.h"

namespace curatrix {
namespace {

using test::PageFixture;

// The page's widgets as the model leaves them.
struct RecordingTreeView : ITreePageView {
    // Counts notifications per box id, so a test can check that a read redrew a box without caring
    // how many times.
    void OnBoxChanged(const CCheckTreeNode& node) override { ++boxChanges[node.id()]; }
    // The three totals arrive in this order: installed, to add, to remove.
    void ShowTotals(const std::string& i, const std::string& a, const std::string& r) override {
        installed = i;
        toAdd = a;
        toRemove = r;
    }
    void ShowGalleryLocation(const std::string& text) override { location = text; }
    void EnableBrowse(bool enabled) override { browse = enabled; }
    void ShowSourceNotice(const std::string& n, const std::string& r) override {
        notice = n;
        reason = r;
    }

    std::map<int, int> boxChanges;
    std::string installed, toAdd, toRemove, location, notice, reason;
    // Starts true so that a later false shows the model actually disabled Browse.
    bool browse = true;
};

class TreePageModelTest : public PageFixture {
  protected:
    // A page as the main window makes it: registered after the window itself.
    std::unique_ptr<CTreePageModel> Page(bool add_only = false, bool removal_only = false) {
        // Every page writes into the same view_, so a second page in one test overwrites what the
        // first showed.
        auto page = std::make_unique<CTreePageModel>(*setup_, host_, view_, add_only, removal_only);
        // Without this the page never hears Reload's notifications and shows nothing.
        setup_->AddObserver(page.get());
        return page;
    }

    // Visible category boxes with their label and check mark ('0', '1', '2'; 'x' disabled).
    static std::map<int, std::string> Boxes(const CTreePageModel& page) {
        // Label, space, check state as an int, then "x" when disabled, e.g. "Arts and Crafts (4.0
        // KB) 1x" is an installed box that cannot be changed.
        std::map<int, std::string> boxes;
        for (const CCheckTreeNode* node : page.tree().nodes()) {
            // The root is left out; its state is read with Root instead. Hidden boxes are skipped
            // too.
            if (node->id() != kAllCategoriesBoxId && node->IsVisible()) {
                boxes[node->id()] = node->text() + " " +
                                    std::to_string(static_cast<int>(node->displayed())) +
                                    (node->IsEnabled() ? "" : "x");
            }
        }
        return boxes;
    }
    static CheckState Root(const CTreePageModel& page) {
        return page.tree().Find(kAllCategoriesBoxId)->displayed();
    }

    RecordingTreeView view_;
};

TEST_F(TreePageModelTest, AReadShowsTheCatalogueCategoriesAndOkWithoutChangesJustCloses) {
    auto page = Page();
    ASSERT_TRUE(Reload());
    EXPECT_EQ(Boxes(*page), (std::map<int, std::string>{{kArtsBox, "Arts and Crafts (4.0 KB) 0"},
                                                        {kMathsBox, "Mathematics (3.0 KB) 0"},
                                                        {kScienceBox, "Science (4.0 KB) 0"}}));
    EXPECT_EQ(Root(*page), CheckState::Unticked);
    EXPECT_EQ(view_.installed, "0 objects, 0 bytes");
    EXPECT_EQ(view_.toAdd, "0 objects, 0 bytes");
    EXPECT_EQ(view_.toRemove, "0 objects, 0 bytes");
    EXPECT_EQ(view_.location, gallery_.string());
    EXPECT_FALSE(view_.browse);  // nothing installed here
    // The read must have pushed the Arts box to the view at least once.
    EXPECT_GT(view_.boxChanges[kArtsBox], 0);

    // Cleared so that only the events caused by Ok are compared.
    host_.events.clear();
    // With no pending changes Ok only closes; nothing is installed.
    page->Ok();
    EXPECT_EQ(host_.events, (std::vector<std::string>{"close"}));
    EXPECT_FALSE(HasRecord("com.curatrix.demo.arts.shapes", gallery_));
}

TEST_F(TreePageModelTest, TickingACategoryAndOkInstallsExactlyThatCollection) {
    auto page = Page();
    ASSERT_TRUE(Reload());
    page->OnClick(kArtsBox);
    EXPECT_EQ(view_.toAdd, "1 objects, 4.0 KB");
    // One of the three boxes ticked leaves "All Galleries" indeterminate.
    EXPECT_EQ(Root(*page), CheckState::Indeterminate);

    host_.events.clear();
    page->Ok();
    // The install run reports progress, completes, and because it came from Ok, closes the window.
    EXPECT_EQ(host_.events, (std::vector<std::string>{"progress 1", "complete", "close"}));
    EXPECT_TRUE(HasRecord("com.curatrix.demo.arts.shapes", gallery_));
    EXPECT_FALSE(HasRecord("com.curatrix.demo.math.numbers", gallery_));
    EXPECT_FALSE(HasRecord("com.curatrix.demo.sci.planets", gallery_));

    // A fresh read shows Arts as installed: it moves from the to-add total to the installed one.
    ASSERT_TRUE(Reload());
    EXPECT_EQ(Boxes(*page)[kArtsBox], "Arts and Crafts (4.0 KB) 1");
    EXPECT_EQ(view_.installed, "1 objects, 4.0 KB");
    EXPECT_EQ(view_.toAdd, "0 objects, 0 bytes");
    EXPECT_TRUE(view_.browse);
}

TEST_F(TreePageModelTest, UntickingAnInstalledCategoryRemovesIt) {
    Install(gallery_, {ArtsId(), MathsId()});
    auto page = Page();
    ASSERT_TRUE(Reload());
    // Arts is 1 object of 4.0 KB and Maths 2 objects of 3.0 KB, which gives 3 objects and 7.0 KB.
    EXPECT_EQ(view_.installed, "3 objects, 7.0 KB");
    page->OnClick(kArtsBox);
    EXPECT_EQ(view_.toRemove, "1 objects, 4.0 KB");
    page->Ok();
    EXPECT_FALSE(HasRecord("com.curatrix.demo.arts.shapes", gallery_));
    EXPECT_TRUE(HasRecord("com.curatrix.demo.math.numbers", gallery_));
}

TEST_F(TreePageModelTest, TheModesDisableTheBoxesTheyProtect) {
    Install(gallery_, {ArtsId()});
    auto add_only = Page(true, false);
    ASSERT_TRUE(Reload());
    EXPECT_EQ(Boxes(*add_only),
              (std::map<int, std::string>{{kArtsBox, "Arts and Crafts (4.0 KB) 1x"},
                                          {kMathsBox, "Mathematics (3.0 KB) 0"},
                                          {kScienceBox, "Science (4.0 KB) 0"}}));
    // The click would untick every box, but Arts is disabled, so its SetCheck does nothing and it
    // keeps its tick.
    add_only->OnClick(kAllCategoriesBoxId);  // indeterminate -> unticked
    EXPECT_EQ(Boxes(*add_only)[kArtsBox], "Arts and Crafts (4.0 KB) 1x");
    EXPECT_FALSE(setup_->HasPendingChanges());

    // The add-only page is still registered, so it also hears this read.
    auto removal_only = Page(false, true);
    ASSERT_TRUE(Reload());
    EXPECT_EQ(Boxes(*removal_only),
              (std::map<int, std::string>{{kArtsBox, "Arts and Crafts (4.0 KB) 1"},
                                          {kMathsBox, "Mathematics (3.0 KB) 0x"},
                                          {kScienceBox, "Science (4.0 KB) 0x"}}));
    removal_only->OnClick(kAllCategoriesBoxId);  // indeterminate -> unticked
    // Ticking from the root still leaves the disabled Maths and Science boxes unticked.
    removal_only->OnClick(kAllCategoriesBoxId);  // -> ticked
    EXPECT_EQ(Boxes(*removal_only)[kMathsBox], "Mathematics (3.0 KB) 0x");
    EXPECT_FALSE(setup_->HasPendingChanges());
}

// The collections marked for installation stay marked at a new gallery location that
// already holds content, though the to-add total counts them only from the next click.
TEST_F(TreePageModelTest, ANewLocationKeepsTheMarksWhereContentIsInstalled) {
    const fs::path second = dir_ / "second gallery";
    const fs::path empty = dir_ / "empty gallery";
    Install(gallery_, {ArtsId()});
    Install(second, {MathsId()});
    auto page = Page();
    ASSERT_TRUE(Reload());
    ASSERT_TRUE(view_.browse);
    EXPECT_EQ(page->BrowseStartFolder(), gallery_);
    // Marks Science for installation before the location changes.
    page->OnClick(kScienceBox);

    host_.events.clear();
    page->OnFolderChosen(second);
    // Choosing a folder triggers a read, seen as "progress 0".
    EXPECT_EQ(host_.events, (std::vector<std::string>{"progress 0"}));
    EXPECT_EQ(view_.location, second.string());
    // Arts is not installed at the second location, so it shows 0. Maths is installed there, and
    // Science keeps its Install mark.
    EXPECT_EQ(Boxes(*page), (std::map<int, std::string>{{kArtsBox, "Arts and Crafts (4.0 KB) 0"},
                                                        {kMathsBox, "Mathematics (3.0 KB) 1"},
                                                        {kScienceBox, "Science (4.0 KB) 1"}}));
    EXPECT_EQ(setup_->engine()->FindCollection(ScienceId())->action(), CollectionAction::Install);
    EXPECT_EQ(view_.toAdd, "0 objects, 0 bytes");
    // Only Maths is installed here: 2 objects, 3.0 KB.
    EXPECT_EQ(view_.installed, "2 objects, 3.0 KB");
    page->OnClick(kArtsBox);
    // The click recounts every action: Arts 4.0 KB plus the still-marked Science 4.0 KB gives 2
    // objects and 8.0 KB.
    EXPECT_EQ(view_.toAdd, "2 objects, 8.0 KB");

    // Where nothing is installed the marks are not carried over, and Browse is unavailable.
    page->OnFolderChosen(empty);
    EXPECT_FALSE(view_.browse);
    // The Science mark is dropped, so nothing is pending.
    EXPECT_FALSE(setup_->HasPendingChanges());
    EXPECT_EQ(Boxes(*page)[kScienceBox], "Science (4.0 KB) 0");
}

// A change run started elsewhere (the Updates page) only hides the progress dialog; a read
// that fails after Ok closes the window.
TEST_F(TreePageModelTest, OnlyOkClosesTheWindowAfterARun) {
    auto page = Page();
    ASSERT_TRUE(Reload());
    host_.events.clear();
    // A run the page did not start only hides the progress dialog.
    page->OnApplied(setup_->engine());
    EXPECT_EQ(host_.events, (std::vector<std::string>{"hide"}));
    // A failed read before Ok adds no event.
    page->OnStateReadFailed(setup_->engine());
    EXPECT_EQ(host_.events, (std::vector<std::string>{"hide"}));

    page->OnClick(kMathsBox);
    page->Ok();
    host_.events.clear();
    // Without the catalogue the next read fails; after Ok that closes the window.
    fs::remove(source_ / "gallery_categories.xml");
    EXPECT_FALSE(Reload());
    EXPECT_EQ(host_.events, (std::vector<std::string>{"progress 0", "close"}));
}

// The sizes beside the boxes and in the totals speak the user's language, units included.
TEST_F(TreePageModelTest, SizesUseTheUnitsOfTheUserLanguage) {
    // Each case gives the language id, the Arts box label expected in that language, and the
    // expected installed total.
    const struct {
        int language;
        const char* arts;
        const char* installed;
    } cases[] = {
        {0x040C, "Arts and Crafts (4.0 Ko) 0", "0 objets, 0 octets"},
        {0x0401, "Arts and Crafts (4.0 ك.ب) 0", "0 عنصر، 0 بايت"},
    };
    for (const auto& c : cases) {
        // The language is set before the page exists, so the page's labels and totals use it.
        SetLanguage(c.language, test::ShippedLanguagesDir(), "Pickwell");
        auto page = Page();
        const bool read = Reload();
        const std::map<int, std::string> boxes = Boxes(*page);
        const std::string gigabytes = TranslatedSizeText(5368709120u);
        // The observer is removed and the language reset before the asserts: a failing ASSERT
        // returns at once, and skipping this would leave a destroyed page registered and the
        // language still set for later tests.
        setup_->RemoveObserver(page.get());
        SetLanguage(0, fs::path(), "");
        ASSERT_TRUE(read) << c.language;
        EXPECT_EQ(boxes.at(kArtsBox), c.arts);
        EXPECT_EQ(view_.installed, c.installed);
        // The size text in the gigabyte range must not keep the English unit either.
        EXPECT_EQ(gigabytes.find("GB"), std::string::npos) << gigabytes;
    }
}

TEST(TreePageModelTexts, EveryFixedControlHasItsText) {
    std::map<int, std::string> texts;
    for (const PageText& text : CTreePageModel::StaticTexts()) {
        texts[text.id] = text.text;
    }
    EXPECT_EQ(texts[kAllCategoriesBoxId], "All Galleries");
    EXPECT_EQ(texts[1037], "Browse...");
    // The map holds 8 distinct ids; duplicate ids would be counted once.
    EXPECT_EQ(texts.size(), 8u);
    EXPECT_EQ(CTreePageModel::BrowseTitle(), "Select a folder for new gallery location");
}

TEST(TreePageModelTexts, ThePagesSpeakFrench) {
    const fs::path languages = test::ShippedLanguagesDir();
    SetLanguage(0x040C, languages, "Pickwell");
    std::map<int, std::string> texts;
    for (const PageText& text : CTreePageModel::StaticTexts()) {
        texts[text.id] = text.text;
    }
    for (const PageText& text : CUpdatePageModel::StaticTexts()) {
        // Offsetting by 10000 keeps the update page's ids apart from the tree page's in one map,
        // so 11059 below is update id 1059.
        texts[text.id + 10000] = text.text;
    }
    // Only the format is translated; the size passed in stays "1.0 KB".
    const std::string totals = FormatText(GetString("%s objects, %s"), {"3", "1.0 KB"});
    const std::string none = GetString("No updates available at this time");
    // Reset before the expectations, so a failure cannot leave French set for other tests.
    SetLanguage(0, fs::path(), "");
    EXPECT_EQ(texts[kAllCategoriesBoxId], "Toutes les galeries");
    EXPECT_EQ(texts[1070], "Total installé :");
    EXPECT_EQ(texts[11059], "Mettre à jour");
    EXPECT_EQ(totals, "3 objets, 1.0 KB");
    EXPECT_EQ(none, "Aucune mise à jour n'est disponible pour le moment");
}

}  // namespace
}  // namespace curatrix
