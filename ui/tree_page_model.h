#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ui/category_boxes.h"
#include "ui/category_check_tree.h"
#include "ui/page_text.h"
#include "ui/setup_controller.h"
#include "ui/setup_sheet_host.h"

namespace curatrix {

// The widgets of the Add/Remove page. The category boxes and "All Galleries" are reported
// through ICheckBoxListener: the page shows what the node says (text, visible, enabled, check
// mark) and never lets a box change its own check mark.
class ITreePageView : public ICheckBoxListener {
  public:
    // The totals texts: installed (1061), to add (1063), to remove (1062).
    virtual void ShowTotals(const std::string& installed, const std::string& to_add,
                            const std::string& to_remove) = 0;
    // The gallery location box (1034).
    virtual void ShowGalleryLocation(const std::string& location) = 0;
    // The Browse button (1037).
    virtual void EnableBrowse(bool enabled) = 0;
    // The line above the tree that says the list is the gallery's saved copy because the
    // source could not be read, and why; both empty (the line hidden) when the source was read.
    virtual void ShowSourceNotice(const std::string& notice, const std::string& reason) = 0;
};

// The Add/Remove page without its widgets: one box per subject category under "All
// Galleries", each tick or untick written into the collection's action, the totals, the
// gallery location with the choice of a new one, and Ok handing the actions to the
// controller. The main window registers it with the controller after itself.
class CTreePageModel : public ISetupObserver, private ITotalsListener {
  public:
    // `category_base_uri` is the namespace of the catalogue's category identifiers.
    CTreePageModel(CSetupController& setup, ISetupSheetHost& host, ITreePageView& view,
                   bool add_only, bool removal_only,
                   std::string category_base_uri = std::string(kDefaultCategoryBaseUri));

    // The page's fixed texts by control id, in the user's language.
    static std::vector<PageText> StaticTexts();

    const CCategoryCheckTree& tree() const { return tree_; }

    // A click on a box: the tree, not the box, decides its new check mark.
    void OnClick(int id) { tree_.OnClick(id); }
    // Closes the main window when nothing is to change, else applies the changes.
    void Ok();
    void Cancel() { host_.RequestClose(); }

    // The folder chooser's title and the folder it starts in.
    static std::string BrowseTitle();
    std::filesystem::path BrowseStartFolder() const { return setup_.GetGalleryLocation(); }
    // The user chose a new gallery location: the collections marked for installation stay
    // marked when the gallery there is read, as long as something is installed there.
    void OnFolderChosen(const std::filesystem::path& folder);

    // The totals as the page shows them.
    std::string InstalledText() const;
    std::string ToAddText() const;
    std::string ToRemoveText() const;

    void OnReloading(CGalleryInstallation* engine) override;
    void OnStateRead(CGalleryInstallation* engine) override;
    void OnStateReadFailed(CGalleryInstallation* engine) override;
    void OnApplied(CGalleryInstallation* engine) override;

  private:
    void Populate(CGalleryInstallation& engine);
    void ShowSourceNotice(const CGalleryInstallation& engine);
    void RemarkChosenCollections(CGalleryInstallation& engine);
    void OnTotalsChanged() override;

    CSetupController& setup_;
    ISetupSheetHost& host_;
    ITreePageView& view_;
    std::string categoryBaseUri_;
    CCategoryCheckTree tree_;
    bool okPressed_ = false;
    bool remark_ = false;
    std::vector<std::string> remarkList_;
};

}  // namespace curatrix
