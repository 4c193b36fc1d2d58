#pragma once

#include <cstdint>
#include <vector>

namespace curatrix {

// Where an entry's data lies in the archive file. libzip reads the central directory but does
// not tell where an entry's local header is; extraction reads the data itself with large
// positioned reads, so the directory is read here once more, only for these places.
struct ZipEntryLocation {
    std::uint64_t header_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint32_t crc = 0;
    std::uint16_t name_length = 0;
};

// Reads the central directory of the archive open on fd (Zip64 included), one location per
// record in directory order. Every length and offset is checked against the file size.
bool ReadZipEntryLocations(int fd, std::uint64_t file_size, std::vector<ZipEntryLocation>& out);

// The offset of an entry's data: past its local header, whose signature and lengths are
// checked; the data must end inside the file. header holds the bytes read at header_offset.
bool LocalDataOffset(const unsigned char* header, std::uint64_t header_size,
                     const ZipEntryLocation& location, std::uint64_t file_size,
                     std::uint64_t& data_offset);

// Bytes of a local header before its name.
inline constexpr std::uint64_t kLocalHeaderSize = 30;

}  // namespace curatrix
