#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/http_download.h"
#include "platform/result.h"

namespace curatrix {

// How many transfers a web source gets at once unless the user says otherwise.
inline constexpr std::size_t kDefaultConnections = 4;
// More would burden the publisher's server without making a run much faster.
inline constexpr std::size_t kMaxConnections = 16;

// Downloads a list of files over one libcurl multi handle on a thread of its own: up to
// `connections` transfers run at once and connections to a server are kept and reused. Each
// file follows the rules of DownloadUrlToFile (retries with growing waits, resumed ranges,
// partial files kept for a later run, credential questions, checksum), and starts in the
// order it was added, at most `lookahead` files after the last one the consumer took, so
// that a consumer that takes them in that order installs one while later ones arrive and
// the downloaded files waiting for it stay few.
class ParallelDownloads {
  public:
    struct Job {
        std::string url;
        std::filesystem::path local_path;
        DownloadOptions options;  // its actual_sha256, failure and fetched_url are ignored:
                                  // see Result
    };
    struct Result {
        HResult code = E_FAIL;
        std::string actual_sha256;  // when a checksum was expected
        std::uint64_t bytes = 0;    // of the finished file
        std::chrono::milliseconds elapsed{0};
        std::string failure;      // why it failed (see DownloadOptions::failure)
        std::string fetched_url;  // the address the body came from, after redirects
    };
    static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

    // `cancel`, when given, is watched as well as Cancel(): set, every transfer stops.
    ParallelDownloads(std::size_t connections, std::size_t lookahead,
                      const std::atomic<bool>* cancel = nullptr);
    // Stops what still runs (kept bytes stay for a later run) and waits for the thread.
    ~ParallelDownloads();
    ParallelDownloads(const ParallelDownloads&) = delete;
    ParallelDownloads& operator=(const ParallelDownloads&) = delete;

    // Adds a file before Start; its number (0, 1, ...). A job without an address ends with
    // E_INVALIDARG without a transfer.
    std::size_t Add(Job job);
    // Starts the transfers. E_FAIL when libcurl or the thread cannot start: every job then
    // ends with E_FAIL.
    [[nodiscard]] HResult Start();

    // The job's result once it has finished, waiting at most `timeout` for it; nullopt while
    // it runs. Taking a result lets the files after it start (see lookahead).
    [[nodiscard]] std::optional<Result> Wait(std::size_t job, std::chrono::milliseconds timeout);
    // Whether the job has finished and succeeded, without taking its result.
    [[nodiscard]] bool Succeeded(std::size_t job) const;
    // How far the job has come, from 0 (not started) to 1 (finished, whatever its result),
    // by the bytes that arrived out of those announced.
    double Fraction(std::size_t job) const;
    // The sum of Fraction over the jobs from `first` on.
    double FractionFrom(std::size_t first) const;
    // Stops every transfer at once; jobs that have not finished end with E_ABORT.
    void Cancel();

    std::size_t size() const { return jobs_.size(); }

  private:
    struct JobState;
    class Loop;
    double FractionLocked(const JobState& state) const;
    void Publish(std::size_t job, Result result);
    [[nodiscard]] bool CancelRequested() const;

    std::size_t connections_;
    std::size_t lookahead_;
    const std::atomic<bool>* externalCancel_;
    std::atomic<bool> canceled_{false};
    std::vector<std::unique_ptr<JobState>> jobs_;
    std::atomic<std::size_t> taken_{0};    // results up to here were taken
    std::atomic<std::size_t> started_{0};  // jobs from here on have not started
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable finished_;
};

}  // namespace curatrix
