// Reading side of the zip archive operations: whole-archive extraction, one entry to a file,
// one entry into memory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "formats/gallery_paths.h"
#include "formats/output_folder.h"
#include "formats/zip_archive.h"
#include "formats/zip_central_directory.h"
#include "formats/zip_entry_reader.h"
#include "formats/zip_handle.h"
#include "platform/file_util.h"

namespace curatrix {

namespace {

std::uint64_t FileSize(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// One entry to write, with its checked place below the destination.
struct PlannedEntry {
    ZipEntryInfo info;
    ZipEntryLocation location;  // where its data lies, when read directly
    std::string folder;         // relative, "/" between parts; empty for the root
    std::string leaf;           // empty for a folder entry
};

bool PlanEntry(zip_t* zip, zip_uint64_t index, ExtractionBudget& budget, PlannedEntry& planned) {
    if (!ReadZipEntryInfo(zip, index, planned.info) || planned.info.is_symlink) {
        return false;
    }
    const auto relative = SafeRelativePath(planned.info.name);
    if (!relative || !budget.AdmitDeclared(planned.info)) {
        return false;
    }
    if (planned.info.is_folder) {
        planned.folder = relative->generic_string();
    } else {
        planned.folder = relative->parent_path().generic_string();
        planned.leaf = relative->filename().string();
    }
    return true;
}

// The archive file, read directly with positioned reads when its central directory agrees
// entry by entry with what libzip read; otherwise every entry goes through libzip.
class ArchiveData {
  public:
    ArchiveData(const fs::path& archive, std::vector<PlannedEntry>& plan) {
        fd_ = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
            return;
        }
        size_ = static_cast<std::uint64_t>(info.st_size);
        std::vector<ZipEntryLocation> locations;
        if (!ReadZipEntryLocations(fd_, size_, locations) || locations.size() != plan.size()) {
            return;
        }
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const ZipEntryInfo& entry = plan[i].info;
            if (locations[i].compressed_size != entry.compressed_size ||
                locations[i].crc != entry.crc || entry.encrypted || !IsPlainMethod(entry.method)) {
                return;
            }
            plan[i].location = locations[i];
        }
        direct_ = true;
    }
    ~ArchiveData() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ArchiveData(const ArchiveData&) = delete;
    ArchiveData& operator=(const ArchiveData&) = delete;

    bool direct() const { return direct_; }
    ArchiveBytes bytes() const { return ArchiveBytes::OfFile(fd_, size_); }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool direct_ = false;
};

// Entries are handed out in batches of neighbours, so that each worker keeps writing into
// the folder it has open, and so that a few large entries spread over the workers.
struct Batch {
    std::size_t begin;
    std::size_t end;
};

// Costs in bytes: an entry costs its inflated size plus about what creating a file costs.
constexpr std::uint64_t kEntryCost = 16 << 10;
constexpr std::uint64_t kBatchCost = 4 << 20;
constexpr std::size_t kBatchEntries = 256;
// Below this a second thread costs more than it saves.
constexpr std::uint64_t kParallelCost = 8 << 20;
constexpr unsigned kMaxWorkers = 4;

std::vector<Batch> MakeBatches(const std::vector<PlannedEntry>& plan, std::uint64_t& total) {
    std::vector<Batch> batches;
    std::uint64_t cost = 0;
    total = 0;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const std::uint64_t entry = plan[i].info.size + kEntryCost;
        cost += entry;
        total += entry;
        if (cost >= kBatchCost || i + 1 - begin >= kBatchEntries || i + 1 == plan.size()) {
            batches.push_back({begin, i + 1});
            begin = i + 1;
            cost = 0;
        }
    }
    return batches;
}

// Shared by the workers of one extraction; each worker has its own buffers and open folder.
struct SharedWork {
    const fs::path& destination;
    const std::vector<PlannedEntry>& plan;
    const std::vector<Batch>& batches;
    const ArchiveData& data;
    zip_t* zip;  // only for the calling thread, and only when the data is not read directly
    ExtractionBudget& budget;
    std::atomic<std::size_t> next_batch{0};
    std::atomic<bool> failed{false};
};

bool WriteEntry(SharedWork& work, OutputFolder& output, ZipEntryReader& reader,
                const PlannedEntry& entry) {
    const int folder = output.Enter(entry.folder);
    if (folder < 0) {
        return false;
    }
    if (entry.info.is_folder) {
        return true;
    }
    const int fd = OutputFolder::CreateFile(folder, entry.leaf);
    if (fd < 0) {
        return false;
    }
    FileSink sink(fd);
    // An empty entry needs no read: there is nothing to check or write.
    bool ok = entry.info.size == 0 ||
              (work.data.direct()
                   ? reader.CopyAt(work.data.bytes(), entry.location, entry.info, work.budget, sink)
                   : reader.Copy(work.zip, entry.info, work.budget, sink));
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        OutputFolder::RemoveFile(folder, entry.leaf);  // no half-written file stays behind
    }
    return ok;
}

void RunWorker(SharedWork& work) {
    try {
        OutputFolder output;
        if (!output.Open(work.destination)) {
            work.failed = true;
            return;
        }
        ZipEntryReader reader;
        for (;;) {
            const std::size_t b = work.next_batch.fetch_add(1);
            if (b >= work.batches.size()) {
                return;
            }
            for (std::size_t i = work.batches[b].begin; i < work.batches[b].end; ++i) {
                if (work.failed.load(std::memory_order_relaxed) ||
                    !WriteEntry(work, output, reader, work.plan[i])) {
                    work.failed = true;
                    return;
                }
            }
        }
    } catch (const std::exception&) {
        work.failed = true;
    }
}

bool ExtractArchiveImpl(const fs::path& archive, const fs::path& destination,
                        const ArchiveLimits& limits) {
    ZipHandle zip = ZipHandle::OpenForReading(archive);
    if (!zip) {
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0) {
        return false;
    }
    ExtractionBudget budget(limits, FileSize(archive));
    // Every name and size is checked before the first byte is written.
    std::vector<PlannedEntry> plan(static_cast<std::size_t>(count));
    std::unordered_set<std::string> targets;
    bool repeated_target = false;
    for (zip_uint64_t i = 0; i < plan.size(); ++i) {
        if (!PlanEntry(zip.get(), i, budget, plan[i])) {
            return false;
        }
        if (!plan[i].info.is_folder) {
            repeated_target |= !targets.insert(plan[i].folder + '/' + plan[i].leaf).second;
        }
    }
    if (!CreateFolderWithParents(destination)) {
        return false;
    }
    const ArchiveData data(archive, plan);
    std::uint64_t total_cost = 0;
    const std::vector<Batch> batches = MakeBatches(plan, total_cost);
    SharedWork work{destination, plan, batches, data, zip.get(), budget};

    // Inflating and creating files are both CPU-bound on a warm cache, so a large archive
    // whose data is read directly is extracted by a few workers (a libzip handle cannot be
    // shared between threads; positioned reads on one descriptor can). Entries that name the
    // same file are written in archive order, by one thread, so that the last one wins.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t extra = !data.direct() || repeated_target || total_cost < kParallelCost
                                  ? 0
                                  : std::min<std::size_t>({cores, kMaxWorkers, batches.size()}) - 1;
    std::vector<std::thread> helpers;
    for (std::size_t i = 0; i < extra; ++i) {
        try {
            helpers.emplace_back(RunWorker, std::ref(work));
        } catch (const std::system_error&) {
            break;  // no thread to be had: the calling thread does the rest
        }
    }
    RunWorker(work);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return !work.failed;
}

// Finds the first entry with the stored name and checks it like an extracted one.
bool FindEntry(zip_t* zip, std::string_view name, ExtractionBudget& budget, ZipEntryInfo& info) {
    const std::string wanted(name);
    const zip_int64_t index = zip_name_locate(zip, wanted.c_str(), 0);
    return index >= 0 && ReadZipEntryInfo(zip, static_cast<zip_uint64_t>(index), info) &&
           !info.is_symlink && !info.is_folder && budget.AdmitDeclared(info);
}

bool ExtractArchiveEntryImpl(const fs::path& archive, std::string_view entry_name,
                             const fs::path& target, const ArchiveLimits& limits) {
    ZipHandle zip = ZipHandle::OpenForReading(archive);
    ExtractionBudget budget(limits, FileSize(archive));
    ZipEntryInfo info;
    if (!zip || !FindEntry(zip.get(), entry_name, budget, info)) {
        return false;
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string prefix(1, '.');
    prefix.append(target.filename().string()).append(kWorkingNameMark);
    const fs::path temp = CreatePrivateTempFile(folder, prefix, "");
    if (temp.empty()) {
        return false;
    }
    const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) {
        FileSink sink(fd);
        ZipEntryReader reader;
        ok = info.size == 0 || reader.Copy(zip.get(), info, budget, sink);
        // The temporary file is private; the extracted file gets the usual permissions,
        // as files written by WriteFileAtomic do.
        ok = ::fchmod(fd, 0644) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
    }
    ok = ok && Succeeded(ReplaceFile(temp, target));
    if (!ok) {
        ::unlink(temp.c_str());
    }
    return ok;
}

bool ReadEntryFrom(const ZipHandle& zip, std::uint64_t archive_size, std::string_view entry_name,
                   std::string& bytes, const ArchiveLimits& limits) {
    ExtractionBudget budget(limits, archive_size);
    ZipEntryInfo info;
    if (!zip || !FindEntry(zip.get(), entry_name, budget, info)) {
        return false;
    }
    std::string data;
    // The declared size is already bounded by the limits; still grow past a modest start.
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(info.size, 64u << 20)));
    StringSink sink(data);
    if (info.size != 0) {
        ZipEntryReader reader;
        if (!reader.Copy(zip.get(), info, budget, sink)) {
            return false;
        }
    }
    bytes = std::move(data);
    return true;
}

bool ReadArchiveEntryImpl(const fs::path& archive, std::string_view entry_name, std::string& bytes,
                          const ArchiveLimits& limits) {
    return ReadEntryFrom(ZipHandle::OpenForReading(archive), FileSize(archive), entry_name, bytes,
                         limits);
}

}  // namespace

bool ExtractArchive(const fs::path& archive, const fs::path& destination,
                    const ArchiveLimits& limits) {
    try {
        return ExtractArchiveImpl(archive, destination, limits);
    } catch (const std::exception&) {
        return false;
    }
}

bool ExtractArchiveEntry(const fs::path& archive, std::string_view entry_name,
                         const fs::path& target, const ArchiveLimits& limits) {
    try {
        return ExtractArchiveEntryImpl(archive, entry_name, target, limits);
    } catch (const std::exception&) {
        return false;
    }
}

bool ReadArchiveEntry(const fs::path& archive, std::string_view entry_name, std::string& bytes,
                      const ArchiveLimits& limits) {
    try {
        return ReadArchiveEntryImpl(archive, entry_name, bytes, limits);
    } catch (const std::exception&) {
        return false;
    }
}

bool ReadArchiveEntryFromBytes(std::string_view archive, std::string_view entry_name,
                               std::string& bytes, const ArchiveLimits& limits) {
    try {
        return ReadEntryFrom(ZipHandle::OpenFromBytes(archive), archive.size(), entry_name, bytes,
                             limits);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace curatrix
