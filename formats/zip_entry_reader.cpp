#include "formats/zip_entry_reader.h"

#include <sys/stat.h>

#include <limits>

#include "formats/zip_handle.h"

namespace curatrix {

namespace {

constexpr std::uint64_t kMaxRead = ZipEntryReader::kBufferSize;

}  // namespace

bool ReadZipEntryInfo(zip_t* zip, zip_uint64_t index, ZipEntryInfo& info) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, index, 0, &stat) != 0) {
        return false;
    }
    constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE |
                                     ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    if ((stat.valid & kNeeded) != kNeeded || stat.name == nullptr) {
        return false;
    }
    info.index = index;
    info.name = stat.name;
    info.size = stat.size;
    info.compressed_size = stat.comp_size;
    info.crc = stat.crc;
    info.method = stat.comp_method;
    info.encrypted =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE;
    info.is_folder = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');

    zip_uint8_t host = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &host, &attributes) != 0) {
        return false;
    }
    info.is_symlink = host == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
    return true;
}

bool ExtractionBudget::TooCompressed(std::uint64_t produced, std::uint64_t consumed) const {
    if (produced <= limits_.ratio_floor_bytes) {
        return false;
    }
    if (consumed > std::numeric_limits<std::uint64_t>::max() / limits_.max_ratio) {
        return false;
    }
    return produced > consumed * limits_.max_ratio;
}

bool ExtractionBudget::AdmitDeclared(const ZipEntryInfo& entry) {
    // Entries that share their data (overlapping entries) are caught by the archive ratio.
    if (entry.compressed_size > archive_size_ || TooCompressed(entry.size, entry.compressed_size)) {
        return false;
    }
    if (entry.size > limits_.max_total_bytes - declared_) {
        return false;
    }
    declared_ += entry.size;
    return !TooCompressed(declared_, archive_size_);
}

bool ExtractionBudget::AdmitProduced(std::uint64_t chunk, std::uint64_t entry_produced,
                                     std::uint64_t entry_consumed) {
    const std::uint64_t produced = produced_.fetch_add(chunk, std::memory_order_relaxed) + chunk;
    return produced <= limits_.max_total_bytes && !TooCompressed(entry_produced, entry_consumed) &&
           !TooCompressed(produced, archive_size_);
}

ZipEntryReader::ZipEntryReader()
    : in_(new unsigned char[kBufferSize]), out_(new unsigned char[kBufferSize]) {}

ZipEntryReader::~ZipEntryReader() {
    if (stream_ready_) {
        inflateEnd(&stream_);
    }
}

bool ZipEntryReader::Copy(zip_t* zip, const ZipEntryInfo& entry, ExtractionBudget& budget,
                          ByteSink& sink) {
    if (entry.encrypted) {
        return false;
    }
    const bool raw = entry.method == ZIP_CM_STORE || entry.method == ZIP_CM_DEFLATE;
    ZipEntryFile file(zip_fopen_index(zip, entry.index, raw ? ZIP_FL_COMPRESSED : 0));
    if (!file) {
        return false;
    }
    switch (entry.method) {
        case ZIP_CM_STORE:
            return CopyStored(file.get(), entry, budget, sink);
        case ZIP_CM_DEFLATE:
            return CopyDeflated(file.get(), entry, budget, sink);
        default:
            return CopyOther(file.get(), entry, budget, sink);
    }
}

bool ZipEntryReader::CopyStored(zip_file_t* file, const ZipEntryInfo& entry,
                                ExtractionBudget& budget, ByteSink& sink) {
    if (entry.compressed_size != entry.size) {
        return false;
    }
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t produced = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file, out_.get(), kMaxRead);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        const auto count = static_cast<std::uint64_t>(got);
        produced += count;
        if (produced > entry.size || !budget.AdmitProduced(count, produced, produced)) {
            return false;
        }
        crc = crc32(crc, out_.get(), static_cast<uInt>(count));
        if (!sink.Write(out_.get(), count)) {
            return false;
        }
    }
    return produced == entry.size && crc == entry.crc;
}

bool ZipEntryReader::CopyDeflated(zip_file_t* file, const ZipEntryInfo& entry,
                                  ExtractionBudget& budget, ByteSink& sink) {
    if (!stream_ready_) {
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
            return false;
        }
        stream_ready_ = true;
    } else if (inflateReset(&stream_) != Z_OK) {
        return false;
    }
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;
    stream_.avail_in = 0;
    for (bool ended = false; !ended;) {
        if (stream_.avail_in == 0) {
            const zip_int64_t got = zip_fread(file, in_.get(), kMaxRead);
            if (got <= 0) {
                return false;  // a read error, or the data ends inside the deflate stream
            }
            consumed += static_cast<std::uint64_t>(got);
            stream_.next_in = in_.get();
            stream_.avail_in = static_cast<uInt>(got);
        }
        stream_.next_out = out_.get();
        stream_.avail_out = static_cast<uInt>(kBufferSize);
        const int status = inflate(&stream_, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            ended = true;
        } else if (status != Z_OK) {
            return false;
        }
        const std::uint64_t count = kBufferSize - stream_.avail_out;
        if (count == 0) {
            continue;
        }
        produced += count;
        if (produced > entry.size || !budget.AdmitProduced(count, produced, consumed)) {
            return false;
        }
        crc = crc32(crc, out_.get(), static_cast<uInt>(count));
        if (!sink.Write(out_.get(), count)) {
            return false;
        }
    }
    return produced == entry.size && crc == entry.crc;
}

bool ZipEntryReader::CopyOther(zip_file_t* file, const ZipEntryInfo& entry,
                               ExtractionBudget& budget, ByteSink& sink) {
    // libzip checks the CRC itself when the data ends.
    std::uint64_t produced = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file, out_.get(), kMaxRead);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        const auto count = static_cast<std::uint64_t>(got);
        produced += count;
        if (produced > entry.size ||
            !budget.AdmitProduced(count, produced, entry.compressed_size)) {
            return false;
        }
        if (!sink.Write(out_.get(), count)) {
            return false;
        }
    }
    return produced == entry.size;
}

}  // namespace curatrix
