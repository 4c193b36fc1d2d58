/*
 * Computes a file's SHA-256 with OpenSSL's EVP interface, streaming the file through a 256 KiB
 * buffer that each thread keeps. Sha256OfFile writes the result as lower-case hex, and
 * IsSha256Text checks that a text has exactly that form.
 */
#include "publish/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/unique_fd.h"

namespace curatrix {

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

HResult Sha256OfFile(const std::filesystem::path& file, std::string& hex) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return HResultFromLastError();
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        // A context that cannot be allocated or set up is reported as out of memory.
        return E_OUTOFMEMORY;
    }
    // One buffer per thread for every file: a fresh one would cost its page faults each time.
    thread_local std::vector<unsigned char> buffer(std::size_t{1} << 18);
    // EINTR retries the same read, 0 means end of file, and any other error stops with that errno.
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return HResultFromLastError();
        }
        if (got == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) {
            return E_FAIL;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return E_FAIL;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    hex.clear();
    hex.reserve(length * 2);
    // Each byte becomes two digits, high nibble first: 0xA7 gives "a7". SHA-256's 32 bytes make
    // the 64 digits that IsSha256Text expects.
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return S_OK;
}

bool IsSha256Text(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        // Upper-case letters are refused, so only the form Sha256OfFile writes is accepted.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace curatrix
