/*
 * Wraps libzip archive and entry pointers so that each handle releases what it holds when
 * destroyed, and moves pass the pointer on while nulling the source. Opening for reading or
 * changing first stats the path and returns an empty handle for anything but a non-empty regular
 * file. Commit is the only path that writes changes; otherwise the destructor discards them.
 */
#include "formats/zip_handle.h"

#include <sys/stat.h>
#include <zip.h>

namespace curatrix {

ZipHandle::~ZipHandle() {
    if (zip_ != nullptr) {
        zip_discard(zip_);
    }
}

// Any archive this handle already held is discarded, uncommitted, before it takes over the
// other's.
ZipHandle& ZipHandle::operator=(ZipHandle&& other) noexcept {
    if (this != &other) {
        if (zip_ != nullptr) {
            zip_discard(zip_);
        }
        zip_ = other.zip_;
        other.zip_ = nullptr;
    }
    return *this;
}

ZipHandle ZipHandle::OpenForReading(const std::filesystem::path& archive) {
    struct stat info {};
    if (::stat(archive.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
        return ZipHandle();
    }
    int error = 0;
    // The libzip error code is dropped; a failed open shows only as an empty handle.
    return ZipHandle(zip_open(archive.c_str(), ZIP_RDONLY, &error));
}

ZipHandle ZipHandle::OpenFromBytes(std::string_view bytes) {
    if (bytes.empty()) {
        return ZipHandle();
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* zip = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (zip == nullptr && source != nullptr) {
        zip_source_free(source);  // the archive owns it only once it opened
    }
    zip_error_fini(&error);
    return ZipHandle(zip);
}

ZipHandle ZipHandle::OpenForChanging(const std::filesystem::path& archive) {
    struct stat info {};
    if (::stat(archive.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
        return ZipHandle();
    }
    int error = 0;
    return ZipHandle(zip_open(archive.c_str(), 0, &error));
}

ZipHandle ZipHandle::Create(const std::filesystem::path& archive) {
    int error = 0;
    // No stat check here, since ZIP_CREATE accepts a path that does not exist yet.
    return ZipHandle(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
}

bool ZipHandle::Commit() {
    if (zip_ == nullptr) {
        return false;
    }
    if (zip_close(zip_) != 0) {
        return false;  // still open; the destructor discards it
    }
    // Nulling only after a successful close keeps the destructor from discarding an archive libzip
    // has already freed.
    zip_ = nullptr;
    return true;
}

ZipEntryFile::~ZipEntryFile() {
    if (file_ != nullptr) {
        zip_fclose(file_);
    }
}

}  // namespace curatrix
