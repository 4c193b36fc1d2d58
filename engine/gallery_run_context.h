#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/failure_detail.h"
#include "engine/fetch_types.h"
#include "engine/gallery_collection.h"
#include "engine/gallery_content.h"
#include "engine/gallery_progress_relay.h"
#include "engine/gallery_run_progress.h"
#include "engine/gallery_web_fetches.h"
#include "engine/run_log.h"
#include "engine/source_fetcher.h"
#include "engine/unfinished_run_guard.h"
#include "formats/manifest_document.h"
#include "formats/package_archive.h"

namespace curatrix {

namespace fs = std::filesystem;

// What a run of the installation works on: the opened gallery and catalogue, and the parts
// of the installation that fetch, guard and report. None of it belongs to the run.
struct GalleryRunParts {
    ManifestDocument& gallery;
    const CollectionList& collections;
    const std::vector<std::string>& removals;  // identifiers whose records the catalogue retires
    const fs::path& galleryLocation;
    bool downloadOnly;
    SourceFetcher& fetcher;
    UnfinishedRunGuard& guard;
    CGalleryInstallationMetaObserver& relay;
    PackageArchive& archive;  // the package being installed; keeps its buffers between packages
    const std::atomic<bool>& cancel;
    IRunLog* log;
};

// What one run learns on its way: its progress, whether anything succeeded or failed, the
// files fetched ahead, the downloads under way, and what the end of the run must rebuild.
// It lives for one run, so nothing of a run reaches the next.
class GalleryRunContext {
  public:
    GalleryRunContext(const GalleryRunParts& parts, bool remote)
        : parts(parts), remote(remote), progress(parts.collections, remote) {}

    [[nodiscard]] bool Canceled() const { return parts.cancel.load(std::memory_order_relaxed); }
    void Note(std::string_view sentence, const std::vector<std::string>& values) const {
        if (parts.log != nullptr) {
            parts.log->Note(sentence, values);
        }
    }
    void Report(std::int32_t status, const CGalleryCollection* collection, const std::string& name,
                std::int32_t percent, std::int32_t overall) {
        parts.relay.Report(status, collection, name, percent, overall);
    }
    // The package of the collection ended with `code`: the collection keeps the first failure
    // of its packages (a later package that works must not hide it), and the reason of the
    // latest failure goes with it to whoever shows it.
    static void Settle(CGalleryCollection& collection, HResult code, const std::string& package,
                       FailureDetail why);
    // How many resources use each gallery file, counted at the first change of a run and kept
    // in step by every package added or removed.
    GalleryHrefUses& HrefUses();
    // Counts again at the next change: after a failed add, which the rebuild repairs.
    void ForgetHrefUses() { hrefUses_.reset(); }
    // Deletes what was fetched ahead and stops the downloads nobody took.
    void DropFetches();

    const GalleryRunParts parts;
    const bool remote;  // the source is a web server
    RunProgress progress;
    bool anySuccess = false;
    bool anyFailure = false;
    Predownloaded predownloaded;
    std::unique_ptr<WebFetches> web;
    // Records were removed or replaced, or the manifest went out of step with them: the
    // gallery manifest is rebuilt from the records at the end.
    bool changed = false;
    std::vector<std::string> droppedHrefs;  // files of records dropped by this run
    FailureDetail failure;                  // why the run failed as a whole

  private:
    std::optional<GalleryHrefUses> hrefUses_;
};

}  // namespace curatrix
