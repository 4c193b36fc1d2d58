/*
 * Writes a zip archive of the listed files with each variable property pinned. After each entry is
 * added, its compression method and level, modification time and Unix mode are set explicitly, so
 * the output depends only on entry names and file contents. The ZipHandle is created first, each
 * file is added as a libzip file source in the order of `names`, and Commit writes the result. Any
 * failing step stops at once with a short English reason in `error`.
 */
#include "publish/deterministic_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <ctime>

#include "formats/zip_handle.h"

namespace curatrix {

namespace {

constexpr zip_uint32_t kDeflateLevel = 6;
// Regular file, rw-r--r--. It is shifted into the high 16 bits of the external attributes, where
// zip readers look for a Unix mode when the creator system is Unix.
constexpr zip_uint32_t kUnixFileMode = S_IFREG | 0644;

// libzip turns the time into the archive's DOS date through the local time zone; a time
// made from the wanted local fields gives those fields back, in every zone.
std::time_t FixedEntryTime() {
    // Fields left at zero mean 00:00:00. tm_isdst -1 lets mktime decide whether summer time
    // applies on that date, so the fields come back unchanged when converted to local time again.
    std::tm fields{};
    fields.tm_year = 80;  // 1980, the first year a zip date can hold
    fields.tm_mon = 0;
    fields.tm_mday = 1;
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

std::string LibraryError(zip_t* zip) {
    const char* text = zip_strerror(zip);
    return text != nullptr ? text : "the archive library failed";
}

}  // namespace

bool WriteDeterministicArchive(const std::filesystem::path& archive,
                               const std::filesystem::path& folder,
                               const std::vector<std::string>& names, std::string& error) {
    ZipHandle zip = ZipHandle::Create(archive);
    if (!zip) {
        error = "it cannot be created";
        return false;
    }
    const std::time_t stamp = FixedEntryTime();
    for (const std::string& name : names) {
        const std::filesystem::path file = folder / name;
        // Start 0 and length 0 take the whole file. libzip opens and reads the file itself, so a
        // file that cannot be read may also fail later, at Commit.
        zip_source_t* source = zip_source_file(zip.get(), file.c_str(), 0, 0);
        if (source == nullptr) {
            error = name + " cannot be read: " + LibraryError(zip.get());
            return false;
        }
        const zip_int64_t index = zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A source that zip_file_add did not accept still belongs to the caller, so it is
            // freed here. After a successful add the archive owns it, and the later failures do
            // not free it.
            zip_source_free(source);
            error = name + " cannot be added: " + LibraryError(zip.get());
            return false;
        }
        const auto entry = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(zip.get(), entry, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
            zip_file_set_mtime(zip.get(), entry, stamp, 0) != 0 ||
            zip_file_set_external_attributes(zip.get(), entry, 0, ZIP_OPSYS_UNIX,
                                             kUnixFileMode << 16) != 0) {
            error = name + " cannot be added: " + LibraryError(zip.get());
            return false;
        }
    }
    if (!zip.Commit()) {
        error = "it cannot be written: " + LibraryError(zip.get());
        return false;
    }
    return true;
}

}  // namespace curatrix
