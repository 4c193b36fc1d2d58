// Ed25519 keys and signatures and their one-line base64 form, which every key and signature
// file is read through: what does not decode to exactly the expected bytes is refused.
#include "platform/ed25519.h"

#include <gtest/gtest.h>

namespace curatrix {
namespace {

TEST(Base64Line, RoundTripsEveryLengthAndRefusesAnythingElse) {
    std::string bytes;
    for (int size = 1; size <= 66; ++size) {
        bytes.push_back(static_cast<char>(size * 37));
        const std::string text = EncodeBase64(bytes);
        EXPECT_EQ(DecodeBase64Line(text, bytes.size()), bytes) << size;
        EXPECT_EQ(DecodeBase64Line(text + "\n", bytes.size()), bytes) << size;
        EXPECT_EQ(DecodeBase64Line(text + "\r\n", bytes.size()), bytes) << size;
        EXPECT_FALSE(DecodeBase64Line(text, bytes.size() + 1)) << size;
        EXPECT_FALSE(DecodeBase64Line(text, bytes.size() - 1)) << size;
    }
    const std::string key(kEd25519PublicKeySize, '\x5a');
    const std::string good = EncodeBase64(key);  // 43 digits and one "="
    ASSERT_EQ(good, "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo=");
    struct Case {
        const char* name;
        std::string text;
    };
    const Case refused[] = {
        {"empty", ""},
        {"truncated", good.substr(0, 40)},
        {"missing padding", good.substr(0, 43)},
        {"extra digits", good.substr(0, 43) + "AAAA="},
        {"a second line", good + "\n" + good},
        {"two line ends", good + "\n\n"},
        {"leading space", " " + good.substr(1)},
        {"trailing space", good + " "},
        {"padding inside", good.substr(0, 20) + "=" + good.substr(21)},
        {"not an alphabet digit", good.substr(0, 10) + "-" + good.substr(11)},
        {"url-safe digit", good.substr(0, 10) + "_" + good.substr(11)},
        // The last digit is "o"; "p" has the same bits for the 32nd byte and one beyond it.
        {"stray bits", good.substr(0, 42) + "p="},
        {"no padding where one is due", good.substr(0, 43) + "A"},
        {"a NUL byte", good.substr(0, 43) + std::string(1, '\0')},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(DecodeBase64Line(c.text, kEd25519PublicKeySize)) << c.name;
    }
}

TEST(Ed25519, SignsAndVerifiesOnlyTheSameBytesWithTheSameKey) {
    Ed25519KeyPair pair;
    ASSERT_TRUE(GenerateEd25519KeyPair(pair));
    EXPECT_EQ(pair.publicKey.size(), kEd25519PublicKeySize);
    EXPECT_TRUE(pair.privatePem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    Ed25519Signer signer;
    ASSERT_TRUE(signer.Load(pair.privatePem));
    EXPECT_EQ(signer.PublicKey(), pair.publicKey);
    const std::string message = "<catalogue/>\n";
    const auto signature = signer.Sign(message);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), kEd25519SignatureSize);
    EXPECT_TRUE(VerifyEd25519(pair.publicKey, message, *signature));

    Ed25519KeyPair other;
    ASSERT_TRUE(GenerateEd25519KeyPair(other));
    EXPECT_FALSE(VerifyEd25519(other.publicKey, message, *signature));
    EXPECT_FALSE(VerifyEd25519(pair.publicKey, "<catalogue/> \n", *signature));
    std::string flipped = *signature;
    flipped[5] = static_cast<char>(flipped[5] ^ 1);
    EXPECT_FALSE(VerifyEd25519(pair.publicKey, message, flipped));
    EXPECT_FALSE(VerifyEd25519(pair.publicKey, message, signature->substr(0, 63)));
    EXPECT_FALSE(VerifyEd25519(pair.publicKey.substr(1), message, *signature));
}

TEST(Ed25519, LoadsOnlyAnEd25519PrivateKey) {
    Ed25519Signer signer;
    EXPECT_FALSE(signer.Load(""));
    EXPECT_FALSE(signer.Load("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
    // An encrypted key is refused rather than asking for its pass phrase.
    EXPECT_FALSE(
        signer.Load("-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIGbMFcGCSqGSIb3DQEFDTBK"
                    "\n-----END ENCRYPTED PRIVATE KEY-----\n"));
    EXPECT_FALSE(signer.loaded());
    EXPECT_FALSE(signer.Sign("x"));
    EXPECT_TRUE(signer.PublicKey().empty());
}

}  // namespace
}  // namespace curatrix
