/*
 * Keeps one process-wide reference count and initialisation thread behind a single mutex. The
 * first InitializeGalleryLibrary creates and starts the thread, and later calls only count. The
 * matching last ShutdownGalleryLibrary takes the thread out under the mutex, then cancels it and
 * waits for it outside the mutex.
 */
#include "engine/gallery_library.h"

#include <memory>
#include <mutex>

#include "formats/language_strings.h"
#include "formats/manifest_lock.h"

namespace curatrix {

HResult CGalleryInitializeThread::Run() {
    {
        ManifestLockGuard lock;
        // The display's galleries and settings would be loaded here.
    }
    // Set only after the manifest lock's scope has closed, so IsDone reports true once the lock is
    // released.
    done_ = true;
    return S_OK;
}

HResult CGalleryInitializeThread::OnManifestOpenProgress(float fraction) {
    fraction_ = fraction;
    // A failure answer is how a manifest read in progress learns of the cancel; the fraction is
    // stored either way.
    return IsCancelled() ? E_FAIL : S_OK;
}

namespace {

// The library's process-wide state: its reference count and its initialisation thread.
struct GalleryLibrary {
    std::mutex mutex;
    int references = 0;
    std::unique_ptr<CGalleryInitializeThread> initializer;
};

GalleryLibrary& Library() {
    static GalleryLibrary library;
    return library;
}

}  // namespace

HResult InitializeGalleryLibrary(bool run_flag) {
    GalleryLibrary& library = Library();
    std::lock_guard guard(library.mutex);
    // Post-increment: only the call that finds zero goes on. For example, a second call sees 1,
    // leaves 2 and returns S_OK.
    if (library.references++ > 0) {
        return S_OK;
    }
    ManifestLockGuard lock;
    SetCurrentLibraryLanguage(kDefaultLanguage);
    library.initializer = std::make_unique<CGalleryInitializeThread>(run_flag);
    return library.initializer->Start(!run_flag);
}

void WaitForGalleryLibrary(const WaitHook& hook) {
    GalleryLibrary& library = Library();
    CGalleryInitializeThread* initializer = nullptr;
    {
        std::lock_guard guard(library.mutex);
        initializer = library.initializer.get();
    }
    // Wait runs without the mutex held, so other library calls are not held up while it waits.
    if (initializer != nullptr) {
        initializer->Wait(hook);
    }
}

bool GalleryLibraryReady() {
    GalleryLibrary& library = Library();
    std::lock_guard guard(library.mutex);
    return library.initializer != nullptr && library.initializer->IsDone();
}

void ShutdownGalleryLibrary() {
    GalleryLibrary& library = Library();
    std::unique_ptr<CGalleryInitializeThread> initializer;
    {
        std::lock_guard guard(library.mutex);
        // A count already at zero returns without going negative. Otherwise only the call that
        // brings the count to zero goes on; with two starts, the first shutdown leaves 1 and
        // returns.
        if (library.references == 0 || --library.references > 0) {
            return;
        }
        // Once moved out, GalleryLibraryReady reports false.
        initializer = std::move(library.initializer);
    }
    if (initializer) {
        initializer->Cancel();
        initializer->Wait();
    }
}

}  // namespace curatrix
