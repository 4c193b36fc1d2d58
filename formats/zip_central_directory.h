#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/archive_bytes.h"

namespace curatrix {

// Where an entry's data lies in the archive file. libzip reads the central directory but does
// not tell where an entry's local header is, and entries are read here with large positioned
// reads: whole-archive extraction reads the directory here once more for these places, and
// package installation reads all it needs from it here (ReadZipDirectory), without libzip.
struct ZipEntryLocation {
    std::uint64_t header_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint32_t crc = 0;
    std::uint16_t name_length = 0;
};

// One record of the central directory: where the entry lies and what it declares.
struct ZipDirectoryRecord {
    ZipEntryLocation location;
    std::string_view name;  // the stored bytes; valid while the directory they came from lives
    std::uint64_t size = 0;
    std::uint32_t external_attributes = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;    // general purpose bit flags
    std::uint8_t host = 0;      // the system that made the entry ("version made by" high byte)
    bool unicode_path = false;  // an Info-ZIP Unicode Path extra field overrides the name
};

// The whole central directory of an archive: its bytes, read at once, and its records in
// directory order. One object can read archive after archive and keeps its buffers.
struct ZipDirectory {
    std::string bytes;
    std::vector<ZipDirectoryRecord> records;
};

// Reads the central directory of an archive (Zip64 included). Every length and offset is
// checked against the archive's size.
[[nodiscard]] bool ReadZipDirectory(const ArchiveBytes& data, ZipDirectory& out);

// The locations alone, one per record in directory order.
[[nodiscard]] bool ReadZipEntryLocations(int fd, std::uint64_t file_size,
                                         std::vector<ZipEntryLocation>& out);

// The offset of an entry's data: past its local header, whose signature and lengths are
// checked; the data must end inside the file. header holds the bytes read at header_offset.
[[nodiscard]] bool LocalDataOffset(const unsigned char* header, std::uint64_t header_size,
                                   const ZipEntryLocation& location, std::uint64_t file_size,
                                   std::uint64_t& data_offset);

// Bytes of a local header before its name.
inline constexpr std::uint64_t kLocalHeaderSize = 30;

}  // namespace curatrix
