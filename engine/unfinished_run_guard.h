#pragma once

#include <filesystem>
#include <string_view>

#include "engine/failure_detail.h"
#include "engine/package_journal.h"
#include "formats/manifest_document.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace fs = std::filesystem;

// Keeps a gallery whole across runs that die half way. Before a run's first change it marks
// the gallery as being changed (a file that must be on disk first) and journals what each
// package writes or removes; once everything the run wrote is on disk it clears both. An
// open that finds the mark repairs the gallery: the manifest is rebuilt from the records,
// removals that a dead run began are finished and files that no record lists go.
class UnfinishedRunGuard {
  public:
    // The file in the gallery folder that exists while a run may have left records, files
    // and the gallery manifest out of step.
    static constexpr std::string_view kMarkerName = ".curatrix-run-unfinished";

    // The gallery the guard keeps; in a download folder (`download_only`) there is nothing
    // to guard and marking and clearing do nothing.
    void Attach(const fs::path& gallery_location, bool download_only) {
        galleryLocation_ = gallery_location;
        downloadOnly_ = download_only;
    }

    // Whether an earlier run left the mark; fails, with the reason, when that cannot be told.
    [[nodiscard]] HResult LookForMark(bool& marked, FailureDetail& why) const;
    // Deletes the temporary files that writes cut short left in the gallery and its record
    // folder. Fails, with the reason, when a folder cannot be listed or a file that would be
    // read as a record cannot be deleted.
    [[nodiscard]] HResult DeleteInterruptedWrites(FailureDetail& why) const;
    // Brings the gallery manifest back in step with the records and clears the mark.
    [[nodiscard]] HResult Repair(ManifestDocument& gallery, FailureDetail* why);

    [[nodiscard]] HResult Mark(FailureDetail& why);
    // Flushes what the run wrote, then removes the journal and the marker; with a failed
    // flush both stay (the next open repairs). The first error is returned, its reason in
    // `why`.
    [[nodiscard]] HResult Clear(FailureDetail& why);

    // The journal of the run under way.
    PackageJournal& journal() { return journal_; }

  private:
    // Removals that a dead run began: their packages' files that nothing else uses go, then
    // their records, and the gallery manifest is saved without them.
    [[nodiscard]] HResult FinishInterruptedRemovals(ManifestDocument& gallery,
                                                    FailureDetail* why) const;

    fs::path galleryLocation_;
    bool downloadOnly_ = false;
    PackageJournal journal_;
    // The gallery folder as Mark opened it, before the run's first change, for Clear's flush:
    // the kernel reports a writeback error only to descriptors opened before it happened, so
    // one met by the kernel's own writeback during a long run still fails the flush.
    UniqueFd flushFolder_;
};

}  // namespace curatrix
