#include "formats/package_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formats/gallery_paths.h"
#include "formats/manifest_reader.h"
#include "formats/zip_entry_reader.h"
#include "formats/zip_handle.h"
#include "platform/contained_path.h"
#include "platform/file_util.h"
#include "platform/text.h"

namespace curatrix {

namespace {


std::optional<std::string> NormalisedName(std::string_view name) {
    const auto relative = SafeRelativePath(name);
    if (!relative) {
        return std::nullopt;
    }
    return relative->generic_string();
}

}  // namespace

struct PackageArchive::State {
    ZipHandle zip;
    std::optional<ExtractionBudget> budget;
    std::vector<ZipEntryInfo> entries;
    std::unordered_map<std::string, std::size_t> byName;  // normalised name -> entry
    ZipEntryReader reader;                                // its buffers serve every archive
    ContainedFolderCache folders;  // files of a package share folders
    std::string refusal;            // why the last Open failed
    std::unordered_set<std::string> repeated;  // names of more than one file entry
};

PackageArchive::PackageArchive() : state_(std::make_unique<State>()) {}
PackageArchive::~PackageArchive() = default;

void PackageArchive::Close() {
    state_->zip = ZipHandle();
    state_->folders.Clear();
    state_->refusal.clear();
    state_->repeated.clear();
    state_->budget.reset();
    state_->entries.clear();
    state_->byName.clear();
}

bool PackageArchive::IsOpen() const {
    return static_cast<bool>(state_->zip);
}

bool PackageArchive::Open(const fs::path& archive, const ArchiveLimits& limits) {
    Close();
    auto refuse = [&](std::string why) {
        Close();
        state_->refusal = std::move(why);
        return false;
    };
    try {
        ZipHandle zip = ZipHandle::OpenForReading(archive);
        if (!zip) {
            return refuse("it is not a readable zip archive");
        }
        const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
        struct stat info {};
        if (count < 0 || ::stat(archive.c_str(), &info) != 0) {
            return refuse("it is not a readable zip archive");
        }
        state_->budget.emplace(limits, static_cast<std::uint64_t>(info.st_size));
        state_->entries.resize(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < state_->entries.size(); ++i) {
            ZipEntryInfo& entry = state_->entries[i];
            if (!ReadZipEntryInfo(zip.get(), i, entry)) {
                return refuse("its directory is damaged");
            }
            if (entry.is_symlink) {
                return refuse("entry " + entry.name + " is a symbolic link");
            }
            if (!state_->budget->AdmitDeclared(entry)) {
                return refuse("entry " + entry.name + " is larger than the size limits allow");
            }
            const auto name = NormalisedName(entry.name);
            if (!name) {
                return refuse("entry " + entry.name + " is outside the gallery");
            }
            if (!entry.is_folder) {
                const auto [indexed, fresh] = state_->byName.try_emplace(*name, i);
                if (!fresh) {
                    indexed->second = i;  // a later entry of the same name wins
                    state_->repeated.insert(*name);
                }
            } else {
                state_->byName.erase(*name);
            }
        }
        state_->zip = std::move(zip);
        return true;
    } catch (const std::exception&) {
        return refuse("it cannot be read");
    }
}

const std::string& PackageArchive::refusal() const {
    return state_->refusal;
}

bool PackageArchive::Read(std::string_view name, std::string& bytes) {
    const auto normalised = NormalisedName(name);
    if (!state_->zip || !normalised) {
        return false;
    }
    const auto found = state_->byName.find(*normalised);
    if (found == state_->byName.end()) {
        return false;
    }
    const ZipEntryInfo& entry = state_->entries[found->second];
    try {
        std::string data;
        data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, 64u << 20)));
        StringSink sink(data);
        if (entry.size != 0 &&
            !state_->reader.Copy(state_->zip.get(), entry, *state_->budget, sink)) {
            return false;
        }
        bytes = std::move(data);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PackageArchive::NamedMoreThanOnce(std::string_view name) const {
    const auto normalised = NormalisedName(name);
    return normalised && state_->repeated.count(*normalised) != 0;
}

HResult PackageArchive::Extract(std::string_view name, const fs::path& root, const fs::path& target,
                                bool flush) {
    const auto normalised = NormalisedName(name);
    if (!state_->zip || !normalised) {
        return E_FAIL;
    }
    const auto found = state_->byName.find(*normalised);
    if (found == state_->byName.end()) {
        return E_FAIL;
    }
    const ZipEntryInfo& entry = state_->entries[found->second];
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
        ok =
            entry.size == 0 || state_->reader.Copy(state_->zip.get(), entry, *state_->budget, sink);
    } catch (const std::exception&) {
        ok = false;
    }
    return PublishWrittenFile(folder, temporary, leaf, file, ok, flush);
}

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

int OpenPartialFile(const fs::path& partial) {
    return OpenPartialFileAt(AT_FDCWD, partial.string());
}

int OpenPartialFileAt(int folder, const std::string& name) {
    return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    0600);
}

bool IsPackageArchiveName(const fs::path& path) {
    const std::string name = path.filename().string();
    return EndsWithIgnoreCaseAscii(name, ".zip") || EndsWithIgnoreCaseAscii(name, ".gallery");
}

HResult OpenManifestFromArchive(PackageArchive& archive, const fs::path& path,
                                ManifestDocument& document) {
    std::string manifest;
    if (!archive.Open(path)) {
        return E_FAIL;
    }
    if (archive.NamedMoreThanOnce(kGalleryManifestName)) {
        return kDuplicateManifestEntry;
    }
    if (!archive.Read(kGalleryManifestName, manifest)) {
        return E_FAIL;
    }
    document.path = path;
    ORVANSaxOpenXmlHandler handler(document, nullptr);
    return SaxParseBuffer(manifest.data(), manifest.size(), handler);
}

}  // namespace curatrix
