#pragma once

#include <string>

#include "ui/update_downloader.h"

namespace curatrix {

// The small "Please wait..." window that the workflow shows while it prepares a run. Texts
// arrive translated. The Qt front end has one; without a display there is none.
class IStatusWindow {
  public:
    virtual ~IStatusWindow() = default;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // The window's download interface for the self-update.
    virtual IUpdateDownloader& downloader() = 0;
};

}  // namespace curatrix
