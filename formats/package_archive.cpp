/*
 * Opens a package archive by parsing its central directory for positioned reads, or through libzip
 * when that fails, then checks every entry for links, sizes and names before the archive counts as
 * open. Lookups normalise the name and go through byName, where a later file entry replaces an
 * earlier one and a folder entry removes the name. Preload inflates an entry into memory so that
 * Read, Extract and the manifest readers take its bytes from there. Open or OpenInMemory must
 * succeed before the other calls, and Reset clears everything between archives except the reusable
 * buffers.
 */
#include "formats/package_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formats/archive_bytes.h"
#include "formats/gallery_paths.h"
#include "formats/manifest_reader.h"
#include "formats/zip_central_directory.h"
#include "formats/zip_entry_reader.h"
#include "formats/zip_handle.h"
#include "platform/contained_path.h"
#include "platform/file_util.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace {

// Gives the generic "/"-separated form, or nullopt when SafeRelativePath refuses the name; Admit,
// Find and the name queries all use this form, so their spellings of a name agree.
std::optional<std::string> NormalisedName(std::string_view name) {
    const auto relative = SafeRelativePath(name);
    if (!relative) {
        return std::nullopt;
    }
    return relative->generic_string();
}

// Why the declared sizes of an entry refuse the archive; empty when they are admitted.
std::string SizeRefusal(ExtractionBudget::Verdict verdict, const ArchiveLimits& limits) {
    switch (verdict) {
        case ExtractionBudget::Verdict::Admitted:
            return {};
        case ExtractionBudget::Verdict::TooCompressed:
            return "is compressed more than " + std::to_string(limits.max_ratio) +
                   " to 1, as decompression bombs are";
        case ExtractionBudget::Verdict::Inconsistent:
            return "claims more compressed bytes than the whole archive holds";
        case ExtractionBudget::Verdict::TooLarge:
            break;
    }
    // A limit of 536870912 bytes is a multiple of 1 << 20 and reads "512 MiB"; a limit of
    // 536870913 is given in bytes.
    const std::uint64_t limit = limits.max_total_bytes;
    return "would take the archive beyond " +
           (limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                    : std::to_string(limit) + " bytes") +
           " unpacked";
}

// Why SafeRelativePath refuses an entry name.
std::string NameRefusal(std::string_view name) {
    // The tests only choose the wording for a name that SafeRelativePath has already refused; they
    // are tried in this order and the last sentence covers whatever remains.
    if (name.empty()) {
        return "has an empty name";
    }
    if (name.front() == '/' || name.front() == '\\') {
        return "has an absolute name";
    }
    if (name.size() >= 2 && name[1] == ':') {
        return "has a name that begins with a drive letter";
    }
    if (name.find("..") != std::string_view::npos) {
        return "is outside the gallery";
    }
    return "has a name that names no file";  // only "." parts and separators
}

}  // namespace

struct PackageArchive::State {
    // Archives whose directory reads the same to anyone (see EntryInfoFromRecord) and whose
    // entries are stored or deflated are read here with positioned reads; others go through
    // libzip (zip is open then).
    UniqueFd file;
    std::string memory;  // the whole archive, when it was opened from a copy in memory
    ArchiveBytes data;   // the file or that copy
    bool open = false;
    ZipHandle zip;
    ZipDirectory directory;                   // its buffers serve every archive
    std::vector<ZipEntryLocation> locations;  // by entry, when read directly
    std::optional<ExtractionBudget> budget;
    std::vector<ZipEntryInfo> entries;
    std::unordered_map<std::string, std::size_t> byName;  // normalised name -> entry
    ZipEntryReader reader;                                // its buffers serve every archive
    ContainedFolderCache folders;                         // files of a package share folders
    std::string refusal;                                  // why the last Open failed
    std::unordered_set<std::string> repeated;             // names of more than one file entry
    // Entries read whole ahead: their bytes, in place in `memory` (stored entries of an
    // archive opened from memory) or in `storage`. Nodes do not move, so neither do views.
    struct Preloaded {
        std::string storage;
        std::string_view bytes;
    };
    std::unordered_map<std::size_t, Preloaded> preloaded;  // by entry

    void Reset();
    bool Refuse(std::string why);
    bool ReadDirectly();
    bool ReadThroughLibzip(const fs::path& archive);
    bool Admit(const ArchiveLimits& limits, std::string& refusal);
    const ZipEntryInfo* Find(std::string_view name) const;
    bool CopyEntry(const ZipEntryInfo& entry, ByteSink& sink);
};

// Fails when the directory does not parse, when EntryInfoFromRecord rejects a record, or when a
// record uses a method other than stored or deflated. Open then falls back to libzip, while
// OpenInMemory refuses the archive.
bool PackageArchive::State::ReadDirectly() {
    if (!ReadZipDirectory(data, directory)) {
        return false;
    }
    const std::size_t count = directory.records.size();
    entries.resize(count);
    locations.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ZipDirectoryRecord& record = directory.records[i];
        if (!EntryInfoFromRecord(record, i, entries[i]) || !IsPlainMethod(record.method)) {
            return false;
        }
        locations[i] = record.location;
    }
    return true;
}

// The locations left by a failed direct read are dropped; from here on CopyEntry reads through the
// libzip handle because zip is set.
bool PackageArchive::State::ReadThroughLibzip(const fs::path& archive) {
    locations.clear();
    zip = ZipHandle::OpenForReading(archive);
    if (!zip) {
        return false;
    }
    // A negative count is libzip's error result.
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0) {
        return false;
    }
    entries.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!ReadZipEntryInfo(zip.get(), i, entries[i])) {
            return false;
        }
    }
    return true;
}

// An empty entry needs no read. Otherwise libzip is used whenever its handle is open, and
// positioned reads at the recorded location are used when it is not. Both paths charge the budget
// made by Admit, which is always set once Find can return an entry.
bool PackageArchive::State::CopyEntry(const ZipEntryInfo& entry, ByteSink& sink) {
    if (entry.size == 0) {
        return true;
    }
    if (zip) {
        return reader.Copy(zip.get(), entry, *budget, sink);
    }
    return reader.CopyAt(data, locations[entry.index], entry, *budget, sink);
}

// Null before Admit has finished, for names SafeRelativePath refuses, and for folders or unknown
// names. The pointer is into entries and stays valid until Reset.
const ZipEntryInfo* PackageArchive::State::Find(std::string_view name) const {
    const auto normalised = NormalisedName(name);
    if (!open || !normalised) {
        return nullptr;
    }
    const auto found = byName.find(*normalised);
    return found == byName.end() ? nullptr : &entries[found->second];
}

// Entries are checked in directory order and the first refusal stops the check, so the order of
// the tests decides which reason is reported. The budget knows the archive's total size, so an
// entry that claims more compressed bytes than that comes back Inconsistent.
bool PackageArchive::State::Admit(const ArchiveLimits& limits, std::string& refusal) {
    budget.emplace(limits, data.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntryInfo& entry = entries[i];
        if (entry.is_symlink) {
            refusal = "entry " + entry.name + " is a symbolic link";
            return false;
        }
        if (const std::string why = SizeRefusal(budget->JudgeDeclared(entry), limits);
            !why.empty()) {
            refusal = "entry " + entry.name + " " + why;
            return false;
        }
        const auto name = NormalisedName(entry.name);
        if (!name) {
            refusal = "entry " + entry.name + " " + NameRefusal(entry.name);
            return false;
        }
        if (IsWorkingFileName(*name)) {
            refusal = "entry " + entry.name +
                      " uses a name reserved for the installer's working files (names holding "
                      "\"" +
                      std::string(kWorkingNameMark) + "\", and imsmanifest_temp*.xml at the top)";
            return false;
        }
        // For entries "a.txt", "a.txt", the name maps to index 1 and is marked repeated. A later
        // folder entry with the same normalised name removes it from byName, but it stays in
        // repeated.
        if (!entry.is_folder) {
            const auto [indexed, fresh] = byName.try_emplace(*name, i);
            if (!fresh) {
                indexed->second = i;  // a later entry of the same name wins
                repeated.insert(*name);
            }
        } else {
            byName.erase(*name);
        }
    }
    // Set only after every entry has passed, so Find answers nothing while the checks run or after
    // a refusal.
    open = true;
    return true;
}

PackageArchive::PackageArchive() : state_(std::make_unique<State>()) {}
PackageArchive::~PackageArchive() = default;

// Returns the state to unopened but keeps directory and reader, whose buffers serve the next
// archive. preloaded and memory are both cleared, so no view outlives its bytes.
void PackageArchive::State::Reset() {
    open = false;
    file.Reset();
    memory.clear();
    data = ArchiveBytes();
    preloaded.clear();
    zip = ZipHandle();
    folders.Clear();
    refusal.clear();
    repeated.clear();
    budget.reset();
    entries.clear();
    locations.clear();
    byName.clear();
}

// Reset comes first so that the reason survives it; the result is always false, which lets callers
// write return refuse(...).
bool PackageArchive::State::Refuse(std::string why) {
    Reset();
    refusal = std::move(why);
    return false;
}

void PackageArchive::Close() {
    state_->Reset();
}

bool PackageArchive::IsOpen() const {
    return state_->open;
}

// The direct reader is tried first and libzip second. An errno left by the direct attempt decides
// whether the failure reads as "cannot be read" or as "not a zip archive".
bool PackageArchive::Open(const fs::path& archive, const ArchiveLimits& limits) {
    State& state = *state_;
    state.Reset();
    const auto refuse = [&](std::string why) { return state.Refuse(std::move(why)); };
    try {
        // A file that cannot be read is told apart from one that is no zip archive.
        const auto unreadable = [&](int error) {
            return refuse(std::string("it cannot be read: ") + std::strerror(error));
        };
        state.file = UniqueFd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
        if (!state.file) {
            return unreadable(errno);
        }
        struct stat info {};
        if (::fstat(state.file.get(), &info) != 0) {
            return unreadable(errno);
        }
        // A device, folder or empty file is refused before any byte is read.
        if (!S_ISREG(info.st_mode) || info.st_size == 0) {
            return refuse("it is not a readable zip archive");
        }
        state.data =
            ArchiveBytes::OfFile(state.file.get(), static_cast<std::uint64_t>(info.st_size));
        // Only a failing read sets errno here; a directory that does not parse leaves it 0.
        errno = 0;
        if (!state.ReadDirectly()) {
            // Saved before ReadThroughLibzip, whose calls may change errno.
            const int read_error = errno;
            if (!state.ReadThroughLibzip(archive)) {
                return read_error != 0 ? unreadable(read_error)
                                       : refuse("it is not a readable zip archive");
            }
        }
        std::string why;
        return state.Admit(limits, why) || refuse(std::move(why));
    } catch (const std::exception&) {
        return refuse("it cannot be read");
    }
}

// data views state.memory, so memory is filled first. There is no libzip fallback here because
// ReadThroughLibzip opens a path, so locations is always filled for an archive in memory.
bool PackageArchive::OpenInMemory(std::string bytes, const ArchiveLimits& limits) {
    State& state = *state_;
    state.Reset();
    const auto refuse = [&](std::string why) { return state.Refuse(std::move(why)); };
    try {
        state.memory = std::move(bytes);
        state.data = ArchiveBytes::InMemory(state.memory);
        if (state.memory.empty() || !state.ReadDirectly()) {
            return refuse("it is not a zip archive that can be read from memory");
        }
        std::string why;
        return state.Admit(limits, why) || refuse(std::move(why));
    } catch (const std::exception&) {
        return refuse("it cannot be read");
    }
}

const std::string& PackageArchive::refusal() const {
    return state_->refusal;
}

// Preloaded bytes are copied. Otherwise the entry is inflated into a local string that replaces
// bytes only on success, so bytes keeps its old contents on any failure.
bool PackageArchive::Read(std::string_view name, std::string& bytes) {
    const ZipEntryInfo* entry = state_->Find(name);
    if (entry == nullptr) {
        return false;
    }
    try {
        if (const auto preloaded = state_->preloaded.find(entry->index);
            preloaded != state_->preloaded.end()) {
            bytes.assign(preloaded->second.bytes);
            return true;
        }
        std::string data;
        // The declared size is trusted for the reservation only up to 64 MiB, so a large claim
        // allocates nothing ahead of real data; the string still grows beyond that when the data
        // does.
        data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry->size, 64u << 20)));
        StringSink sink(data);
        if (!state_->CopyEntry(*entry, sink)) {
            return false;
        }
        bytes = std::move(data);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string_view> PackageArchive::Preloaded(std::string_view name) const {
    const ZipEntryInfo* entry = state_->Find(name);
    if (entry == nullptr) {
        return std::nullopt;
    }
    const auto preloaded = state_->preloaded.find(entry->index);
    return preloaded != state_->preloaded.end() ? std::optional(preloaded->second.bytes)
                                                : std::nullopt;
}

std::optional<std::uint64_t> PackageArchive::DeclaredSize(std::string_view name) const {
    const ZipEntryInfo* entry = state_->Find(name);
    return entry != nullptr ? std::optional(entry->size) : std::nullopt;
}

// The map node is made before the read and erased after any failure or exception, so a failed
// preload leaves nothing behind and a later call tries again.
bool PackageArchive::Preload(std::string_view name) {
    const ZipEntryInfo* entry = state_->Find(name);
    if (entry == nullptr) {
        return false;
    }
    if (state_->preloaded.count(entry->index) != 0) {
        return true;
    }
    State& state = *state_;
    try {
        State::Preloaded& preloaded = state.preloaded[entry->index];
        bool read = false;
        // For an archive in memory ReadWhole may point bytes into memory itself, with nothing
        // copied, or fill storage instead.
        if (state.data.in_memory()) {
            read = state.reader.ReadWhole(state.data, state.locations[entry->index], *entry,
                                          *state.budget, preloaded.storage, preloaded.bytes);
        } else {
            preloaded.storage.reserve(static_cast<std::size_t>(entry->size));
            StringSink sink(preloaded.storage);
            read = state.CopyEntry(*entry, sink);
            // The view is taken only after the copy has finished, because storage may reallocate
            // while it grows.
            preloaded.bytes = preloaded.storage;
        }
        if (read) {
            return true;
        }
    } catch (const std::exception&) {
        // Nothing kept, as for damaged data.
    }
    state.preloaded.erase(entry->index);
    return false;
}

bool PackageArchive::NamedMoreThanOnce(std::string_view name) const {
    const auto normalised = NormalisedName(name);
    return normalised && state_->repeated.count(*normalised) != 0;
}

bool PackageArchive::HasFile(std::string_view name) const {
    const auto normalised = NormalisedName(name);
    return normalised && state_->byName.count(*normalised) != 0;
}

// A linear scan of byName comparing ASCII case only. With several matches, the one met first in
// the map's unspecified order is returned.
std::string PackageArchive::FileDifferingInCase(std::string_view name) const {
    const auto normalised = NormalisedName(name);
    if (!normalised) {
        return {};
    }
    // One pass over the entries, only on a failure path.
    for (const auto& [entry, index] : state_->byName) {
        if (EqualsIgnoreCaseAscii(entry, *normalised)) {
            return entry;
        }
    }
    return {};
}

// Resolves the parent folder below root (true: missing folders are made) and writes into the
// partial file there. The descriptor and the outcome then go to PublishWrittenFile.
HResult PackageArchive::Extract(std::string_view name, const fs::path& root, const fs::path& target,
                                bool flush) {
    const ZipEntryInfo* entry = state_->Find(name);
    if (entry == nullptr) {
        return E_FAIL;
    }
    int folder = -1;
    std::string leaf;
    if (const HResult hr = state_->folders.ParentOf(root, target, true, folder, leaf); Failed(hr)) {
        return hr;
    }
    const std::string temporary = PartialNameFor(leaf);
    UniqueFd file(OpenPartialFileAt(folder, temporary));
    if (!file) {
        return HResultFromLastError();
    }
    bool ok = true;
    errno = 0;  // so that damaged data (E_FAIL) is told from a failing write (its errno)
    try {
        FileSink sink(file.get());
        const auto preloaded = state_->preloaded.find(entry->index);
        ok =
            preloaded != state_->preloaded.end()
                ? sink.Write(reinterpret_cast<const unsigned char*>(preloaded->second.bytes.data()),
                             preloaded->second.bytes.size())
                : state_->CopyEntry(*entry, sink);
    } catch (const std::exception&) {
        ok = false;
    }
    return PublishWrittenFile(folder, temporary, leaf, file, ok, flush);
}

// The comparison only applies to a preloaded entry whose target's folders already exist, since
// ParentOf is not asked to create them. Every other case, including an unknown name, goes to
// Extract, which reports the error.
HResult PackageArchive::ExtractUnlessSame(std::string_view name, const fs::path& root,
                                          const fs::path& target, bool flush) {
    State& state = *state_;
    const ZipEntryInfo* entry = state.Find(name);
    const auto preloaded =
        entry != nullptr ? state.preloaded.find(entry->index) : state.preloaded.end();
    int folder = -1;
    std::string leaf;
    if (preloaded != state.preloaded.end() &&
        Succeeded(state.folders.ParentOf(root, target, false, folder, leaf))) {
        const std::string_view bytes = preloaded->second.bytes;
        const UniqueFd file(::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (file && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            (info.st_mode & 07777) == 0644 &&
            static_cast<std::uint64_t>(info.st_size) == bytes.size()) {
            try {
                // With 10 expected bytes the buffer holds 11, so a file that grew after fstat
                // returns 11 and is written again.
                std::string present(bytes.size() + 1, '\0');  // one more: a file that grew
                if (ReadUpTo(file.get(), present.data(), present.size()) ==
                        static_cast<ssize_t>(bytes.size()) &&
                    std::string_view(present.data(), bytes.size()) == bytes) {
                    return S_OK;
                }
            } catch (const std::bad_alloc&) {
                // Compared no further: written as any other.
            }
        }
    }
    return Extract(name, root, target, flush);
}

// The leaf "a.xml" gives ".a.xml.curatrix-partial". A 250-byte leaf keeps its first 200 bytes,
// giving 1 + 200 + 17 = 218 bytes.
std::string PartialNameFor(std::string_view leaf) {
    // Within the usual 255-byte limit of a file name; a long name is cut, and since names
    // this long are rare, so are two of them sharing a partial file in one folder (which
    // the single running instance writes one after the other anyway).
    std::string name(1, '.');
    name.append(leaf.substr(0, 200));
    name += ".curatrix-partial";
    return name;
}

fs::path PartialFileFor(const fs::path& target) {
    return target.parent_path() / PartialNameFor(target.filename().string());
}

// With AT_FDCWD a relative path resolves against the current folder.
int OpenPartialFile(const fs::path& partial) {
    return OpenPartialFileAt(AT_FDCWD, partial.string());
}

// O_TRUNC empties a partial file left by an interrupted write, and O_NOFOLLOW refuses a link in
// its place. The mode 0600 applies only when the file is created.
int OpenPartialFileAt(int folder, const std::string& name) {
    return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    0600);
}

bool IsPackageArchiveName(const fs::path& path) {
    const std::string name = path.filename().string();
    return EndsWithIgnoreCaseAscii(name, ".zip") || EndsWithIgnoreCaseAscii(name, ".gallery");
}

// Uses the default limits.
HResult OpenManifestFromArchive(PackageArchive& archive, const fs::path& path,
                                ManifestDocument& document) {
    if (!archive.Open(path)) {
        return E_FAIL;
    }
    return ReadManifestFromOpenArchive(archive, path, document);
}

// The duplicate test comes first, so a repeated manifest is refused before either copy is read.
HResult ReadManifestFromOpenArchive(PackageArchive& archive, const fs::path& path,
                                    ManifestDocument& document) {
    if (archive.NamedMoreThanOnce(kGalleryManifestName)) {
        return kDuplicateManifestEntry;
    }
    // A preloaded manifest is parsed where it lies; another one is read first.
    std::string read;
    std::optional<std::string_view> manifest = archive.Preloaded(kGalleryManifestName);
    if (!manifest) {
        // Only a failing read sets errno here: a missing entry or damaged data leave it 0.
        errno = 0;
        if (!archive.Read(kGalleryManifestName, read)) {
            // A missing entry or damaged data give E_FAIL; a failing read gives its errno code.
            return errno != 0 ? HResultFromErrno(errno) : E_FAIL;
        }
        manifest = read;
    }
    // The path is set before parsing, so the handler sees the archive as the document's place.
    document.path = path;
    ORVANSaxOpenXmlHandler handler(document, nullptr);
    return SaxParseBuffer(manifest->data(), manifest->size(), handler);
}

}  // namespace curatrix
