#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/failure_detail.h"
#include "engine/fetch_types.h"
#include "engine/parallel_downloads.h"
#include "platform/file_util.h"

namespace curatrix {

// The downloads of a run that go on together: one job per file name, in the order the run
// takes them, and the names refused before any transfer (a name that leaves the work folder,
// a checksum that is no checksum). Files that nobody took are deleted when it goes.
class WebFetches {
  public:
    WebFetches(std::size_t connections, std::size_t lookahead, const std::atomic<bool>& cancel)
        : downloads_(std::make_unique<ParallelDownloads>(connections, lookahead, &cancel)) {}
    ~WebFetches() {
        downloads_.reset();  // stops the transfers that still run
        for (const Entry& entry : entries_) {
            if (!entry.taken) {
                // They lie in the run's work folder, which goes as a whole when the run ends.
                IgnoreResult(DeleteFileForce(entry.plan.local));
            }
        }
    }
    WebFetches(const WebFetches&) = delete;
    WebFetches& operator=(const WebFetches&) = delete;

    void Add(const std::string& name, PlannedDownload plan, DownloadOptions options) {
        if (Has(name)) {
            return;
        }
        byName_.emplace(name, entries_.size());
        downloads_->Add({plan.url, plan.local, std::move(options)});
        entries_.push_back({std::move(plan), {}, S_OK, false});
    }
    void AddRefused(const std::string& name, HResult code, FailureDetail why) {
        if (Has(name)) {
            return;
        }
        byName_.emplace(name, entries_.size());
        downloads_->Add({});  // keeps the numbers of jobs and entries equal; ends at once
        entries_.push_back({{}, std::move(why), code, false});
    }
    // A start that fails gives every job a failure of its own, which its fetch reports.
    void Start() { IgnoreResult(downloads_->Start()); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }

    // The name has a download that nobody has taken yet.
    [[nodiscard]] bool Has(const std::string& name) const {
        const auto it = byName_.find(name);
        return it != byName_.end() && !entries_[it->second].taken;
    }

    // The file of the name's download once it has ended well and before anyone took it, for
    // reading it ahead; nullopt otherwise. Take still gives its result.
    [[nodiscard]] std::optional<fs::path> Downloaded(const std::string& name) const {
        const auto it = byName_.find(name);
        if (it == byName_.end()) {
            return std::nullopt;
        }
        const Entry& entry = entries_[it->second];
        if (entry.taken || Failed(entry.refusal) || !downloads_->Succeeded(it->second)) {
            return std::nullopt;
        }
        return entry.plan.local;
    }

    struct Taken {
        HResult code = E_FAIL;
        const PlannedDownload* plan = nullptr;
        DownloadEnd end;
        FailureDetail why;
    };
    // The download of the name once it has ended, waiting at most `timeout`.
    [[nodiscard]] std::optional<Taken> Take(const std::string& name,
                                            std::chrono::milliseconds timeout) {
        const std::size_t job = byName_.at(name);
        Entry& entry = entries_[job];
        if (Failed(entry.refusal)) {
            entry.taken = true;
            return Taken{entry.refusal, &entry.plan, {}, entry.why};
        }
        const auto result = downloads_->Wait(job, timeout);
        if (!result) {
            return std::nullopt;
        }
        entry.taken = true;
        return Taken{result->code,
                     &entry.plan,
                     DownloadEnd{result->actual_sha256, result->bytes, result->elapsed,
                                 result->failure, result->fetched_url},
                     {}};
    }
    // How far the name's download has come (0 to 1), and the downloads after it together.
    double Fraction(const std::string& name) const {
        return downloads_->Fraction(byName_.at(name));
    }
    double FractionAfter(const std::string& name) const {
        return downloads_->FractionFrom(byName_.at(name) + 1);
    }

  private:
    struct Entry {
        PlannedDownload plan;
        FailureDetail why;
        HResult refusal = S_OK;  // failed: refused before any transfer
        bool taken = false;
    };
    std::unique_ptr<ParallelDownloads> downloads_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> byName_;
};

}  // namespace curatrix
