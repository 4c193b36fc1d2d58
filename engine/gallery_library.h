#pragma once

#include "engine/gallery_thread.h"
#include "formats/manifest_reader.h"
#include "platform/result.h"

namespace curatrix {

// The gallery library's one-time initialisation: loads what the gallery display uses and
// marks itself done. This program has no display of its own, so there is nothing to load.
class CGalleryInitializeThread : public CGalleryThreadBase, public IGalleryManifestOpenObserver {
  public:
    explicit CGalleryInitializeThread(bool run_flag) : runFlag_(run_flag) {}
    [[nodiscard]] bool IsDone() const { return done_.load(); }
    // Whether the library was asked to keep open manifests in step with their files; this
    // program never is, so no change watcher exists.
    [[nodiscard]] bool WatchesChanges() const { return runFlag_; }
    // Stores the fraction; asks a read in progress to stop once the thread is cancelled.
    [[nodiscard]] HResult OnManifestOpenProgress(float fraction) override;

  protected:
    [[nodiscard]] HResult Run() override;

  private:
    bool runFlag_;
    std::atomic<bool> done_{false};
    std::atomic<float> fraction_{0.0f};
};

// Reference-counted start-up of the gallery library: the first call sets the library
// language to "en" under the manifest lock and starts the initialisation (on the calling
// thread when run_flag is false); later calls return 0 at once.
[[nodiscard]] HResult InitializeGalleryLibrary(bool run_flag);
// Waits for the initialisation started by InitializeGalleryLibrary.
void WaitForGalleryLibrary(const WaitHook& hook = {});
[[nodiscard]] bool GalleryLibraryReady();
// The last call stops and releases everything the library holds.
void ShutdownGalleryLibrary();

// Starts the gallery library for the life of the object.
class GalleryLibraryScope {
  public:
    explicit GalleryLibraryScope(bool run_flag) : status_(InitializeGalleryLibrary(run_flag)) {}
    ~GalleryLibraryScope() { ShutdownGalleryLibrary(); }
    GalleryLibraryScope(const GalleryLibraryScope&) = delete;
    GalleryLibraryScope& operator=(const GalleryLibraryScope&) = delete;
    [[nodiscard]] HResult status() const { return status_; }

  private:
    HResult status_;
};

}  // namespace curatrix
