#include "engine/partial_download_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/file_util.h"
#include "platform/sha256.h"

namespace curatrix {

namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kMetaSuffix = ".meta";
constexpr std::string_view kNewMetaSuffix = ".meta.new";
constexpr std::size_t kKeyLength = 40;
// The record of a partial file lives in an extended attribute of the file itself: no second
// file to write, rename and delete for every download. File systems without user attributes
// get a meta file instead.
constexpr const char* kRecordAttribute = "user.curatrix.resume";
constexpr std::size_t kLargestRecord = 8192;

std::string KeyOf(std::string_view url) {
    return Sha256OfBytes(url).substr(0, kKeyLength);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The address and validator of a meta file: two lines.
bool ParseMeta(const std::string& text, std::string& url, std::string& validator) {
    const std::size_t first = text.find('\n');
    if (first == std::string::npos) {
        return false;
    }
    const std::size_t second = text.find('\n', first + 1);
    if (second == std::string::npos) {
        return false;
    }
    url = text.substr(0, first);
    validator = text.substr(first + 1, second - first - 1);
    return true;
}

std::optional<std::string> ReadSmallFileAt(int folder, const std::string& name) {
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string bytes;
    if (!fd || !ReadAllFromDescriptor(fd.get(), bytes)) {
        return std::nullopt;
    }
    return bytes;
}

// What is known of a partial file's bytes ("<address>\n<validator>\n"): its attribute, else
// the meta file beside it.
std::optional<std::string> ReadRecord(int folder, int part, const std::string& key) {
    char buffer[kLargestRecord];
    const ssize_t got = ::fgetxattr(part, kRecordAttribute, buffer, sizeof buffer);
    if (got >= 0) {
        return std::string(buffer, static_cast<std::size_t>(got));
    }
    return ReadSmallFileAt(folder, key + std::string(kMetaSuffix));
}

}  // namespace

HResult PartialDownloadStore::Open(const std::filesystem::path& folder) {
    Close();
    if (!CreateFolderWithParents(folder.parent_path())) {
        return HResultFromLastError();
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return HResultFromLastError();
    }
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return HResultFromLastError();
    }
    // Someone else's folder, or one that others may write into, could hand this run bytes
    // that it then installs as its own.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return HResultFromLastError();
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return HResultFromErrno(EACCES);
    }
    folder_ = std::move(fd);
    path_ = folder;
    RemoveStaleEntries();
    return S_OK;
}

void PartialDownloadStore::Close() {
    if (!folder_) {
        return;
    }
    folder_.Reset();
    ::rmdir(path_.c_str());  // only when empty: kept partial files stay
    path_.clear();
}

void PartialDownloadStore::RemoveStaleEntries() {
    const int copy = ::dup(folder_.get());
    if (copy < 0) {
        return;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return;
    }
    const std::time_t oldest =
        std::time(nullptr) - std::chrono::duration_cast<std::chrono::seconds>(kStaleAfter).count();
    // A listing that fails part way only leaves stale entries for a later run to remove:
    // nothing of a download depends on them going now.
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!EndsWith(name, kPartSuffix) && !EndsWith(name, kMetaSuffix) &&
            !EndsWith(name, kNewMetaSuffix)) {
            continue;
        }
        struct stat info {};
        if (::fstatat(folder_.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        bool stale = info.st_mtime < oldest || !S_ISREG(info.st_mode);
        if (!stale && EndsWith(name, kPartSuffix)) {
            // Bytes without a validator cannot be resumed; nobody would ever use them.
            const std::string key(name.substr(0, name.size() - kPartSuffix.size()));
            UniqueFd part(
                ::openat(folder_.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            std::string url;
            std::string validator;
            const auto record = part ? ReadRecord(folder_.get(), part.get(), key) : std::nullopt;
            stale = !record || !ParseMeta(*record, url, validator) || validator.empty();
            // A transfer of another run may be writing it right now.
            stale = stale && part && ::flock(part.get(), LOCK_EX | LOCK_NB) == 0;
        }
        if (stale) {
            ::unlinkat(folder_.get(), entry->d_name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
        }
    }
    ::closedir(dir);
}

std::optional<PartialDownloadStore::Entry> PartialDownloadStore::Take(std::string_view url) {
    if (!folder_) {
        return std::nullopt;
    }
    const std::string key = KeyOf(url);
    const std::string part_name = key + std::string(kPartSuffix);
    UniqueFd fd(::openat(folder_.get(), part_name.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    Entry entry;
    if (info.st_size > 0) {
        std::string kept_url;
        const auto record = ReadRecord(folder_.get(), fd.get(), key);
        if (!record || !ParseMeta(*record, kept_url, entry.validator) || kept_url != url ||
            entry.validator.empty()) {
            // Bytes of no known version: start from nothing.
            entry.validator.clear();
            if (::ftruncate(fd.get(), 0) != 0) {
                return std::nullopt;
            }
        }
    }
    entry.fd = std::move(fd);
    entry.path = path_ / part_name;
    return entry;
}

void PartialDownloadStore::SaveValidator(int part, std::string_view url,
                                         const std::string& validator) {
    if (!folder_) {
        return;
    }
    const std::string key = KeyOf(url);
    const std::string meta = key + std::string(kMetaSuffix);
    if (validator.empty() || validator.find('\n') != std::string::npos ||
        url.find('\n') != std::string_view::npos) {
        ::fremovexattr(part, kRecordAttribute);
        if (metaFiles_) {
            ::unlinkat(folder_.get(), meta.c_str(), 0);
        }
        return;
    }
    std::string text(url);
    text += '\n';
    text += validator;
    text += '\n';
    if (text.size() <= kLargestRecord &&
        ::fsetxattr(part, kRecordAttribute, text.data(), text.size(), 0) == 0) {
        return;
    }
    metaFiles_ = true;
    const std::string fresh = key + std::string(kNewMetaSuffix);
    UniqueFd fd(::openat(folder_.get(), fresh.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || !WriteAllToDescriptor(fd.get(), text) || !fd.Close() ||
        ::renameat(folder_.get(), fresh.c_str(), folder_.get(), meta.c_str()) != 0) {
        ::unlinkat(folder_.get(), fresh.c_str(), 0);
        ::unlinkat(folder_.get(), meta.c_str(), 0);
    }
}

}  // namespace curatrix
