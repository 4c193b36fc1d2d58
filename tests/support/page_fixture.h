#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/installed_manifest.h"
#include "tests/support/demo_source_fixture.h"
#include "ui/category_boxes.h"
#include "ui/setup_controller.h"
#include "ui/setup_sheet_host.h"
#include "ui/unattended_runs.h"

namespace curatrix::test {

// The main window as the pages see it: what they asked of it, in order ("close",
// "progress 0" for a simple progress dialog, "progress 1" for a two-bar one, "complete",
// "hide").
class RecordingSheetHost : public ISetupSheetHost {
  public:
    void RequestClose() override { events.push_back("close"); }
    IGalleryObserver* NewProgressDialog(ProgressForm form) override {
        events.push_back("progress " + std::to_string(static_cast<int>(form)));
        return &progress_;
    }
    void CompleteProgressDialog() override { events.push_back("complete"); }
    void HideProgressDialog() override { events.push_back("hide"); }

    std::vector<std::string> events;

  private:
    struct Silent : IGalleryObserver {
        void Progress(std::int32_t, const CGalleryCollection*, const std::string&, std::int32_t,
                      std::int32_t) override {}
    } progress_;
};

// The demo source in a test folder, its collections named by category identifiers under the
// default base (Arts, Mathematics, Science and Technology), and a controller over it with
// the gallery in "gallery" and every folder of the program redirected below the test folder.
class PageFixture : public DemoSourceFixture {
  protected:
    static constexpr int kArtsBox = 1003;
    static constexpr int kMathsBox = 1005;
    static constexpr int kScienceBox = 1007;

    static std::string Uri(std::string_view path) {
        return CategoryUri(kDefaultCategoryBaseUri, path);
    }
    static std::string ArtsId() { return Uri("ARTS"); }
    static std::string MathsId() { return Uri("MATHEMATICS"); }
    static std::string ScienceId() { return Uri("SCIENCE%20AND%20TECHNOLOGY"); }

    void SetUp() override {
        DemoSourceFixture::SetUp();
        for (const auto& [name, value] : CuratrixEnvironment(dir_.path())) {
            env_.push_back(std::make_unique<ScopedEnv>(name, value));
        }
        // A demo catalogue that already uses the category identifiers needs no change.
        if (ReadFile(source_ / "gallery_categories.xml").find(ArtsId()) == std::string::npos) {
            EditCatalogue({{"{A1B2C3D4-0001-4000-8000-000000000001}", ArtsId()},
                           {"{A1B2C3D4-0002-4000-8000-000000000002}", MathsId()},
                           {"{A1B2C3D4-0003-4000-8000-000000000003}", ScienceId()}});
        }
        // Fixed sizes on disk (4 KB, 3 KB, 4 KB), whatever the published packages weigh.
        const std::vector<std::string> sizes = {"4096", "3072", "4096"};
        const fs::path catalogue = source_ / "gallery_categories.xml";
        const std::string text = ReadFile(catalogue);
        const std::regex disksize("disksize=\"[0-9]+\"");
        std::string edited;
        std::size_t next = 0;
        auto rest = text.cbegin();
        for (std::sregex_iterator it(text.begin(), text.end(), disksize), end; it != end; ++it) {
            ASSERT_LT(next, sizes.size());
            edited.append(rest, (*it)[0].first).append("disksize=\"" + sizes[next++] + "\"");
            rest = (*it)[0].second;
        }
        ASSERT_EQ(next, sizes.size());
        WriteFile(catalogue, edited.append(rest, text.cend()));
        setup_ = std::make_unique<CSetupController>(
            SettingsStore(dir_ / "machine.ini", dir_ / "user.ini"));
        setup_->SetSource(source_.string());
        setup_->SetGalleryLocation(gallery_);
    }

    // Replaces texts of the source's catalogue, each once.
    void EditCatalogue(const std::vector<std::pair<std::string, std::string>>& replacements) {
        const fs::path catalogue = source_ / "gallery_categories.xml";
        std::string text = ReadFile(catalogue);
        for (const auto& [from, to] : replacements) {
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        WriteFile(catalogue, text);
    }

    // Replaces the first text of the source's catalogue that matches, which must exist;
    // `replacement` may refer to the match as "$&".
    void EditCatalogueFirst(const std::regex& pattern, const std::string& replacement) {
        const fs::path catalogue = source_ / "gallery_categories.xml";
        const std::string text = ReadFile(catalogue);
        ASSERT_TRUE(std::regex_search(text, pattern));
        WriteFile(catalogue, std::regex_replace(text, pattern, replacement,
                                                std::regex_constants::format_first_only));
    }

    // Installs these collections into a gallery with the controller, as "installsome" does.
    void Install(const fs::path& gallery, const std::vector<std::string>& ids) {
        setup_->SetGalleryLocation(gallery);
        ASSERT_TRUE(CUnattendedRuns(*setup_).InstallSome(ids, nullptr));
        setup_->SetGalleryLocation(gallery_);
    }

    bool HasRecord(std::string_view package, const fs::path& gallery) const {
        return fs::exists(RecordPath(package, gallery));
    }

    bool Reload() { return setup_->Reload(host_.NewProgressDialog(ProgressForm::Simple)); }

    std::vector<std::unique_ptr<ScopedEnv>> env_;
    fs::path gallery_ = dir_ / "gallery";
    std::unique_ptr<CSetupController> setup_;
    RecordingSheetHost host_;
};

}  // namespace curatrix::test
