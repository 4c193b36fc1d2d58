/*
 * Computes SHA-256 digests through libcrypto's EVP interface and writes them as lower-case
 * hexadecimal. Sha256Digest keeps one context and a failed_ flag: Reset sets the context up,
 * Update feeds bytes, and FinishHex ends the digest and then calls Reset, so one object can digest
 * several inputs in turn. Once a step fails, later updates are skipped and FinishHex gives an
 * empty string. Sha256OfBytes and Sha256OfFile each wrap one digest, and NormaliseSha256Text and
 * IsSha256Hex check and lower-case written checksums.
 */
#include "platform/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/unique_fd.h"

namespace curatrix {

namespace {

// 256 KiB per read call.
constexpr std::size_t kFileReadSize = 256 * 1024;

// Fetched once: looking the algorithm up for every digest costs more than hashing a small
// package.
const EVP_MD* Sha256Algorithm() {
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm;
}

// Each byte becomes two digits, high half first, so 0x3C gives "3c"; size comes from
// EVP_DigestFinal_ex, 32 bytes for SHA-256, giving 64 digits.
std::string ToHex(const unsigned char* bytes, unsigned int size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return hex;
}

}  // namespace

void Sha256Digest::ContextDeleter::operator()(void* context) const {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context));
}

// Reset runs here so a new object is ready for Update; when EVP_MD_CTX_new returned null, Reset
// marks the digest failed instead.
Sha256Digest::Sha256Digest() : context_(EVP_MD_CTX_new()) {
    Reset();
}

Sha256Digest::~Sha256Digest() = default;
Sha256Digest::Sha256Digest(Sha256Digest&&) noexcept = default;
Sha256Digest& Sha256Digest::operator=(Sha256Digest&&) noexcept = default;

void Sha256Digest::Reset() {
    auto* context = static_cast<EVP_MD_CTX*>(context_.get());
    const EVP_MD* algorithm = Sha256Algorithm();
    // The flag stays set until the next Reset, so after any of these three failures Update and
    // FinishHex do nothing.
    failed_ = context == nullptr || algorithm == nullptr ||
              EVP_DigestInit_ex(context, algorithm, nullptr) != 1;
}

void Sha256Digest::Update(const void* data, std::size_t size) {
    // An empty piece is never passed to libcrypto, so a null data pointer with size 0 is harmless.
    if (!failed_ && size > 0) {
        failed_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_.get()), data, size) != 1;
    }
}

std::string Sha256Digest::FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    std::string hex;
    if (!failed_ &&
        EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_.get()), digest, &size) == 1) {
        hex = ToHex(digest, size);
    }
    // Reset runs whatever the outcome, so the next input starts from nothing; when the new init
    // succeeds it also clears an earlier failure.
    Reset();
    return hex;
}

std::string Sha256OfBytes(std::string_view bytes) {
    Sha256Digest digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.FinishHex();
}

std::optional<std::string> Sha256OfFile(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor out of processes started by other threads; when open fails,
    // its errno is left for the caller.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256Digest digest;
    // Kept for the thread's next file: a fresh buffer of this size would be new pages each time.
    thread_local std::vector<char> buffer(kFileReadSize);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than treated as an error.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Any other read error returns with errno as read left it.
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        digest.Update(buffer.data(), static_cast<std::size_t>(got));
    }
    std::string hex = digest.FinishHex();
    // An empty result means libcrypto failed; errno is set so the caller still finds a cause, as
    // the declaration says.
    if (hex.empty()) {
        errno = ENOMEM;
        return std::nullopt;
    }
    return hex;
}

std::optional<std::string> NormaliseSha256Text(std::string_view text) {
    // Any length but 64 fails before a character is looked at.
    if (text.size() != 64) {
        return std::nullopt;
    }
    std::string lower(text);
    for (char& c : lower) {
        // Upper-case A to F become lower case ('C' gives 'c'); any other character, such as 'g' or
        // a space, rejects the whole text.
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    return lower;
}

}  // namespace curatrix

namespace curatrix {

// The same check as NormaliseSha256Text, with the lower-cased copy thrown away.
bool IsSha256Hex(std::string_view text) {
    return NormaliseSha256Text(text).has_value();
}

}  // namespace curatrix
