#pragma once

#include <functional>
#include <memory>

#include "engine/gallery_observer.h"

namespace curatrix {

// The window (or console line) that shows an unattended run's progress. Progress arrives on
// the engine's worker thread.
class IProgressView : public IGalleryObserver {
public:
    virtual void Show() = 0;
    virtual void Hide() = 0;
};

using ProgressViewFactory = std::function<std::unique_ptr<IProgressView>()>;

}  // namespace curatrix
