#include "engine/package_read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/gallery_content.h"
#include "formats/gallery_paths.h"
#include "platform/file_util.h"
#include "platform/sha256.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace {

// The whole regular file, when it holds at most `limit` bytes; false otherwise or when it
// cannot be read (the run's own reading of it says why).
bool ReadArchiveFile(const fs::path& path, std::uint64_t limit, std::string& bytes) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<std::uint64_t>(info.st_size) > limit) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(info.st_size));
    const ssize_t got = ReadUpTo(fd.get(), bytes.data(), bytes.size());
    if (got != static_cast<ssize_t>(bytes.size())) {
        return false;
    }
    // A file that grew since fstat is left to the run's own reading, which takes all of it.
    char more = 0;
    return ReadUpTo(fd.get(), &more, 1) == 0;
}

}  // namespace

PackageReadAhead::PackageReadAhead(std::uint64_t package_limit, std::uint64_t ahead_limit)
    : packageLimit_(package_limit), aheadLimit_(ahead_limit), thread_([this] { Work(); }) {}

PackageReadAhead::~PackageReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void PackageReadAhead::Offer(const std::string& name, const fs::path& path, bool digest) {
    try {
        auto job = std::make_shared<Job>();
        job->name = name;
        job->path = path;
        job->digest = digest;
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    } catch (const std::exception&) {
        return;  // not prepared, then: the run installs the package from its file
    }
    work_.notify_one();
}

std::unique_ptr<PreparedPackage> PackageReadAhead::Take(const std::string& name) {
    std::unique_lock lock(mutex_);
    while (!jobs_.empty() && jobs_.front()->name != name) {
        Drop(*jobs_.front());
        jobs_.pop_front();
    }
    if (jobs_.empty()) {
        return nullptr;
    }
    // Only the run offers and takes, so the job stays at the front while it is prepared;
    // being first, it is prepared whatever the others hold.
    const std::shared_ptr<Job> job = jobs_.front();
    if (!job->done) {
        work_.notify_one();
        prepared_.wait(lock, [&] { return job->done; });
    }
    jobs_.pop_front();
    if (job->result != nullptr) {
        held_ -= job->result->held;
        work_.notify_one();  // room for the next
    }
    return std::move(job->result);
}

void PackageReadAhead::Drop(Job& job) {
    job.dropped = true;  // one being prepared stops at its next file
    if (job.result != nullptr) {
        held_ -= job.result->held;
        spare_ = std::move(job.result);
        work_.notify_one();
    }
}

void PackageReadAhead::Recycle(std::unique_ptr<PreparedPackage> package) {
    if (package == nullptr) {
        return;
    }
    // Its copy of the archive and its model go now, not when it is reused.
    package->archive.Close();
    package->manifest.reset();
    std::lock_guard lock(mutex_);
    spare_ = std::move(package);
}

std::shared_ptr<PackageReadAhead::Job> PackageReadAhead::NextJob() const {
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        if (!jobs_[i]->started) {
            // The package the run waits for (or will next) goes whatever the others hold.
            return i == 0 || held_ < aheadLimit_ ? jobs_[i] : nullptr;
        }
    }
    return nullptr;
}

void PackageReadAhead::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::shared_ptr<Job> job;
        work_.wait(lock, [&] { return stop_ || (job = NextJob()) != nullptr; });
        if (stop_) {
            return;
        }
        job->started = true;
        std::unique_ptr<PreparedPackage> into = std::move(spare_);
        lock.unlock();
        std::unique_ptr<PreparedPackage> prepared;
        try {
            prepared = Prepare(*job, std::move(into));
        } catch (const std::exception&) {
            prepared.reset();  // not prepared: the run installs it from its file
        }
        lock.lock();
        if (job->dropped) {
            spare_ = std::move(prepared);
        } else if (prepared != nullptr) {
            held_ += prepared->held;
            job->result = std::move(prepared);
        }
        job->done = true;
        prepared_.notify_one();
    }
}

std::unique_ptr<PreparedPackage> PackageReadAhead::Prepare(const Job& job,
                                                           std::unique_ptr<PreparedPackage> into) {
    std::unique_ptr<PreparedPackage> package =
        into != nullptr ? std::move(into) : std::make_unique<PreparedPackage>();
    package->held = 0;
    ManifestDocument& manifest = package->manifest.emplace();
    package->sha256.clear();
    std::string bytes;
    if (!IsPackageArchiveName(job.path) || !ReadArchiveFile(job.path, packageLimit_, bytes)) {
        return nullptr;
    }
    std::uint64_t held = bytes.size();
    if (job.digest) {
        package->sha256 = Sha256OfBytes(bytes);
        if (package->sha256.empty()) {
            return nullptr;
        }
    }
    PackageArchive& archive = package->archive;
    if (!archive.OpenInMemory(std::move(bytes))) {
        return nullptr;
    }
    // Files count against the limit by the sizes they declare, which inflating cannot pass.
    const auto admit = [&](std::string_view name) {
        const std::optional<std::uint64_t> size = archive.DeclaredSize(name);
        if (!size || *size > packageLimit_ - held) {
            return false;
        }
        held += *size;
        return true;
    };
    if (!admit(kGalleryManifestName) || !archive.Preload(kGalleryManifestName) ||
        Failed(ReadManifestFromOpenArchive(archive, job.path, manifest))) {
        return nullptr;
    }
    for (const std::string& file : PackageGalleryFiles(manifest)) {
        if (!archive.HasFile(file)) {
            continue;  // the installation says that it is missing
        }
        if (!admit(file)) {
            return nullptr;
        }
        // Damaged data stays in the archive, where extracting it fails as it would have.
        if (!archive.Preload(file)) {
            continue;
        }
        std::lock_guard lock(mutex_);
        if (stop_ || job.dropped) {
            return nullptr;
        }
    }
    package->path = job.path;
    package->held = held;
    return package;
}

}  // namespace curatrix
