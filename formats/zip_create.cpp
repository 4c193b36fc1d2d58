// Writing side of the zip archive operations. New entries are deflated at level 6; libzip
// writes the finished archive to a temporary file beside it and renames it into place.

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/zip_archive.h"
#include "formats/zip_handle.h"
#include "platform/file_util.h"

namespace curatrix {

namespace {

constexpr zip_uint32_t kDeflateLevel = 6;

// An archive with no entries: just the end-of-central-directory record. libzip removes the
// file instead of writing one, so it is written here.
constexpr std::string_view kEmptyArchive{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

bool AddFile(zip_t* zip, const fs::path& file, const std::string& name, zip_flags_t flags) {
    if (!IsRegularFile(file)) {
        return false;
    }
    zip_source_t* source = zip_source_file(zip, file.c_str(), 0, 0);
    if (source == nullptr) {
        return false;
    }
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, flags | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    return zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                    kDeflateLevel) == 0;
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool valid = false;
};

FileIdentity IdentityOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return {info.st_dev, info.st_ino, true};
}

// Regular files below the folder, folder by folder: the files of a folder in name order,
// then its subfolders in name order. Links are skipped, so nothing outside the folder is
// packed and no loop is followed. The archive itself is left out when it lies inside.
bool CollectFiles(const fs::path& folder, const std::string& prefix, const FileIdentity& archive,
                  std::vector<std::pair<fs::path, std::string>>& files) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return false;
    }
    std::vector<fs::path> regular;
    std::vector<fs::path> folders;
    // The non-throwing increment: a folder listed only in part makes no archive.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec) {
            return false;
        }
        if (fs::is_regular_file(status)) {
            regular.push_back(it->path());
        } else if (fs::is_directory(status)) {
            folders.push_back(it->path());
        }
    }
    if (ec) {
        return false;
    }
    std::sort(regular.begin(), regular.end());
    std::sort(folders.begin(), folders.end());
    for (const fs::path& file : regular) {
        if (archive.valid) {
            const FileIdentity identity = IdentityOf(file);
            if (identity.valid && identity.device == archive.device &&
                identity.inode == archive.inode) {
                continue;
            }
        }
        files.emplace_back(file, prefix + file.filename().string());
    }
    for (const fs::path& sub : folders) {
        if (!CollectFiles(sub, prefix + sub.filename().string() + "/", archive, files)) {
            return false;
        }
    }
    return true;
}

std::string EntryNameFor(const fs::path& file, std::string_view entry_name) {
    return entry_name.empty() ? file.filename().string() : std::string(entry_name);
}

bool CreateArchiveFromFolderImpl(const fs::path& archive, const fs::path& folder) {
    if (!IsFolder(folder)) {
        return false;
    }
    std::vector<std::pair<fs::path, std::string>> files;
    if (!CollectFiles(folder, std::string(), IdentityOf(archive), files)) {
        return false;
    }
    if (files.empty()) {
        return Succeeded(WriteFileAtomic(archive, kEmptyArchive));
    }
    ZipHandle zip = ZipHandle::Create(archive);
    if (!zip) {
        return false;
    }
    for (const auto& [file, name] : files) {
        if (!AddFile(zip.get(), file, name, 0)) {
            return false;
        }
    }
    return zip.Commit();
}

bool CreateArchiveWithFileImpl(const fs::path& archive, const fs::path& file,
                               std::string_view entry_name) {
    ZipHandle zip = ZipHandle::Create(archive);
    return zip && AddFile(zip.get(), file, EntryNameFor(file, entry_name), 0) && zip.Commit();
}

bool AddFileToArchiveImpl(const fs::path& archive, const fs::path& file,
                          std::string_view entry_name) {
    ZipHandle zip = ZipHandle::OpenForChanging(archive);
    return zip && AddFile(zip.get(), file, EntryNameFor(file, entry_name), ZIP_FL_OVERWRITE) &&
           zip.Commit();
}

}  // namespace

bool CreateArchiveFromFolder(const fs::path& archive, const fs::path& folder) {
    try {
        return CreateArchiveFromFolderImpl(archive, folder);
    } catch (const std::exception&) {
        return false;
    }
}

bool CreateArchiveWithFile(const fs::path& archive, const fs::path& file,
                           std::string_view entry_name) {
    try {
        return CreateArchiveWithFileImpl(archive, file, entry_name);
    } catch (const std::exception&) {
        return false;
    }
}

bool AddFileToArchive(const fs::path& archive, const fs::path& file, std::string_view entry_name) {
    try {
        return AddFileToArchiveImpl(archive, file, entry_name);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace curatrix
