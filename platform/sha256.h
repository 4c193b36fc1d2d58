#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace curatrix {

// A SHA-256 digest computed piece by piece as bytes pass by (libcrypto's EVP interface), so
// a download or a copy is checked without reading the file a second time.
class Sha256Digest {
  public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(Sha256Digest&&) noexcept;
    Sha256Digest& operator=(Sha256Digest&&) noexcept;

    // False when libcrypto could not set up the digest (then every result is empty).
    [[nodiscard]] bool valid() const { return context_ != nullptr; }
    void Update(const void* data, std::size_t size);
    // Starts over, as if nothing had been added.
    void Reset();
    // The digest of everything added, in 64 lower-case hexadecimal digits; the digest then
    // starts over. Empty when libcrypto failed.
    [[nodiscard]] std::string FinishHex();

  private:
    struct ContextDeleter {
        void operator()(void* context) const;
    };
    std::unique_ptr<void, ContextDeleter> context_;
    bool failed_ = false;
};

// The digest of bytes in memory; empty when libcrypto fails.
[[nodiscard]] std::string Sha256OfBytes(std::string_view bytes);

// The digest of a whole file, read in large pieces; nullopt (errno set) when it cannot be read.
[[nodiscard]] std::optional<std::string> Sha256OfFile(const std::filesystem::path& path);

// True for exactly 64 hexadecimal digits (either case): the written form of a digest.
[[nodiscard]] bool IsSha256Hex(std::string_view text);

// A checksum as catalogues write it (64 hexadecimal digits, either case) in the lower case
// that Sha256Digest gives; nullopt for anything else.
[[nodiscard]] std::optional<std::string> NormaliseSha256Text(std::string_view text);

}  // namespace curatrix
