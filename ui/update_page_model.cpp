/*
 * Builds the Updates page's list from the controller's callbacks: OnReloading empties it, and
 * OnStateRead refills it with a title and a version line for each installed collection that has an
 * update. Update installs the updates, then reloads the gallery so that OnStateRead redraws the
 * page.
 */
#include "ui/update_page_model.h"

#include "i18n/gui_lang.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/result.h"

namespace curatrix {

std::vector<PageText> CUpdatePageModel::StaticTexts() {
    return {
        {1067, GetString("Available updates")},
        {1059, GetString("Update")},
    };
}

void CUpdatePageModel::Update() {
    setup_.UpdateInstalled(host_.NewProgressDialog(ProgressForm::TwoBars));
    // A read that fails reaches the sheet as OnStateReadFailed.
    IgnoreResult(setup_.Reload(host_.NewProgressDialog(ProgressForm::Simple)));
}

void CUpdatePageModel::OnReloading(CGalleryInstallation*) {
    lines_.clear();
    view_.ShowUpdateLines(lines_);
}

void CUpdatePageModel::OnStateRead(CGalleryInstallation* engine) {
    lines_.clear();
    // A null engine skips the loop, leaving at most the "no updates" line.
    for (std::size_t i = 0; engine != nullptr && i < engine->CollectionCount(); ++i) {
        const CGalleryCollection& collection = *engine->Collection(i);
        if (!collection.anyInstalled() || !collection.updateAvailable()) {
            continue;
        }
        lines_.push_back(collection.Title(CurrentContentLanguage()));
        // Same version: only a string pack is newer.
        lines_.push_back(collection.installedVersion() != collection.version()
                             ? FormatText(GetString("    [%s -> %s]"),
                                          {collection.installedVersion(), collection.version()})
                             : FormatText(GetString("    [%s]"), {collection.version()}));
    }
    // The fallback line and the button follow the controller's AnyUpdatable, not whether the loop
    // added any lines.
    const bool updatable = setup_.AnyUpdatable();
    if (!updatable) {
        lines_.push_back(GetString("No updates available at this time"));
    }
    view_.ShowUpdateLines(lines_);
    view_.EnableUpdate(updatable);
}

}  // namespace curatrix
