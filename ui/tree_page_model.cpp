/*
 * Backs the Add/Remove page with a category check tree whose boxes are bound to the engine's
 * category collections, and reacts to the controller's notifications. A successful read populates
 * the tree. Choosing a new folder reloads the gallery while remembering the collections marked for
 * installation. Ok applies the pending actions and sets okPressed_, which makes the later
 * notifications close the main window. The tree reports totals back through OnTotalsChanged, and
 * box state goes from the tree straight to the view.
 */
#include "ui/tree_page_model.h"

#include "i18n/gui_lang.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/result.h"
#include "ui/failure_text.h"
#include "ui/size_words.h"

namespace curatrix {

namespace {

std::string TotalText(const CategoryTotal& total) {
    // Fills the translated pattern with the total's count and its byte size in translated units.
    return FormatText(GetString("%s objects, %s"),
                      {std::to_string(total.count), TranslatedSizeText(total.size)});
}

std::string BoxLabel(const CGalleryCollection& collection) {
    // The label shows the installed size (diskSize), not the download size.
    return FormatText(GetString("%s (%s)"), {collection.Title(CurrentContentLanguage()),
                                             TranslatedSizeText(collection.diskSize())});
}

}  // namespace

CTreePageModel::CTreePageModel(CSetupController& setup, ISetupSheetHost& host, ITreePageView& view,
                               bool add_only, bool removal_only, std::string category_base_uri)
    : setup_(setup),
      host_(host),
      view_(view),
      categoryBaseUri_(std::move(category_base_uri)),
      tree_(this, add_only, removal_only) {
    // The view becomes the box listener before Init, and the All Galleries text is set once Init
    // has built the tree.
    tree_.SetBoxListener(&view_);
    tree_.Init();
    tree_.Find(kAllCategoriesBoxId)->SetText(GetString("All Galleries"));
}

std::vector<PageText> CTreePageModel::StaticTexts() {
    // Each entry pairs a control id with its translated text.
    return {
        {kAllCategoriesBoxId, GetString("All Galleries")},
        {1068, GetString("Total To Add:")},
        {1069, GetString("Total To Remove:")},
        {1070, GetString("Total Installed:")},
        {1035, GetString("Gallery Location")},
        {1037, GetString("Browse...")},
        {1082, GetString("OK")},
        {1059, GetString("Cancel")},
    };
}

std::string CTreePageModel::BrowseTitle() {
    return GetString("Select a folder for new gallery location");
}

std::string CTreePageModel::InstalledText() const {
    return TotalText(tree_.totals().installed);
}
std::string CTreePageModel::ToAddText() const {
    return TotalText(tree_.totals().toAdd);
}
std::string CTreePageModel::ToRemoveText() const {
    return TotalText(tree_.totals().toRemove);
}

void CTreePageModel::ShowSourceNotice(const CGalleryInstallation& engine) {
    const FailureDetail& why = engine.sourceFailure();
    // An empty failure clears the notice: both texts empty hide the line.
    if (why.empty()) {
        view_.ShowSourceNotice({}, {});
        return;
    }
    view_.ShowSourceNotice(
        GetString("The source could not be read: the list below is the one saved when it was "
                  "last read."),
        FailureWithStep(why));
}

void CTreePageModel::OnTotalsChanged() {
    view_.ShowTotals(InstalledText(), ToAddText(), ToRemoveText());
}

void CTreePageModel::Ok() {
    // With no collection carrying an action the window just closes, and okPressed_ stays false.
    if (!setup_.HasPendingChanges()) {
        host_.RequestClose();
        return;
    }
    // It is set before Apply, so the notifications Apply sends synchronously already see it.
    okPressed_ = true;
    // The sheet hears how the run ended through the setup observers and shows it.
    IgnoreResult(setup_.Apply(host_.NewProgressDialog(ProgressForm::TwoBars)));
}

void CTreePageModel::OnFolderChosen(const std::filesystem::path& folder) {
    remark_ = true;
    // Only collections marked Install are remembered; removals and updates chosen on the old
    // engine are dropped along with it.
    remarkList_.clear();
    if (const CGalleryInstallation* engine = setup_.engine()) {
        for (std::size_t i = 0; i < engine->CollectionCount(); ++i) {
            const CGalleryCollection* collection = engine->Collection(i);
            if (collection->action() == CollectionAction::Install) {
                remarkList_.push_back(collection->identifier());
            }
        }
    }
    // The location is set before Reload, because Read opens galleryLocation_.
    setup_.SetGalleryLocation(folder);
    // A read that fails reaches this page and the sheet as OnStateReadFailed.
    IgnoreResult(setup_.Reload(host_.NewProgressDialog(ProgressForm::Simple)));
}

void CTreePageModel::OnReloading(CGalleryInstallation*) {
    // The collections the boxes point into go with the old engine object.
    tree_.Unbind();
}

void CTreePageModel::OnStateRead(CGalleryInstallation* engine) {
    if (engine != nullptr) {
        Populate(*engine);
    }
}

void CTreePageModel::OnStateReadFailed(CGalleryInstallation*) {
    // A read failure closes the window only after Ok has been pressed.
    if (okPressed_) {
        host_.RequestClose();
    }
}

void CTreePageModel::OnApplied(CGalleryInstallation*) {
    // After Ok, the dialog waits for Finish and then the main window closes. A run that did not
    // come from Ok only hides the dialog.
    if (okPressed_) {
        host_.CompleteProgressDialog();
        host_.RequestClose();
    } else {
        host_.HideProgressDialog();
    }
}

void CTreePageModel::RemarkChosenCollections(CGalleryInstallation& engine) {
    // remark_ and remarkList_ survive reads where nothing is installed, and are cleared here only
    // once they have been applied.
    if (!remark_) {
        return;
    }
    for (const std::string& identifier : remarkList_) {
        // Identifiers that the new gallery's catalogue lacks are skipped without notice.
        if (CGalleryCollection* collection = engine.FindCollection(identifier)) {
            collection->SetAction(CollectionAction::Install);
        }
    }
    remarkList_.clear();
    remark_ = false;
}

void CTreePageModel::Populate(CGalleryInstallation& engine) {
    // Totals until the first click count nothing to add or remove, whatever the marks say.
    tree_.Unbind();
    // Browse is enabled, and the remembered Install marks restored, only when something is
    // installed.
    const bool any_installed = setup_.AnyInstalled();
    view_.EnableBrowse(any_installed);
    if (any_installed) {
        RemarkChosenCollections(engine);
    }
    view_.ShowGalleryLocation(setup_.GetGalleryLocation().string());
    ShowSourceNotice(engine);

    // Missing categories are hidden before any box is bound, so that "All Galleries" only
    // ever sums up boxes the user can see.
    std::vector<std::pair<CCategoryCheckNode*, CGalleryCollection*>> bound;
    // Each box is matched to the collection whose identifier CategoryUri builds from the base URI
    // and the box path; a box without one is hidden.
    for (const CategoryBox& box : CategoryBoxes()) {
        CCategoryCheckNode* node = tree_.FindCategory(box.id);
        CGalleryCollection* collection =
            engine.FindCollection(CategoryUri(categoryBaseUri_, box.path));
        if (collection == nullptr) {
            node->Show(false);
        } else {
            bound.emplace_back(node, collection);
        }
    }
    for (auto [node, collection] : bound) {
        node->SetText(BoxLabel(*collection));
        tree_.Bind(*node, *collection);
    }
    // When every box is hidden no Bind runs, so All Galleries is brought up to date here instead.
    if (bound.empty()) {
        tree_.PropagateUp(tree_.Find(kAllCategoriesBoxId));
    }
    // The totals are shown once, at the end of the population.
    OnTotalsChanged();
}

}  // namespace curatrix
