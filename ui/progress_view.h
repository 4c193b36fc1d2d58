#pragma once

#include <functional>
#include <memory>

#include "engine/gallery_observer.h"
#include "engine/run_log.h"

namespace curatrix {

// The window (or console line) that shows an unattended run's progress. Progress arrives on
// the engine's worker thread.
class IProgressView : public IGalleryObserver {
  public:
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Where the lines of a verbose run go beside the progress; none by default.
    virtual IRunLog* runLog() { return nullptr; }
};

using ProgressViewFactory = std::function<std::unique_ptr<IProgressView>()>;

}  // namespace curatrix
