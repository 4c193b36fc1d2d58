/*
 * Turns central-directory entries into ZipEntryInfo, either from libzip's stat and external
 * attributes or from a raw ZipDirectoryRecord, and streams entry data into a ByteSink. An
 * ExtractionBudget is asked about each entry's declared sizes first and then about every chunk
 * produced, against total-size and compression-ratio limits. Stored and deflated entries are
 * decoded here from a CompressedSource, which is either libzip's raw reads or the archive's own
 * bytes. Other methods go through libzip's decoder, and whole in-memory entries go through
 * libdeflate in one call. The reader's buffers, inflate state and decompressor are made lazily and
 * reused for every entry it reads.
 */
#include "formats/zip_entry_reader.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "formats/zip_handle.h"
#include "platform/file_util.h"

namespace curatrix {

// Only these two methods reach CopyPlain; Copy sends any other method to CopyOther, and CopyAt and
// ReadWhole refuse it.
bool IsPlainMethod(std::uint16_t method) {
    return method == ZIP_CM_STORE || method == ZIP_CM_DEFLATE;
}

namespace {

// One read never exceeds the in_ or out_ buffer, both kBufferSize bytes.
constexpr std::uint64_t kMaxRead = ZipEntryReader::kBufferSize;

}  // namespace

// Fails when zip_stat_index fails, when any needed field is not valid, or when the external
// attributes cannot be read. In the last case the fields set before that point stay in info.
bool ReadZipEntryInfo(zip_t* zip, zip_uint64_t index, ZipEntryInfo& info) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, index, 0, &stat) != 0) {
        return false;
    }
    // All five bits must be set; a stat that lacks any one of them is refused rather than read as
    // zero.
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    if ((stat.valid & kNeeded) != kNeeded || stat.name == nullptr) {
        return false;
    }
    info.index = index;
    info.name = stat.name;
    info.size = stat.size;
    info.compressed_size = stat.comp_size;
    info.crc = stat.crc;
    info.method = stat.comp_method;
    // If libzip reports no encryption method at all, the entry counts as not encrypted.
    info.encrypted =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE;
    // "docs/" and "docs\\" count as folders; an empty name does not.
    info.is_folder = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');

    zip_uint8_t host = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &host, &attributes) != 0) {
        return false;
    }
    // Unix hosts keep the file mode in the upper 16 bits. Shifting by 16 recovers the mode, and
    // S_IFMT keeps only its file-type bits.
    info.is_symlink = host == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
    return true;
}

// Refuses before touching info: "a/b.txt" passes, while a name with a tab or any byte of 0x80 or
// above fails. An empty name passes, because all_of is true on an empty range.
bool EntryInfoFromRecord(const ZipDirectoryRecord& record, zip_uint64_t index, ZipEntryInfo& info) {
    const bool printable_ascii = std::all_of(record.name.begin(), record.name.end(),
                                             [](char c) { return c >= 0x20 && c < 0x7F; });
    if (!printable_ascii || record.unicode_path) {
        return false;
    }
    // General purpose bits 0 and 6; either one marks the entry as encrypted.
    constexpr std::uint16_t kEncrypted = 0x0001;
    constexpr std::uint16_t kStrongEncryption = 0x0040;
    info.index = index;
    info.name.assign(record.name);
    info.size = record.size;
    info.compressed_size = record.location.compressed_size;
    info.crc = record.location.crc;
    info.method = record.method;
    info.encrypted = (record.flags & (kEncrypted | kStrongEncryption)) != 0;
    info.is_folder = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
    info.is_symlink =
        record.host == ZIP_OPSYS_UNIX && ((record.external_attributes >> 16) & S_IFMT) == S_IFLNK;
    return true;
}

// Sizes up to ratio_floor_bytes are never too compressed. Example: with a floor of 1 MiB and a
// ratio of 100, 200 MiB from 1 MiB consumed gives 200 > 100 MiB, so true.
bool ExtractionBudget::TooCompressed(std::uint64_t produced, std::uint64_t consumed) const {
    if (produced <= limits_.ratio_floor_bytes) {
        return false;
    }
    // When consumed * max_ratio would overflow a uint64, produced cannot exceed it, so the answer
    // is false.
    if (consumed > std::numeric_limits<std::uint64_t>::max() / limits_.max_ratio) {
        return false;
    }
    return produced > consumed * limits_.max_ratio;
}

// The checks run in order, and the first one that fails decides the verdict.
ExtractionBudget::Verdict ExtractionBudget::JudgeDeclared(const ZipEntryInfo& entry) {
    // Entries that share their data (overlapping entries) are caught by the archive ratio.
    if (entry.compressed_size > archive_size_) {
        return Verdict::Inconsistent;
    }
    // The subtraction cannot wrap, because declared_ grows only by sizes that passed this check.
    // Example: a 10 GB limit with 9 GB declared turns away a 2 GB entry.
    if (entry.size > limits_.max_total_bytes - declared_) {
        return Verdict::TooLarge;
    }
    if (TooCompressed(entry.size, entry.compressed_size)) {
        return Verdict::TooCompressed;
    }
    // The total is raised before the archive-wide ratio check, so an entry refused by that check
    // stays in declared_.
    declared_ += entry.size;
    return TooCompressed(declared_, archive_size_) ? Verdict::TooCompressed : Verdict::Admitted;
}

// The total is raised even when the call returns false.
bool ExtractionBudget::AdmitProduced(std::uint64_t chunk, std::uint64_t entry_produced,
                                     std::uint64_t entry_consumed) {
    // fetch_add returns the old total, so adding chunk gives the total including this chunk.
    // Relaxed order is enough, because only the count is shared.
    const std::uint64_t produced = produced_.fetch_add(chunk, std::memory_order_relaxed) + chunk;
    return produced <= limits_.max_total_bytes && !TooCompressed(entry_produced, entry_consumed) &&
           !TooCompressed(produced, archive_size_);
}

namespace {

// Raw (compressed) entry data read through libzip.
class LibzipSource : public CompressedSource {
  public:
    // With ZIP_FL_COMPRESSED these are raw bytes. When zip_fread returns 0, the piece has size 0,
    // which marks the end.
    LibzipSource(zip_file_t* file, unsigned char* buffer) : file_(file), buffer_(buffer) {}
    bool Next(const unsigned char*& data, std::size_t& size) override {
        const zip_int64_t got = zip_fread(file_, buffer_, kMaxRead);
        if (got < 0) {
            return false;
        }
        data = buffer_;
        size = static_cast<std::size_t>(got);
        return true;
    }

  private:
    zip_file_t* file_;
    unsigned char* buffer_;
};

// Entry data read from the archive's bytes: from memory in place, in pieces as large as the
// inflate state takes, or from the file with positioned reads into the buffer. The first
// piece takes the local header together with the start of the data, so that a small entry
// costs one read.
class ArchiveSource : public CompressedSource {
  public:
    ArchiveSource(const ArchiveBytes& data, const ZipEntryLocation& location, unsigned char* buffer)
        : data_(data), location_(location), buffer_(buffer) {}

    // Example, reading from a file: name_length 10 and compressed_size 1000 give wanted =
    // 30+10+512+1000 = 1552. That is under 256 KiB, so one read takes the header and all the data.
    // A longer extra field leaves the data to later reads.
    bool Open() {
        // Room for the local header, its name and a usual extra field, then the data.
        constexpr std::uint64_t kExtraGuess = 512;
        const std::uint64_t wanted =
            kLocalHeaderSize + location_.name_length + kExtraGuess + location_.compressed_size;
        const std::uint64_t file_size = data_.size();
        // Checked before the subtraction below, which would otherwise wrap.
        if (location_.header_offset >= file_size) {
            return false;
        }
        const auto first = static_cast<std::size_t>(
            std::min({wanted, PieceLimit(), file_size - location_.header_offset}));
        const unsigned char* header = data_.View(location_.header_offset, first, buffer_);
        std::uint64_t data_offset = 0;
        if (header == nullptr ||
            !LocalDataOffset(header, first, location_, file_size, data_offset)) {
            return false;
        }
        next_ = data_offset;
        remaining_ = location_.compressed_size;
        // skip covers the header, the name and the extra field; any bytes of the first read past
        // it are served as the first piece.
        const std::uint64_t skip = data_offset - location_.header_offset;
        if (skip < first) {
            pending_ = header + skip;
            // Capped at remaining_ so that bytes lying after this entry's data are not passed on.
            pending_size_ =
                static_cast<std::size_t>(std::min<std::uint64_t>(first - skip, remaining_));
            next_ += pending_size_;
            remaining_ -= pending_size_;
        }
        return true;
    }

    // The pending first piece comes out first. Once remaining_ reaches 0, size 0 is returned
    // without a read.
    bool Next(const unsigned char*& data, std::size_t& size) override {
        if (pending_size_ > 0) {
            data = pending_;
            size = pending_size_;
            pending_size_ = 0;
            return true;
        }
        size = static_cast<std::size_t>(std::min(remaining_, PieceLimit()));
        data = buffer_;
        if (size > 0 && (data = data_.View(next_, size, buffer_)) == nullptr) {
            return false;
        }
        next_ += size;
        remaining_ -= size;
        return true;
    }

  private:
    // Bytes in memory need no buffer; a piece still fits the inflate state's 32-bit count.
    std::uint64_t PieceLimit() const {
        // 1 GiB still fits zlib's 32-bit avail_in; file reads are bounded by the 256 KiB buffer.
        return data_.in_memory() ? std::uint64_t{1} << 30 : std::uint64_t{kMaxRead};
    }

    const ArchiveBytes& data_;
    ZipEntryLocation location_;
    unsigned char* buffer_;
    const unsigned char* pending_ = nullptr;
    std::size_t pending_size_ = 0;
    std::uint64_t next_ = 0;
    std::uint64_t remaining_ = 0;
};

}  // namespace

ZipEntryReader::ZipEntryReader() = default;

// Safe to call again: if the allocation of in_ failed, in_ is still null, so the next call remakes
// all three.
bool ZipEntryReader::ReserveBuffers() {
    if (in_ != nullptr) {
        return true;
    }
    try {
        out_.reset(new unsigned char[kBufferSize]);
        // make_unique value-initialises the z_stream, leaving its allocator fields null so that
        // zlib uses its defaults.
        stream_ = std::make_unique<z_stream>();
        in_.reset(new unsigned char[kBufferSize]);  // last: its presence says all are there
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// stream_ready_ is set only after inflateInit2 succeeds, so inflateEnd runs only on a set-up
// state.
ZipEntryReader::~ZipEntryReader() {
    if (stream_ready_) {
        inflateEnd(stream_.get());
    }
}

// Encrypted entries are refused before any buffer is made.
bool ZipEntryReader::Copy(zip_t* zip, const ZipEntryInfo& entry, ExtractionBudget& budget,
                          ByteSink& sink) {
    if (entry.encrypted) {
        return false;
    }
    if (!ReserveBuffers()) {
        return false;
    }
    const bool plain = IsPlainMethod(entry.method);
    // Plain entries are opened raw so that this reader decodes them itself; other methods are
    // opened already decoded by libzip.
    ZipEntryFile file(zip_fopen_index(zip, entry.index, plain ? ZIP_FL_COMPRESSED : 0));
    if (!file) {
        return false;
    }
    if (!plain) {
        return CopyOther(file.get(), entry, budget, sink);
    }
    LibzipSource source(file.get(), in_.get());
    return CopyPlain(source, entry, budget, sink);
}

// Bypasses libzip entirely; the location must come from the same archive as data.
bool ZipEntryReader::CopyAt(const ArchiveBytes& data, const ZipEntryLocation& location,
                            const ZipEntryInfo& entry, ExtractionBudget& budget, ByteSink& sink) {
    if (entry.encrypted || !IsPlainMethod(entry.method)) {
        return false;
    }
    if (!ReserveBuffers()) {
        return false;
    }
    ArchiveSource source(data, location, in_.get());
    return source.Open() && CopyPlain(source, entry, budget, sink);
}

void ZipEntryReader::DecompressorDeleter::operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
}

// Only for archives held in memory. The whole declared size is charged to the budget before
// decoding, and the charge stays if decoding then fails.
bool ZipEntryReader::ReadWhole(const ArchiveBytes& data, const ZipEntryLocation& location,
                               const ZipEntryInfo& entry, ExtractionBudget& budget,
                               std::string& storage, std::string_view& bytes) {
    if (!data.in_memory() || entry.encrypted || !IsPlainMethod(entry.method) ||
        location.header_offset >= data.size()) {
        return false;
    }
    // Only the fixed header and the name are taken here, capped at the bytes left in the archive.
    const auto header_size = static_cast<std::size_t>(std::min<std::uint64_t>(
        kLocalHeaderSize + location.name_length, data.size() - location.header_offset));
    const unsigned char* header = data.View(location.header_offset, header_size, nullptr);
    std::uint64_t data_offset = 0;
    if (header == nullptr ||
        !LocalDataOffset(header, header_size, location, data.size(), data_offset)) {
        return false;
    }
    const unsigned char* compressed =
        data.View(data_offset, static_cast<std::size_t>(location.compressed_size), nullptr);
    if (compressed == nullptr ||
        !budget.AdmitProduced(entry.size, entry.size, location.compressed_size)) {
        return false;
    }
    const auto size = static_cast<std::size_t>(entry.size);
    const unsigned char* produced_bytes = compressed;
    // Stored data is handed back in place in the archive's memory; storage is left untouched.
    if (entry.method == ZIP_CM_STORE) {
        if (entry.compressed_size != entry.size) {
            return false;
        }
    } else {
        // Made at the first deflated entry and reused afterwards.
        if (!decompressor_) {
            decompressor_.reset(libdeflate_alloc_decompressor());
            if (!decompressor_) {
                return false;
            }
        }
        storage.resize(size);
        auto* target = reinterpret_cast<unsigned char*>(storage.data());
        std::size_t produced = 0;
        // Exactly the declared size: a stream that gives more or less is damaged.
        if (libdeflate_deflate_decompress(decompressor_.get(), compressed,
                                          static_cast<std::size_t>(location.compressed_size),
                                          target, size, &produced) != LIBDEFLATE_SUCCESS ||
            produced != size) {
            return false;
        }
        produced_bytes = target;
    }
    // libdeflate's CRC-32 starts from 0.
    if (libdeflate_crc32(0, produced_bytes, size) != entry.crc) {
        return false;
    }
    bytes = std::string_view(reinterpret_cast<const char*>(produced_bytes), size);
    return true;
}

bool ZipEntryReader::CopyPlain(CompressedSource& source, const ZipEntryInfo& entry,
                               ExtractionBudget& budget, ByteSink& sink) {
    return entry.method == ZIP_CM_STORE ? CopyStored(source, entry, budget, sink)
                                        : CopyDeflated(source, entry, budget, sink);
}

// For stored data, consumed equals produced, so the per-entry ratio is always 1. Example: size 100
// and pieces of 64 and 64 reach 128 > 100 on the second piece, which is refused before it is
// written.
bool ZipEntryReader::CopyStored(CompressedSource& source, const ZipEntryInfo& entry,
                                ExtractionBudget& budget, ByteSink& sink) {
    if (entry.compressed_size != entry.size) {
        return false;
    }
    std::uint32_t crc = 0;  // libdeflate's CRC-32, several times zlib's speed
    std::uint64_t produced = 0;
    for (;;) {
        const unsigned char* data = nullptr;
        std::size_t count = 0;
        if (!source.Next(data, count)) {
            return false;
        }
        if (count == 0) {
            break;
        }
        produced += count;
        if (produced > entry.size || !budget.AdmitProduced(count, produced, produced)) {
            return false;
        }
        crc = libdeflate_crc32(crc, data, count);
        if (!sink.Write(data, count)) {
            return false;
        }
    }
    return produced == entry.size && crc == entry.crc;
}

bool ZipEntryReader::CopyDeflated(CompressedSource& source, const ZipEntryInfo& entry,
                                  ExtractionBudget& budget, ByteSink& sink) {
    // Negative window bits select raw deflate with no zlib header, which is how zip stores it.
    // Later entries only reset the state.
    if (!stream_ready_) {
        if (inflateInit2(stream_.get(), -MAX_WBITS) != Z_OK) {
            return false;
        }
        stream_ready_ = true;
    } else if (inflateReset(stream_.get()) != Z_OK) {
        return false;
    }
    std::uint32_t crc = 0;  // libdeflate's CRC-32, several times zlib's speed
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;
    // Makes the first pass fetch a piece, so no leftover input from the previous entry is used.
    stream_->avail_in = 0;
    for (bool ended = false; !ended;) {
        if (stream_->avail_in == 0) {
            const unsigned char* data = nullptr;
            std::size_t count = 0;
            // A piece of size 0 before Z_STREAM_END means the data is cut short.
            if (!source.Next(data, count) || count == 0) {
                return false;  // a read error, or the data ends inside the deflate stream
            }
            consumed += count;
            stream_->next_in = const_cast<unsigned char*>(data);
            stream_->avail_in = static_cast<uInt>(count);
        }
        stream_->next_out = out_.get();
        stream_->avail_out = static_cast<uInt>(kBufferSize);
        const int status = inflate(stream_.get(), Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            ended = true;
        } else if (status != Z_OK) {
            return false;
        }
        const std::uint64_t count = kBufferSize - stream_->avail_out;
        // inflate can take input without producing output yet; the loop goes round and fetches
        // more.
        if (count == 0) {
            continue;
        }
        produced += count;
        // consumed counts every byte fed so far, not only the bytes inflate has used.
        if (produced > entry.size || !budget.AdmitProduced(count, produced, consumed)) {
            return false;
        }
        crc = libdeflate_crc32(crc, out_.get(), count);
        if (!sink.Write(out_.get(), count)) {
            return false;
        }
    }
    // Bytes after the end of the stream in the last piece are ignored; the size and CRC must both
    // match.
    return produced == entry.size && crc == entry.crc;
}

// libzip gives no count of compressed bytes read, so the declared compressed_size stands in for
// consumed in every ratio check.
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

// The return value is WriteAllToDescriptor's success for the whole range.
bool FileSink::Write(const unsigned char* data, std::size_t size) {
    return WriteAllToDescriptor(fd_, std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace curatrix
