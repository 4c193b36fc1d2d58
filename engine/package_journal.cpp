#include "engine/package_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/gallery_content.h"
#include "formats/gallery_paths.h"
#include "formats/package_archive.h"
#include "platform/file_util.h"

namespace curatrix {

namespace {

constexpr char kNewFile = '+';
constexpr char kFileThereBefore = '=';
constexpr char kRecordBeingRemoved = '-';

// The whole journal, read without following a link in its place or on its way: S_OK,
// S_FALSE when there is none (or something else than a file stands in its place), or why it
// cannot be read. A journal that exists and cannot be read is not an empty one: what it
// lists would be lost.
HResult ReadJournal(const fs::path& gallery_location, std::string& text) {
    text.clear();
    UniqueFd folder;
    std::string leaf;
    if (const HResult hr = OpenContainedParent(
            gallery_location, PackageJournal::PathIn(gallery_location), false, folder, leaf);
        Failed(hr)) {
        return hr == HResultFromErrno(ENOENT) ? S_FALSE : hr;
    }
    UniqueFd file(
        ::openat(folder.get(), leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        return errno == ENOENT || errno == ELOOP ? S_FALSE : HResultFromLastError();
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return HResultFromLastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return S_FALSE;
    }
    if (!ReadAllFromDescriptor(file.get(), text)) {
        return HResultFromLastError();
    }
    return S_OK;
}

// Calls `visit` with each complete entry of a journal (its type, then its text); a last
// entry without its end was torn by a crash and is passed over.
template <typename Visit>
void ForEachEntry(std::string_view journal, Visit visit) {
    for (std::size_t start = 0;;) {
        const std::size_t end = journal.find('\0', start);
        if (end == std::string_view::npos) {
            return;
        }
        const std::string_view entry = journal.substr(start, end - start);
        start = end + 1;
        if (entry.size() >= 2) {
            visit(entry.front(), entry.substr(1));
        }
    }
}

}  // namespace

fs::path PackageJournal::PathIn(const fs::path& gallery_location) {
    return gallery_location / kRecordFolderName / kFileName;
}

void PackageJournal::Start(const fs::path& gallery_location) {
    Close();
    location_ = gallery_location;
}

HResult PackageJournal::Open() {
    UniqueFd folder;
    std::string leaf;
    if (const HResult hr = OpenContainedParent(location_, PathIn(location_), true, folder, leaf);
        Failed(hr)) {
        return hr;
    }
    // Whatever a journal of that name holds is from a run the gallery was repaired after.
    const int fd = ::openat(folder.get(), leaf.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return HResultFromLastError();
    }
    file_.Reset(fd);
    length_ = 0;
    return S_OK;
}

bool PackageJournal::Exists(const std::string& href) {
    const fs::path path = location_ / href;
    if (!missingFolder_.empty() && path.parent_path() == missingFolder_) {
        return false;
    }
    int folder = -1;
    std::string leaf;
    const HResult hr = folders_.ParentOf(location_, path, false, folder, leaf);
    if (hr == HResultFromErrno(ENOENT)) {
        missingFolder_ = path.parent_path();
        return false;
    }
    if (Failed(hr)) {
        return true;
    }
    struct stat info {};
    return ::fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

HResult PackageJournal::ReadyForEntry() {
    if (location_.empty()) {
        return E_FAIL;
    }
    if (Failed(broken_)) {
        return broken_;
    }
    return file_ ? S_OK : Open();
}

HResult PackageJournal::BeforeFiles(const std::vector<std::string>& hrefs, bool flush) {
    if (const HResult hr = ReadyForEntry(); Failed(hr)) {
        return hr;
    }
    // Folders the last package's lookups kept open, or found missing, may have changed since.
    folders_.Clear();
    missingFolder_.clear();
    buffer_.clear();
    for (const std::string& href : hrefs) {
        buffer_ += Exists(href) ? kFileThereBefore : kNewFile;
        buffer_ += href;
        buffer_ += '\0';
    }
    return Append(flush);
}

HResult PackageJournal::BeforeRemoval(const std::string& record_name, bool flush) {
    if (const HResult hr = ReadyForEntry(); Failed(hr)) {
        return hr;
    }
    buffer_.clear();
    buffer_ += kRecordBeingRemoved;
    buffer_ += record_name;
    buffer_ += '\0';
    return Append(flush);
}

HResult PackageJournal::Append(bool flush) {
    packageStart_ = length_;
    if (!WriteAllToDescriptor(file_.get(), buffer_) || (flush && ::fdatasync(file_.get()) != 0)) {
        const HResult hr = HResultFromLastError();
        // A torn entry would run into the next package's first one and name a file that
        // nobody wrote.
        if (::ftruncate(file_.get(), static_cast<off_t>(packageStart_)) != 0) {
            broken_ = HResultFromLastError();
        }
        return hr;
    }
    length_ += buffer_.size();
    return S_OK;
}

void PackageJournal::FilesWritten(const std::string& identifier) {
    if (filesWrittenHook_) {
        filesWrittenHook_(identifier);
    }
}

void PackageJournal::Recorded() {
    if (!file_) {
        return;
    }
    // No sync: a journal that still lists the package after a crash deletes nothing, since
    // the repair keeps every file a record lists.
    if (::ftruncate(file_.get(), static_cast<off_t>(packageStart_)) == 0) {
        length_ = packageStart_;
    }
}

void PackageJournal::Close() {
    file_.Reset();
    broken_ = S_OK;
    folders_.Clear();
    length_ = 0;
    packageStart_ = 0;
}

HResult PackageJournal::DeleteUnrecordedFiles(const fs::path& gallery_location,
                                              const ManifestDocument& gallery) {
    std::string journal;
    if (const HResult hr = ReadJournal(gallery_location, journal); hr != S_OK) {
        return Failed(hr) ? hr : S_OK;
    }
    GalleryHrefSet recorded;  // a hash shared by two hrefs only keeps a file
    recorded.InsertAll(gallery);
    HResult first_failure = S_OK;
    const auto note = [&first_failure](HResult hr) {
        if (Failed(hr) && Succeeded(first_failure)) {
            first_failure = hr;
        }
    };
    ForEachEntry(journal, [&](char type, std::string_view text) {
        // Checked again: the journal lies in the gallery, where anyone who can write it can
        // write everything else too, but it must never lead a delete outside the gallery or
        // to a record.
        const std::optional<std::string> href = GalleryHref(text);
        if (!href) {
            return;
        }
        const fs::path target = gallery_location / *href;
        note(DeleteContainedFile(gallery_location, PartialFileFor(target)));
        if (type == kNewFile && !recorded.Contains(*href)) {
            note(DeleteContainedFile(gallery_location, target));
        }
    });
    return first_failure;
}

HResult PackageJournal::InterruptedRemovals(const fs::path& gallery_location,
                                            std::vector<std::string>& records) {
    records.clear();
    std::string journal;
    if (const HResult hr = ReadJournal(gallery_location, journal); Failed(hr)) {
        return hr;
    }
    ForEachEntry(journal, [&](char type, std::string_view text) {
        // Only a record's own name: the entry must never lead anywhere else.
        if (type == kRecordBeingRemoved && text.find('/') == std::string_view::npos &&
            MatchesPattern(text, "imsmanifest*.xml")) {
            records.emplace_back(text);
        }
    });
    return S_OK;
}

HResult PackageJournal::Remove(const fs::path& gallery_location) {
    return DeleteContainedFile(gallery_location, PathIn(gallery_location));
}

}  // namespace curatrix
