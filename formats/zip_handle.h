#pragma once

#include <filesystem>
#include <string_view>

// libzip's handle types, as <zip.h> declares them; only the implementation files include it.
struct zip;
typedef struct zip zip_t;
struct zip_file;
typedef struct zip_file zip_file_t;

namespace curatrix {

// Owns an open libzip archive. Changes reach the disk only through Commit(), which libzip
// writes to a temporary file beside the archive and renames over it; an archive that is
// dropped without Commit() leaves the file as it was.
class ZipHandle {
  public:
    ZipHandle() = default;
    ~ZipHandle();
    ZipHandle(ZipHandle&& other) noexcept : zip_(other.zip_) { other.zip_ = nullptr; }
    ZipHandle& operator=(ZipHandle&& other) noexcept;
    ZipHandle(const ZipHandle&) = delete;
    ZipHandle& operator=(const ZipHandle&) = delete;

    // Read-only. A zero-length file is refused: it is a truncated download, not an archive.
    [[nodiscard]] static ZipHandle OpenForReading(const std::filesystem::path& archive);
    // An archive already read into memory; the bytes must outlive the handle.
    [[nodiscard]] static ZipHandle OpenFromBytes(std::string_view bytes);
    // An existing archive, for adding entries.
    [[nodiscard]] static ZipHandle OpenForChanging(const std::filesystem::path& archive);
    // A new, empty archive that will replace any file of that name on Commit().
    [[nodiscard]] static ZipHandle Create(const std::filesystem::path& archive);

    zip_t* get() const { return zip_; }
    explicit operator bool() const { return zip_ != nullptr; }

    [[nodiscard]] bool Commit();

  private:
    explicit ZipHandle(zip_t* zip) : zip_(zip) {}
    zip_t* zip_ = nullptr;
};

// Owns one open entry of a ZipHandle.
class ZipEntryFile {
  public:
    explicit ZipEntryFile(zip_file_t* file) : file_(file) {}
    ~ZipEntryFile();
    ZipEntryFile(const ZipEntryFile&) = delete;
    ZipEntryFile& operator=(const ZipEntryFile&) = delete;

    zip_file_t* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }

  private:
    zip_file_t* file_;
};

}  // namespace curatrix
