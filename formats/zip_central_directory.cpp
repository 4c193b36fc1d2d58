/*
 * Finds and parses a zip archive's central directory. FindDirectory scans the last 22 + 65535
 * bytes backward for the end record. When any of that record's count, size or offset fields is
 * saturated, it reads the Zip64 end record through the locator before it. ReadZipDirectory reads
 * the whole directory into out.bytes and walks its records, widening saturated fields from the
 * Zip64 extra field and checking offsets and sizes against the file size. ReadZipEntryLocations
 * keeps only each record's location, and LocalDataOffset combines a location with its local header
 * to find where the entry's data starts.
 */
#include "formats/zip_central_directory.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace curatrix {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kCentralSize = 46;
// The largest comment a 16-bit length allows, which bounds how far back the end record can lie.
constexpr std::uint64_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

// Little-endian fields of a byte range; every read is checked against the range.
class Reader {
  public:
    Reader(const unsigned char* data, std::uint64_t size) : data_(data), size_(size) {}

    bool Has(std::uint64_t at, std::uint64_t count) const {
        // Tested as count <= size_ - at after at <= size_, so a huge count cannot wrap: size 10,
        // at 8, count 3 fails since 3 > 2.
        return at <= size_ && count <= size_ - at;
    }
    std::uint64_t Get(std::uint64_t at, int bytes) const {
        // Builds the value from the highest byte down, so bytes 01 02 read as 0x0201.
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            value = (value << 8) | data_[at + static_cast<std::uint64_t>(i)];
        }
        return value;
    }
    std::uint16_t U16(std::uint64_t at) const { return static_cast<std::uint16_t>(Get(at, 2)); }
    std::uint32_t U32(std::uint64_t at) const { return static_cast<std::uint32_t>(Get(at, 4)); }
    std::uint64_t U64(std::uint64_t at) const { return Get(at, 8); }

  private:
    const unsigned char* data_;
    std::uint64_t size_;
};

bool ReadAt(const ArchiveBytes& data, std::uint64_t offset, std::uint64_t size, std::string& out) {
    out.resize(static_cast<std::size_t>(size));
    return data.CopyTo(offset, out.size(), reinterpret_cast<unsigned char*>(out.data()));
}

const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

struct DirectoryPlace {
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// The Zip64 end record named by the locator just before the end record at end_at.
bool ReadZip64End(const ArchiveBytes& data, std::uint64_t end_at, DirectoryPlace& place) {
    const std::uint64_t file_size = data.size();
    if (end_at < kZip64LocatorSize) {
        return false;
    }
    std::string bytes;
    if (!ReadAt(data, end_at - kZip64LocatorSize, kZip64LocatorSize, bytes)) {
        return false;
    }
    const Reader locator(Bytes(bytes), bytes.size());
    if (locator.U32(0) != kZip64LocatorSignature) {
        return false;
    }
    // Offset 8 of the locator is the absolute position of the Zip64 end record, checked below to
    // lie wholly inside the file.
    const std::uint64_t record = locator.U64(8);
    if (record > file_size || file_size - record < kZip64EndSize ||
        !ReadAt(data, record, kZip64EndSize, bytes)) {
        return false;
    }
    const Reader end(Bytes(bytes), bytes.size());
    if (end.U32(0) != kZip64EndSignature || end.U32(16) != 0 || end.U32(20) != 0) {
        return false;  // multi-volume archives are not supported
    }
    place.count = end.U64(32);
    place.size = end.U64(40);
    place.offset = end.U64(48);
    return true;
}

bool FindDirectory(const ArchiveBytes& data, DirectoryPlace& place) {
    const std::uint64_t file_size = data.size();
    if (file_size < kEndSize) {
        return false;
    }
    // A 1000-byte file is read whole; a larger one is read from its last 65557 bytes.
    const std::uint64_t tail_size = std::min(file_size, kEndSize + kMaxComment);
    std::string tail;
    if (!ReadAt(data, file_size - tail_size, tail_size, tail)) {
        return false;
    }
    const Reader reader(Bytes(tail), tail.size());
    // The end record nearest the end of the file whose comment reaches no further than it.
    for (std::uint64_t at = tail_size - kEndSize + 1; at-- > 0;) {
        // A signature whose comment length runs past the tail is a false match inside data or a
        // comment, so the scan goes on.
        if (reader.U32(at) != kEndSignature || at + kEndSize + reader.U16(at + 20) > tail_size) {
            continue;
        }
        if (reader.U16(at + 4) != 0 || reader.U16(at + 6) != 0) {
            return false;  // multi-volume archives are not supported
        }
        // Offsets 10, 12 and 16 hold the total entry count, the directory size and its offset.
        place.count = reader.U16(at + 10);
        place.size = reader.U32(at + 12);
        place.offset = reader.U32(at + 16);
        if (place.count == 0xFFFF || place.size == 0xFFFFFFFF || place.offset == 0xFFFFFFFF) {
            return ReadZip64End(data, file_size - tail_size + at, place);
        }
        return true;
    }
    return false;
}

// Replaces the 32-bit fields that are all ones with their Zip64 extra-field values.
bool ApplyZip64Extra(const Reader& extra, std::uint64_t& uncompressed, std::uint64_t& compressed,
                     std::uint64_t& offset) {
    // Walks blocks of 16-bit id, 16-bit length and data. A Zip64 block holds eight bytes only for
    // each saturated field, in the order uncompressed, compressed, offset: when only offset is
    // 0xFFFFFFFF, the block's first eight bytes are the offset.
    for (std::uint64_t at = 0; extra.Has(at, 4);) {
        const std::uint16_t id = extra.U16(at);
        const std::uint16_t length = extra.U16(at + 2);
        if (!extra.Has(at + 4, length)) {
            return false;
        }
        if (id == kZip64ExtraId) {
            std::uint64_t field = at + 4;
            const std::uint64_t end = field + length;
            for (std::uint64_t* value : {&uncompressed, &compressed, &offset}) {
                if (*value == 0xFFFFFFFF) {
                    if (field + 8 > end) {
                        return false;
                    }
                    *value = extra.U64(field);
                    field += 8;
                }
            }
            return true;
        }
        at += 4 + length;
    }
    // Without a Zip64 block a saturated field cannot be resolved, so the record fails.
    return uncompressed != 0xFFFFFFFF && compressed != 0xFFFFFFFF && offset != 0xFFFFFFFF;
}

bool HasExtraField(const Reader& extra, std::uint16_t wanted) {
    for (std::uint64_t at = 0; extra.Has(at, 4);) {
        if (extra.U16(at) == wanted) {
            return true;
        }
        at += 4 + extra.U16(at + 2);
    }
    return false;
}

}  // namespace

bool ReadZipDirectory(const ArchiveBytes& data, ZipDirectory& out) {
    const std::uint64_t file_size = data.size();
    out.records.clear();
    DirectoryPlace place;
    if (!FindDirectory(data, place) || place.offset > file_size ||
        place.size > file_size - place.offset || place.count > place.size / kCentralSize) {
        return false;
    }
    std::string& directory = out.bytes;
    if (!ReadAt(data, place.offset, place.size, directory)) {
        return false;
    }
    const Reader reader(Bytes(directory), directory.size());
    out.records.reserve(static_cast<std::size_t>(place.count));
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < place.count; ++i) {
        if (!reader.Has(at, kCentralSize) || reader.U32(at) != kCentralSignature) {
            return false;
        }
        // Offsets 28, 30 and 32 hold the name, extra-field and comment lengths.
        const std::uint16_t name_length = reader.U16(at + 28);
        const std::uint16_t extra_length = reader.U16(at + 30);
        const std::uint16_t comment_length = reader.U16(at + 32);
        const std::uint64_t record = kCentralSize + name_length + extra_length + comment_length;
        if (!reader.Has(at, record)) {
            return false;
        }
        // Offsets 24, 20 and 42 hold the uncompressed size, compressed size and local header
        // offset.
        std::uint64_t uncompressed = reader.U32(at + 24);
        std::uint64_t compressed = reader.U32(at + 20);
        std::uint64_t offset = reader.U32(at + 42);
        const Reader extra(Bytes(directory) + at + kCentralSize + name_length, extra_length);
        if (!ApplyZip64Extra(extra, uncompressed, compressed, offset)) {
            return false;
        }
        // The compressed data must end inside the file; written so the sum cannot overflow.
        if (offset > file_size || compressed > file_size - offset) {
            return false;
        }
        ZipDirectoryRecord& entry = out.records.emplace_back();
        entry.location = {offset, compressed, reader.U32(at + 16), name_length};
        entry.name = std::string_view(directory).substr(static_cast<std::size_t>(at + kCentralSize),
                                                        name_length);
        entry.size = uncompressed;
        entry.external_attributes = reader.U32(at + 38);
        entry.method = reader.U16(at + 10);
        entry.flags = reader.U16(at + 8);
        entry.host = static_cast<std::uint8_t>(reader.U16(at + 4) >> 8);
        entry.unicode_path = HasExtraField(extra, kUnicodePathExtraId);
        at += record;
    }
    return true;
}

bool ReadZipEntryLocations(int fd, std::uint64_t file_size, std::vector<ZipEntryLocation>& out) {
    ZipDirectory directory;
    // out is cleared only after the directory reads, so a failure leaves it as it was.
    if (!ReadZipDirectory(ArchiveBytes::OfFile(fd, file_size), directory)) {
        return false;
    }
    out.clear();
    out.reserve(directory.records.size());
    for (const ZipDirectoryRecord& record : directory.records) {
        out.push_back(record.location);
    }
    return true;
}

// The local header's own name and extra lengths at 26 and 28 decide where data starts, since its
// extra field can differ from the central one. A header at 100 with an 8-byte name and no extra
// puts data at 100 + kLocalHeaderSize + 8.
bool LocalDataOffset(const unsigned char* header, std::uint64_t header_size,
                     const ZipEntryLocation& location, std::uint64_t file_size,
                     std::uint64_t& data_offset) {
    const Reader reader(header, header_size);
    if (!reader.Has(0, kLocalHeaderSize) || reader.U32(0) != kLocalSignature) {
        return false;
    }
    const std::uint64_t skip = kLocalHeaderSize + reader.U16(26) + reader.U16(28);
    if (location.header_offset > file_size || skip > file_size - location.header_offset) {
        return false;
    }
    data_offset = location.header_offset + skip;
    // The entry's whole compressed data must fit before the end of the file.
    return location.compressed_size <= file_size - data_offset;
}

}  // namespace curatrix
