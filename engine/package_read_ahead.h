#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "formats/manifest_document.h"
#include "formats/package_archive.h"

namespace curatrix {

namespace fs = std::filesystem;

// A package archive read ahead of its installation: the whole file in memory, its manifest
// read and the files that the manifest lists inflated, so that installing it only writes.
struct PreparedPackage {
    fs::path path;
    PackageArchive archive;  // open on the copy in memory, the listed files preloaded
    std::optional<ManifestDocument> manifest;  // set once prepared
    std::string sha256;                        // of the bytes read, when it was asked for
    std::uint64_t held = 0;                    // bytes of the copy and of the preloaded files
};

// Prepares the packages of a run on a thread of its own while the run installs those before
// them, so that reading and inflating packages overlaps writing them. The run offers
// packages in the order it installs them and takes each when it comes to it; whatever it
// passes over is dropped. Nothing here touches the gallery, so every file, record and
// journal entry is written by the run itself, in its own order.
//
// Memory stays bounded: the thread prepares packages ahead only while those waiting for the
// run hold less than `ahead_limit` bytes (always at least one), and a package whose archive
// and listed files come to more than `package_limit` is not prepared, nor is one that cannot
// be read or opened whole: the run installs those from their files as before, and its own
// attempt says what is wrong.
class PackageReadAhead {
  public:
    static constexpr std::uint64_t kPackageLimit = std::uint64_t{8} << 20;
    static constexpr std::uint64_t kAheadLimit = std::uint64_t{4} << 20;

    explicit PackageReadAhead(std::uint64_t package_limit = kPackageLimit,
                              std::uint64_t ahead_limit = kAheadLimit);
    // Stops the package being prepared and waits for the thread.
    ~PackageReadAhead();
    PackageReadAhead(const PackageReadAhead&) = delete;
    PackageReadAhead& operator=(const PackageReadAhead&) = delete;

    // Queues the package `name`, whose archive is at `path`; with `digest`, the SHA-256 of
    // the bytes read is taken too.
    void Offer(const std::string& name, const fs::path& path, bool digest);
    // The package offered as `name`, once prepared (waiting while it is being prepared); the
    // packages offered before it are dropped. Null when it was not offered or could not be
    // prepared.
    [[nodiscard]] std::unique_ptr<PreparedPackage> Take(const std::string& name);
    // Gives a package back once installed, so that its buffers serve a later one.
    void Recycle(std::unique_ptr<PreparedPackage> package);

  private:
    struct Job {
        std::string name;
        fs::path path;
        bool digest = false;
        bool started = false;
        bool done = false;
        bool dropped = false;
        std::unique_ptr<PreparedPackage> result;
    };

    void Work();
    // The next job to prepare, when memory allows one; null otherwise. Under the lock.
    [[nodiscard]] std::shared_ptr<Job> NextJob() const;
    // Lets go of a prepared package nobody will install. Under the lock.
    void Drop(Job& job);
    // The package read and opened, or null.
    [[nodiscard]] std::unique_ptr<PreparedPackage> Prepare(const Job& job,
                                                           std::unique_ptr<PreparedPackage> into);

    const std::uint64_t packageLimit_;
    const std::uint64_t aheadLimit_;
    std::mutex mutex_;
    std::condition_variable work_;      // the thread waits for a job or for memory
    std::condition_variable prepared_;  // Take waits for its package
    std::deque<std::shared_ptr<Job>> jobs_;
    std::uint64_t held_ = 0;  // bytes of the prepared packages that wait for the run
    std::unique_ptr<PreparedPackage> spare_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace curatrix
