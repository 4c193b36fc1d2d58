#include "engine/gallery_rebuild.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/gallery_content.h"
#include "engine/installed_manifest.h"
#include "engine/manifest_merge.h"
#include "formats/manifest_lock.h"
#include "formats/manifest_writer.h"
#include "platform/contained_path.h"
#include "platform/file_util.h"
#include "platform/folder_listing.h"
#include "platform/heap_setup.h"
#include "platform/side_task.h"

namespace curatrix {

namespace {

// Below this many records a second thread costs more than it saves.
constexpr std::size_t kRecordsForTwoThreads = 512;
// How far opening may run ahead of the merge: parsed records wait in memory.
constexpr std::size_t kRecordsAhead = 32;

HResult OpenRecord(int folder_fd, const fs::path& folder, const std::string& name,
                   std::unique_ptr<ManifestDocument>& record) {
    record = std::make_unique<ManifestDocument>();
    const HResult hr = OpenManifestAt(folder_fd, folder, name, *record);
    return Failed(hr) ? hr : CheckResourceHrefs(*record);
}

// What is left of a record after its merge: the document and the nodes whose content went
// to the nodes they matched.
struct RecordRemains {
    std::unique_ptr<ManifestDocument> record;
    std::vector<std::unique_ptr<ManifestNode>> nodes;
};

// Hands out the records of a folder in listing order. With enough of them, a second thread
// opens records ahead of the consumer, so that parsing, most of a rebuild, runs on two
// processors while the merge keeps the listing order (of two records with one identifier
// the later one wins). Both threads take the next record nobody has claimed yet, so neither
// waits for the other while there is a record to open within reach.
// What is left of a record the second thread opened goes back to it to be freed (Retire):
// the heap gives each thread its own arena, and a block freed by another thread than the
// one that allocated it takes the lock of that thread's arena, which the opening thread
// holds for nearly every allocation it makes. Freed by the consumer, the remains of every
// record made the two threads wait for each other at that lock thousands of times a rebuild.
class OrderedRecords {
  public:
    OrderedRecords(int folder_fd, const fs::path& folder, const std::vector<std::string>& names)
        : folderFd_(folder_fd), folder_(folder), names_(names) {
        if (names.size() >= kRecordsForTwoThreads && std::thread::hardware_concurrency() > 1) {
            try {
                helper_ = std::thread([this] {
                    AdviseHugePagesForThreadHeap();
                    OpenAhead();
                });
            } catch (const std::system_error&) {
                // no thread to be had: the consumer opens them all
            }
        }
    }
    ~OrderedRecords() {
        if (helper_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stop_ = true;
            }
            changed_.notify_all();
            helper_.join();
        }
        // Anything the helper did not get to is freed here, now that no thread allocates.
    }
    OrderedRecords(const OrderedRecords&) = delete;
    OrderedRecords& operator=(const OrderedRecords&) = delete;

    // Record i, for i = 0, 1, 2, ... in turn.
    HResult Take(std::size_t i, std::unique_ptr<ManifestDocument>& record) {
        if (!helper_.joinable()) {
            return OpenRecord(folderFd_, folder_, names_[i], record);
        }
        std::unique_lock lock(mutex_);
        for (;;) {
            Slot& slot = slots_[i % kRecordsAhead];
            if (slot.ready) {
                record = std::move(slot.record);
                const HResult result = slot.result;
                takenFromHelper_ = slot.byHelper;
                slot = Slot();
                taken_ = i + 1;
                lock.unlock();
                changed_.notify_all();
                return result;
            }
            // The helper has record i in hand: open a later one meanwhile, if one is in reach.
            if (!OpenNextClaim(lock, false)) {
                changed_.wait(lock);
            }
        }
    }

    // Frees what is left of the record taken last on the thread that opened it.
    void Retire(RecordRemains remains) {
        if (!takenFromHelper_) {
            return;  // opened here: freed here, now
        }
        {
            std::lock_guard lock(mutex_);
            retired_.push_back(std::move(remains));
        }
        changed_.notify_all();
    }

  private:
    struct Slot {
        std::unique_ptr<ManifestDocument> record;
        HResult result = S_OK;
        bool ready = false;
        bool byHelper = false;
    };

    // Claims the next record nobody has claimed, if it is within reach of the merge, and
    // opens it with the lock released. False when there was none to claim.
    bool OpenNextClaim(std::unique_lock<std::mutex>& lock, bool by_helper) {
        if (next_ >= names_.size() || next_ >= taken_ + kRecordsAhead) {
            return false;
        }
        const std::size_t claimed = next_++;
        lock.unlock();
        std::unique_ptr<ManifestDocument> record;
        const HResult result = OpenRecord(folderFd_, folder_, names_[claimed], record);
        lock.lock();
        Slot& slot = slots_[claimed % kRecordsAhead];
        slot.record = std::move(record);
        slot.result = result;
        slot.ready = true;
        slot.byHelper = by_helper;
        return true;
    }

    void OpenAhead() {
        std::vector<RecordRemains> freeing;
        freeing.reserve(kRecordsAhead);
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] {
                return stop_ || !retired_.empty() || next_ >= names_.size() ||
                       next_ < taken_ + kRecordsAhead;
            });
            if (stop_) {
                return;
            }
            if (!retired_.empty()) {
                // Moved out, so that the list keeps its capacity and the consumer's memory.
                for (RecordRemains& remains : retired_) {
                    freeing.push_back(std::move(remains));
                }
                retired_.clear();
                lock.unlock();
                freeing.clear();
                lock.lock();
                continue;
            }
            if (next_ >= names_.size()) {
                // Every record is claimed: stay to free the remains of those still to merge.
                if (taken_ >= names_.size()) {
                    return;
                }
                changed_.wait(lock);
                continue;
            }
            OpenNextClaim(lock, true);
            changed_.notify_all();
        }
    }

    int folderFd_;
    const fs::path& folder_;
    const std::vector<std::string>& names_;
    std::array<Slot, kRecordsAhead> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t taken_ = 0;  // records before this one are with the consumer
    std::size_t next_ = 0;   // records before this one are claimed by one thread or the other
    bool stop_ = false;
    bool takenFromHelper_ = false;        // whether the helper opened the record taken last
    std::vector<RecordRemains> retired_;  // to be freed by the helper
    std::thread helper_;                  // last: it starts once everything above is ready
};

HResult CollectRecords(const fs::path& location, ManifestDocument& collected,
                       IGalleryManifestOpenObserver* observer, FailureDetail* why) {
    // One descriptor on the record folder serves the listing and every record's open.
    const fs::path folder = RecordFolder(location);
    UniqueFd folder_fd;
    std::vector<std::string> records;
    if (const HResult listed = OpenRecordFolder(location, folder_fd, records, why);
        Failed(listed)) {
        return listed;
    }
    OrderedRecords ordered(folder_fd.get(), folder, records);
    for (std::size_t i = 0; i < records.size(); ++i) {
        RecordRemains remains;
        std::unique_ptr<ManifestDocument>& record = remains.record;
        const HResult opened = ordered.Take(i, record);
        if (IsReadFailure(opened)) {
            Explain(why, FailureStep::ReadGallery, "the record %s cannot be read: %s",
                    {(folder / records[i]).string(), DescribeFailure(opened)});
            return opened;
        }
        if (Succeeded(opened)) {
            const HResult hr = MergeManifestNodes(collected, *record, &remains.nodes);
            if (Failed(hr)) {
                return hr;
            }
        }
        ordered.Retire(std::move(remains));
        if (observer != nullptr) {
            const HResult answer = observer->OnManifestOpenProgress(
                static_cast<float>(i + 1) / static_cast<float>(records.size()));
            if (Failed(answer)) {
                return answer;
            }
        }
    }
    return S_OK;
}

// The normal forms of the hrefs that the old model or the removed packages listed and the new
// model does not: only files this gallery listed itself are candidates for deletion.
std::vector<std::string> UnusedFiles(const ManifestDocument& before, const ManifestDocument& after,
                                     const std::vector<std::string>& removed_hrefs) {
    GalleryHrefSet used;
    used.InsertAll(after);
    std::vector<std::string> unused;
    auto check = [&](const std::string& href) {
        if (!used.Contains(href)) {
            if (std::optional<std::string> normalised = GalleryHref(href)) {
                unused.push_back(std::move(*normalised));
            }
        }
    };
    ForEachResource(before, [&](const ManifestResource& resource) { check(resource.href); });
    for (const std::string& href : removed_hrefs) {
        check(href);
    }
    return unused;
}

}  // namespace

HResult RebuildGalleryManifest(ManifestDocument& gallery, IGalleryManifestOpenObserver* observer,
                               const std::vector<std::string>& removed_hrefs, const WaitHook& hook,
                               FailureDetail* why) {
    const fs::path location = GalleryLocationOf(gallery);
    if (location.empty()) {
        return E_INVALIDARG;
    }
    {
        ManifestLockGuard lock(hook);
        ManifestDocument collected;
        HResult hr = CollectRecords(location, collected, observer, why);
        if (Failed(hr)) {
            return hr;
        }
        collected.metadata = gallery.metadata;
        collected.stringVersions = gallery.stringVersions;
        const fs::path manifest = ManifestFileOf(gallery);
        // Which files the gallery listed before and lists no more is worked out by a second
        // thread while the manifest is written; both only read the models.
        std::vector<std::string> unused;
        SideTask finding([&] { unused = UnusedFiles(gallery, collected, removed_hrefs); });
        hr = SaveManifest(collected, manifest);
        finding.Wait();
        if (Failed(hr)) {
            return hr;
        }
        ContainedFolderCache folders;
        for (const std::string& file : unused) {
            // Never through a folder that someone replaced by a link. A file that cannot be
            // deleted stays as content that no record lists; the gallery is whole without it.
            IgnoreResult(folders.Delete(location, location / file));
        }

        gallery.organizations.Clear();
        for (auto& organization : collected.organizations.ReleaseAll()) {
            gallery.AddOrganization(std::move(organization));
        }
        std::error_code ec;
        gallery.lastWriteTime = fs::last_write_time(manifest, ec);
        gallery.modified = false;
    }
    if (observer != nullptr) {
        // The manifest is saved and the model replaced: a cancel this late has nothing left
        // to stop.
        IgnoreResult(observer->OnManifestOpenProgress(1.0f));
    }
    return S_OK;
}

}  // namespace curatrix
