#include "ui/update_page_model.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/page_fixture.h"
#include "ui/tree_page_model.h"

namespace curatrix {
namespace {

using test::PageFixture;

struct RecordingUpdateView : IUpdatePageView {
    void ShowUpdateLines(const std::vector<std::string>& shown) override { lines = shown; }
    void EnableUpdate(bool enabled) override { button = enabled; }
    std::vector<std::string> lines{"stale"};
    bool button = true;
};

class UpdatePageModelTest : public PageFixture {
  protected:
    void SetUp() override {
        PageFixture::SetUp();
        page_ = std::make_unique<CUpdatePageModel>(*setup_, host_, view_);
        setup_->AddObserver(page_.get());
    }

    RecordingUpdateView view_;
    std::unique_ptr<CUpdatePageModel> page_;
};

TEST_F(UpdatePageModelTest, WithNothingToUpdateTheListSaysSoAndTheButtonIsOff) {
    Install(gallery_, {ArtsId()});
    ASSERT_TRUE(Reload());
    EXPECT_EQ(view_.lines, (std::vector<std::string>{"No updates available at this time"}));
    EXPECT_FALSE(view_.button);
    EXPECT_EQ(page_->lines(), view_.lines);
}

// A collection whose packages are current but which lacks a string pack shows one version;
// one whose package is newer shows the change. An update rebuilds the list from a new read:
// the string pack is applied, while the catalogue still claims a package version that the
// package itself does not carry.
TEST_F(UpdatePageModelTest, ListsEachUpdatableCollectionWithItsVersionChange) {
    // Arts goes in while the source lacks its German pack, which the catalogue then offers.
    const std::regex pack_block("<strings>[\\s\\S]*?</strings>");
    std::smatch found;
    const std::string catalogue = test::ReadFile(source_ / "gallery_categories.xml");
    ASSERT_TRUE(std::regex_search(catalogue, found, pack_block));
    const std::string pack = found.str();
    EditCatalogueFirst(pack_block, "");
    Install(gallery_, {ArtsId(), MathsId(), ScienceId()});
    EditCatalogueFirst(std::regex("</files>"), "</files>" + pack);
    EditCatalogueFirst(std::regex("version=\"1\\.1\" size="), "version=\"1.2\" size=");
    EditCatalogueFirst(
        std::regex("id=\"com\\.curatrix\\.demo\\.math\\.geometry\" version=\"1\\.1\""),
        "id=\"com.curatrix.demo.math.geometry\" version=\"1.2\"");
    ASSERT_TRUE(Reload());
    EXPECT_EQ(view_.lines, (std::vector<std::string>{"Arts and Crafts", "    [1.0]", "Mathematics",
                                                     "    [1.1 -> 1.2]"}));
    EXPECT_TRUE(view_.button);

    host_.events.clear();
    page_->Update();
    EXPECT_EQ(host_.events, (std::vector<std::string>{"progress 1", "progress 0"}));
    EXPECT_EQ(view_.lines, (std::vector<std::string>{"Mathematics", "    [1.1 -> 1.2]"}));
}

TEST(UpdatePageModelTexts, TheGroupAndTheButtonHaveTheirTexts) {
    const std::vector<PageText> texts = CUpdatePageModel::StaticTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].id, 1067);
    EXPECT_EQ(texts[0].text, "Available updates");
    EXPECT_EQ(texts[1].text, "Update");
}

}  // namespace
}  // namespace curatrix
