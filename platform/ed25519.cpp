/*
 * Ed25519 keys and signatures through libcrypto's EVP interface, and the base64 text they travel
 * in. EncodeBase64 turns each three bytes into four digits and pads the rest with "=".
 * DecodeBase64Line takes only the exact text that encoding gives for a known byte count, so each
 * key or signature has a single accepted form. GenerateEd25519KeyPair writes the new key as
 * unencrypted PEM, which Ed25519Signer::Load reads back; Sign and VerifyEd25519 each use a fresh
 * digest context per call. The unique_ptr wrappers free every libcrypto object on each return
 * path.
 */
#include "platform/ed25519.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>

namespace curatrix {

namespace {

// A digit's value is its index here. "=" and every other character are absent, so DigitValue gives
// -1 for them.
constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 digit, or -1.
int DigitValue(char c) {
    const std::size_t at = kBase64Digits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// libcrypto's key, freed when it goes.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContextPtr = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Refuses every pass phrase: a key file is read unattended, and libcrypto's default would
// ask on the terminal.
int NoPassPhrase(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*user*/) {
    return -1;
}

// Empty when libcrypto fails or the size is not 32 bytes; callers take an empty string as failure.
std::string RawPublicKey(EVP_PKEY* key) {
    std::array<unsigned char, kEd25519PublicKeySize> raw{};
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size()) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(raw.data()), size);
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
    std::string text;
    // Each started group of three bytes gives four digits: 5 bytes reserve (7 / 3) * 4 = 8
    // characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned value = static_cast<unsigned char>(bytes[i]) << 16 |
                               static_cast<unsigned char>(bytes[i + 1]) << 8 |
                               static_cast<unsigned char>(bytes[i + 2]);
        text += kBase64Digits[value >> 18 & 63];
        text += kBase64Digits[value >> 12 & 63];
        text += kBase64Digits[value >> 6 & 63];
        text += kBase64Digits[value & 63];
    }
    // One or two bytes are left over. For "a" (0x61), value is 0x610000, which gives digits 24
    // ("Y") and 16 ("Q"), then "==": "YQ==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        text += kBase64Digits[value >> 18 & 63];
        text += kBase64Digits[value >> 12 & 63];
        text += rest == 2 ? kBase64Digits[value >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::string> DecodeBase64Line(std::string_view text, std::size_t size) {
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    // Exactly the length the encoder gives for `size` bytes: no room for anything else.
    if (size == 0 || text.size() != (size + 2) / 3 * 4) {
        return std::nullopt;
    }
    // The count of "=" at the end: 32 bytes give 44 characters with one "=", and 64 bytes give 88
    // with two.
    const std::size_t padding = (3 - size % 3) % 3;
    std::string bytes;
    bytes.reserve(size + 2);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned value = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const std::size_t at = i + j;
            // Padded positions are the last `padding` characters. They add digit 0, so each group
            // still shifts into 24 bits.
            const bool padded = at >= text.size() - padding;
            int digit = 0;
            if (padded) {
                if (text[at] != '=') {
                    return std::nullopt;
                }
            } else if ((digit = DigitValue(text[at])) < 0) {
                return std::nullopt;
            }
            value = value << 6 | static_cast<unsigned>(digit);
        }
        // Every group yields three bytes, so `bytes` can hold up to size + 2. The extra bytes are
        // checked and cut below.
        bytes += static_cast<char>(value >> 16 & 0xFF);
        bytes += static_cast<char>(value >> 8 & 0xFF);
        bytes += static_cast<char>(value & 0xFF);
    }
    // The bits of the last digit beyond the last byte must be zero: one text per key.
    for (std::size_t i = size; i < bytes.size(); ++i) {
        if (bytes[i] != 0) {
            return std::nullopt;
        }
    }
    bytes.resize(size);
    return bytes;
}

bool GenerateEd25519KeyPair(Ed25519KeyPair& pair) {
    pair = Ed25519KeyPair();
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        return false;
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher and no pass phrase, so the PEM is unencrypted PKCS#8, which Load accepts.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        return false;
    }
    char* data = nullptr;
    // `data` points into the BIO's own buffer. The assign below copies it before the buffer is
    // wiped.
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || data == nullptr) {
        return false;
    }
    pair.privatePem.assign(data, static_cast<std::size_t>(size));
    // The memory BIO's copy of the private key is wiped before it is freed.
    OPENSSL_cleanse(data, static_cast<std::size_t>(size));
    pair.publicKey = RawPublicKey(key.get());
    if (pair.publicKey.empty()) {
        // The wipe leaves no private key behind when a half-made pair is refused.
        OPENSSL_cleanse(pair.privatePem.data(), pair.privatePem.size());
        pair = Ed25519KeyPair();
        return false;
    }
    return true;
}

// key_ holds a void pointer, so the header needs no libcrypto types; it is cast back here.
void Ed25519Signer::KeyDeleter::operator()(void* key) const {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key));
}

Ed25519Signer::Ed25519Signer() = default;
Ed25519Signer::~Ed25519Signer() = default;
Ed25519Signer::Ed25519Signer(Ed25519Signer&&) noexcept = default;
Ed25519Signer& Ed25519Signer::operator=(Ed25519Signer&&) noexcept = default;

bool Ed25519Signer::Load(std::string_view pem) {
    // Reset first, so that a failed Load leaves loaded() false rather than keeping an older key.
    key_.reset();
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return false;
    }
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr));
    // PEM_read_bio_PrivateKey also reads other key types, such as RSA; only an Ed25519 key is
    // kept.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        return false;
    }
    key_.reset(key.release());
    return true;
}

std::optional<std::string> Ed25519Signer::Sign(std::string_view message) const {
    if (!key_) {
        return std::nullopt;
    }
    MdContextPtr context(EVP_MD_CTX_new());
    // Ed25519 takes no digest, so the digest is null, and the whole message is signed in one
    // EVP_DigestSign call, without update steps.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr,
                                       static_cast<EVP_PKEY*>(key_.get())) != 1) {
        return std::nullopt;
    }
    std::array<unsigned char, kEd25519SignatureSize> signature{};
    std::size_t size = signature.size();
    if (EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        size != signature.size()) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(signature.data()), size);
}

std::string Ed25519Signer::PublicKey() const {
    return key_ ? RawPublicKey(static_cast<EVP_PKEY*>(key_.get())) : std::string();
}

bool VerifyEd25519(std::string_view public_key, std::string_view message,
                   std::string_view signature) {
    // Wrong sizes are refused before libcrypto sees them; a raw Ed25519 key must be exactly 32
    // bytes.
    if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
        return false;
    }
    PkeyPtr key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
        public_key.size()));
    MdContextPtr context(EVP_MD_CTX_new());
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Only 1 means the signature verified. Both 0, a mismatch, and a negative error return false.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace curatrix
