#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace curatrix {

// Ed25519 keys and signatures (libcrypto's EVP interface) and the text forms they travel in:
// a public key and a signature are each one line of standard base64 (with "=" padding) of
// their raw bytes, 32 and 64 bytes long.

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// Standard base64 with padding, no line breaks.
[[nodiscard]] std::string EncodeBase64(std::string_view bytes);

// The bytes of one line of base64 that decodes to exactly `size` bytes. The line may end in
// one "\n" (or "\r\n"); anything else is refused (nullopt): other characters or whitespace, a
// missing or misplaced "=", bits set beyond the last byte, a different length.
[[nodiscard]] std::optional<std::string> DecodeBase64Line(std::string_view text, std::size_t size);

// A new key pair: the private key as PKCS#8 PEM text, the public key as its 32 raw bytes.
// False when libcrypto fails. The caller keeps the PEM text out of logs and messages.
struct Ed25519KeyPair {
    std::string privatePem;
    std::string publicKey;
};
[[nodiscard]] bool GenerateEd25519KeyPair(Ed25519KeyPair& pair);

// A private key ready to sign.
class Ed25519Signer {
  public:
    Ed25519Signer();
    ~Ed25519Signer();
    Ed25519Signer(Ed25519Signer&&) noexcept;
    Ed25519Signer& operator=(Ed25519Signer&&) noexcept;

    // Loads a PEM private key; false when the text holds no unencrypted Ed25519 private key
    // (never asks for a pass phrase).
    [[nodiscard]] bool Load(std::string_view pem);
    [[nodiscard]] bool loaded() const { return key_ != nullptr; }
    // The 64-byte signature of the bytes; nullopt when no key is loaded or libcrypto fails.
    [[nodiscard]] std::optional<std::string> Sign(std::string_view message) const;
    // The raw 32-byte public key of the loaded key; empty when there is none.
    [[nodiscard]] std::string PublicKey() const;

  private:
    struct KeyDeleter {
        void operator()(void* key) const;
    };
    std::unique_ptr<void, KeyDeleter> key_;
};

// Whether the signature (64 raw bytes) is that of the message by the public key (32 raw
// bytes). False for a wrong size as for a signature that does not verify.
[[nodiscard]] bool VerifyEd25519(std::string_view public_key, std::string_view message,
                                 std::string_view signature);

}  // namespace curatrix
