#pragma once

#include <string>
#include <vector>

#include "ui/page_text.h"
#include "ui/setup_controller.h"
#include "ui/setup_sheet_host.h"

namespace curatrix {

// The widgets of the Updates page.
class IUpdatePageView {
  public:
    virtual ~IUpdatePageView() = default;
    // The whole list (1065), one entry per line.
    virtual void ShowUpdateLines(const std::vector<std::string>& lines) = 0;
    // The Update button (1059).
    virtual void EnableUpdate(bool enabled) = 0;
};

// The Updates page without its widgets: the installed collections that have something newer
// in the catalogue, each as its title and its version change, and one button that updates
// them all and reads the gallery again.
class CUpdatePageModel : public ISetupObserver {
  public:
    CUpdatePageModel(CSetupController& setup, ISetupSheetHost& host, IUpdatePageView& view)
        : setup_(setup), host_(host), view_(view) {}

    // The page's fixed texts by control id, in the user's language.
    static std::vector<PageText> StaticTexts();

    const std::vector<std::string>& lines() const { return lines_; }

    // Updates every installed collection that needs it, then reads the gallery again.
    void Update();

    void OnReloading(CGalleryInstallation* engine) override;
    void OnStateRead(CGalleryInstallation* engine) override;

  private:
    CSetupController& setup_;
    ISetupSheetHost& host_;
    IUpdatePageView& view_;
    std::vector<std::string> lines_;
};

}  // namespace curatrix
