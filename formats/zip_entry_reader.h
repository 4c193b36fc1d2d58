#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "formats/archive_bytes.h"
#include "formats/zip_archive.h"
#include "formats/zip_central_directory.h"
#include "formats/zip_handle.h"

// zlib's inflate state and libdeflate's decompressor, kept behind pointers so that only the
// implementation includes those libraries.
struct z_stream_s;
struct libdeflate_decompressor;

namespace curatrix {

// What the central directory says about one entry.
struct ZipEntryInfo {
    std::uint64_t index = 0;
    std::string name;  // as stored (UTF-8, or CP437 turned into UTF-8)
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    bool encrypted = false;
    bool is_folder = false;   // the name ends with a separator
    bool is_symlink = false;  // made on a Unix host with the link file type
};

[[nodiscard]] bool ReadZipEntryInfo(zip_t* zip, std::uint64_t index, ZipEntryInfo& info);

// The same description taken from a directory record alone, for entries whose every field
// reads the same whoever decodes it: a name of printable ASCII without a Unicode Path extra
// field. False for any other record; only libzip then says what its name is.
[[nodiscard]] bool EntryInfoFromRecord(const ZipDirectoryRecord& record, std::uint64_t index,
                                       ZipEntryInfo& info);

// True for the methods this reader inflates itself (stored and deflated).
[[nodiscard]] bool IsPlainMethod(std::uint16_t method);

// Keeps the running totals of one extraction against the limits. Declared sizes are checked
// before anything is written (one thread); produced bytes as they are inflated, so a header
// that lies about its sizes cannot get past them (any number of threads).
class ExtractionBudget {
  public:
    ExtractionBudget(const ArchiveLimits& limits, std::uint64_t archive_size)
        : limits_(limits), archive_size_(archive_size) {}

    // What the entry's declared sizes make of the archive; only Admitted counts them.
    // Inconsistent: it claims more compressed bytes than the whole archive holds.
    enum class Verdict { Admitted, TooLarge, TooCompressed, Inconsistent };
    [[nodiscard]] Verdict JudgeDeclared(const ZipEntryInfo& entry);
    [[nodiscard]] bool AdmitDeclared(const ZipEntryInfo& entry) {
        return JudgeDeclared(entry) == Verdict::Admitted;
    }
    // entry_produced and entry_consumed already include this chunk.
    [[nodiscard]] bool AdmitProduced(std::uint64_t chunk, std::uint64_t entry_produced,
                                     std::uint64_t entry_consumed);

  private:
    [[nodiscard]] bool TooCompressed(std::uint64_t produced, std::uint64_t consumed) const;

    ArchiveLimits limits_;
    std::uint64_t archive_size_;
    std::uint64_t declared_ = 0;
    std::atomic<std::uint64_t> produced_{0};
};

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    [[nodiscard]] virtual bool Write(const unsigned char* data, std::size_t size) = 0;
};

// Writes to an open file descriptor, retrying interrupted and short writes.
class FileSink : public ByteSink {
  public:
    explicit FileSink(int fd) : fd_(fd) {}
    [[nodiscard]] bool Write(const unsigned char* data, std::size_t size) override;

  private:
    int fd_;
};

// Appends to a string.
class StringSink : public ByteSink {
  public:
    explicit StringSink(std::string& out) : out_(out) {}
    [[nodiscard]] bool Write(const unsigned char* data, std::size_t size) override {
        out_.append(reinterpret_cast<const char*>(data), size);
        return true;
    }

  private:
    std::string& out_;
};

// The compressed bytes of one entry, piece by piece.
class CompressedSource {
  public:
    virtual ~CompressedSource() = default;
    // The next piece (valid until the next call); size 0 at the end; false on a read error.
    [[nodiscard]] virtual bool Next(const unsigned char*& data, std::size_t& size) = 0;
};

// Streams entries out of an archive through one pair of large buffers and one inflate state
// that are made at the first entry and reused for every later one. Stored and deflated
// entries are inflated here, with the CRC and the size checked at the end; other methods go
// through libzip.
class ZipEntryReader {
  public:
    static constexpr std::size_t kBufferSize = std::size_t{256} << 10;

    ZipEntryReader();
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;

    // Reads the entry through libzip.
    [[nodiscard]] bool Copy(zip_t* zip, const ZipEntryInfo& entry, ExtractionBudget& budget,
                            ByteSink& sink);

    // Reads a stored or deflated entry straight from the archive's bytes (positioned reads of
    // the file, or memory); the local header and the data are checked to lie inside them.
    [[nodiscard]] bool CopyAt(const ArchiveBytes& data, const ZipEntryLocation& location,
                              const ZipEntryInfo& entry, ExtractionBudget& budget, ByteSink& sink);

    // Reads a whole stored or deflated entry of an archive held in memory in one pass, with
    // its size and CRC checked; its declared size is admitted at once. `bytes` are the
    // entry's: a stored entry's in place in the archive's memory, a deflated one's inflated
    // into `storage`.
    [[nodiscard]] bool ReadWhole(const ArchiveBytes& data, const ZipEntryLocation& location,
                                 const ZipEntryInfo& entry, ExtractionBudget& budget,
                                 std::string& storage, std::string_view& bytes);

  private:
    // The streaming buffers and inflate state, made at the first entry streamed: an archive
    // read whole from memory never needs them. False when memory runs out.
    [[nodiscard]] bool ReserveBuffers();
    struct DecompressorDeleter {
        void operator()(libdeflate_decompressor* decompressor) const;
    };
    [[nodiscard]] bool CopyPlain(CompressedSource& source, const ZipEntryInfo& entry,
                                 ExtractionBudget& budget, ByteSink& sink);
    [[nodiscard]] bool CopyStored(CompressedSource& source, const ZipEntryInfo& entry,
                                  ExtractionBudget& budget, ByteSink& sink);
    [[nodiscard]] bool CopyDeflated(CompressedSource& source, const ZipEntryInfo& entry,
                                    ExtractionBudget& budget, ByteSink& sink);
    [[nodiscard]] bool CopyOther(zip_file_t* file, const ZipEntryInfo& entry,
                                 ExtractionBudget& budget, ByteSink& sink);

    std::unique_ptr<unsigned char[]> in_;
    std::unique_ptr<unsigned char[]> out_;
    std::unique_ptr<z_stream_s> stream_;
    bool stream_ready_ = false;
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor_;
};

}  // namespace curatrix
