// The publisher's keys and signatures, through the real curatrix-publish: --new-key,
// --sign with a publish run and on an existing source, and --check --key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/ed25519.h"
#include "tests/publish/publish_tree_fixture.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

class CatalogueSigningTest : public test::PublishTreeFixture {
  protected:
    static mode_t ModeOf(const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    // A key pair "<name>.key"/"<name>.pub" in the test folder.
    fs::path NewKey(const std::string& name) const {
        const fs::path base = dir_ / name;
        const auto made = Publish({"--new-key", base.string()});
        EXPECT_EQ(made.exit_code, 0) << made.err;
        return base;
    }

    static std::string Key(const fs::path& base) { return base.string() + ".key"; }
    static std::string Pub(const fs::path& base) { return base.string() + ".pub"; }

    fs::path Catalogue() const { return source_ / "gallery_categories.xml"; }
    fs::path Signature() const { return source_ / "gallery_categories.xml.sig"; }
};

TEST_F(CatalogueSigningTest, NewKeyIsPrivateFromTheStartAndReplacesNothing) {
    // Even with no umask to take bits away, the private key is its owner's alone.
    const mode_t old_umask = ::umask(0);
    const auto made = Publish({"--new-key", (dir_ / "release").string()});
    ::umask(old_umask);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.out, "Wrote the private key " + (dir_ / "release").string() +
                            ".key and the public key " + (dir_ / "release").string() + ".pub.\n");
    const fs::path key = dir_ / "release.key";
    const fs::path pub = dir_ / "release.pub";
    EXPECT_EQ(ModeOf(key), 0600u);
    EXPECT_EQ(ModeOf(pub), 0644u);
    const std::string key_text = ReadFile(key);
    EXPECT_TRUE(key_text.starts_with("-----BEGIN PRIVATE KEY-----\n")) << key_text;
    Ed25519Signer signer;
    ASSERT_TRUE(signer.Load(key_text));
    const std::string pub_text = ReadFile(pub);
    EXPECT_EQ(pub_text.size(), 45u);
    EXPECT_EQ(DecodeBase64Line(pub_text, kEd25519PublicKeySize), signer.PublicKey());
    // The private key never reaches the output.
    EXPECT_EQ(made.out.find("PRIVATE"), std::string::npos);

    // A second key of the same name is refused, and both files stay as they were.
    const auto again = Publish({"--new-key", (dir_ / "release").string()});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("release.key: key file: it already exists"), std::string::npos)
        << again.err;
    EXPECT_EQ(ReadFile(key), key_text);
    EXPECT_EQ(ReadFile(pub), pub_text);

    // Only the public half in the way: no private key is left behind either.
    WriteFile(dir_ / "other.pub", "kept\n");
    const auto blocked = Publish({"--new-key", (dir_ / "other").string()});
    EXPECT_EQ(blocked.exit_code, 1);
    EXPECT_NE(blocked.err.find("other.pub: key file: it already exists"), std::string::npos)
        << blocked.err;
    EXPECT_FALSE(fs::exists(dir_ / "other.key"));
    EXPECT_EQ(ReadFile(dir_ / "other.pub"), "kept\n");

    // A folder that cannot be written to: the system's reason.
    const auto unwritable = Publish({"--new-key", (dir_ / "missing" / "k").string()});
    EXPECT_EQ(unwritable.exit_code, 1);
    EXPECT_NE(unwritable.err.find("k.key: key file: it cannot be written: No such file"),
              std::string::npos)
        << unwritable.err;
}

TEST_F(CatalogueSigningTest, SignedPublishChecksWithItsKeyOnly) {
    const fs::path release = NewKey("release");
    const fs::path stranger = NewKey("stranger");
    ASSERT_EQ(Publish({"--sign", Key(release), tree_.string(), source_.string()}).exit_code, 0);
    const std::string signature = ReadFile(Signature());
    EXPECT_EQ(ModeOf(Signature()) & 0444, 0444u);  // served like the catalogue
    const auto decoded = DecodeBase64Line(signature, kEd25519SignatureSize);
    ASSERT_TRUE(decoded) << signature;
    EXPECT_TRUE(VerifyEd25519(*DecodeBase64Line(ReadFile(Pub(release)), kEd25519PublicKeySize),
                              ReadFile(Catalogue()), *decoded));

    const auto good = Publish({"--check", "--key", Pub(release), source_.string()});
    EXPECT_EQ(good.exit_code, 0) << good.err;
    EXPECT_NE(good.out.find("Its catalogue's signature verifies with the key " + Pub(release)),
              std::string::npos)
        << good.out;

    const auto wrong_key = Publish({"--check", "--key", Pub(stranger), source_.string()});
    EXPECT_EQ(wrong_key.exit_code, 1);
    EXPECT_NE(wrong_key.err.find(Signature().string() +
                                 ": signature: it does not verify with the key " + Pub(stranger)),
              std::string::npos)
        << wrong_key.err;

    // Faults of the key and signature files, each named with its file.
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string fault;
    };
    const std::string catalogue = ReadFile(Catalogue());
    const Case cases[] = {
        {"catalogue changed by one byte",
         [&] {
             std::string changed = catalogue;
             changed[changed.find("version=\"") + 9] ^= 1;
             WriteFile(Catalogue(), changed);
         },
         Signature().string() + ": signature: it does not verify"},
        {"truncated signature", [&] { WriteFile(Signature(), signature.substr(0, 40)); },
         Signature().string() + ": signature: it is not one line of base64 of a 64-byte"},
        {"missing signature", [&] { fs::remove(Signature()); },
         Signature().string() + ": signature: the file is missing"},
        {"unreadable signature",
         [&] {
             fs::remove(Signature());
             fs::create_directory(Signature());
         },
         Signature().string() + ": signature: it cannot be read: Is a directory"},
        {"malformed public key", [&] { WriteFile(Pub(release), "not a key\n"); },
         Pub(release) + ": key file: it is not one line of base64 of a 32-byte"},
    };
    const std::string pub_text = ReadFile(Pub(release));
    for (const Case& c : cases) {
        c.change();
        const auto result = Publish({"--check", "--key", Pub(release), source_.string()});
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_NE(result.err.find(c.fault), std::string::npos) << c.name << "\n" << result.err;
        fs::remove_all(Signature());
        WriteFile(Signature(), signature);
        WriteFile(Catalogue(), catalogue);
        WriteFile(Pub(release), pub_text);
    }

    // Published again without --sign: the old signature goes with the old catalogue.
    ASSERT_EQ(Publish({tree_.string(), source_.string()}).exit_code, 0);
    EXPECT_FALSE(fs::exists(Signature()));
}

TEST_F(CatalogueSigningTest, SigningAnExistingSourceNeedsAGoodSourceAndAGoodKey) {
    const fs::path release = NewKey("release");
    ASSERT_EQ(Publish({tree_.string(), source_.string()}).exit_code, 0);
    const auto unsigned_check = Publish({"--check", "--key", Pub(release), source_.string()});
    EXPECT_EQ(unsigned_check.exit_code, 1);

    const auto signed_now = Publish({"--sign", Key(release), source_.string()});
    ASSERT_EQ(signed_now.exit_code, 0) << signed_now.err;
    EXPECT_EQ(signed_now.out, "Signed the catalogue of " + source_.string() + ".\n");
    EXPECT_EQ(Publish({"--check", "--key", Pub(release), source_.string()}).exit_code, 0);

    // A public key in place of the private one, and a key file that cannot be read.
    const std::string signature = ReadFile(Signature());
    for (const std::string& key : {Pub(release), (dir_ / "absent.key").string()}) {
        const auto refused = Publish({"--sign", key, source_.string()});
        EXPECT_EQ(refused.exit_code, 1) << key;
        EXPECT_NE(refused.err.find("Nothing was signed in " + source_.string()), std::string::npos)
            << refused.err;
    }
    EXPECT_NE(Publish({"--sign", Pub(release), source_.string()})
                  .err.find(": key file: it holds no unencrypted Ed25519 private key"),
              std::string::npos);

    // A source that fails its check is not vouched for.
    fs::remove(source_ / "numbers.zip");
    const auto broken = Publish({"--sign", Key(release), source_.string()});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_EQ(ReadFile(Signature()), signature);
}

TEST_F(CatalogueSigningTest, CommandLinesThatDoNotFitAreRefused) {
    const std::vector<std::vector<std::string>> refused = {
        {"--new-key"},
        {"--new-key", "k", "extra"},
        {"--new-key", "k", "--check", "src"},
        {"--key", "k.pub", "src"},
        {"--check", "--sign", "k.key", "src"},
        {"--sign"},
        {"--check", "--key", "", "src"},
    };
    for (const auto& args : refused) {
        const auto result = Publish(args);
        EXPECT_EQ(result.exit_code, 2) << args[0] << " " << result.err;
    }
    EXPECT_FALSE(fs::exists("k.key"));
}

}  // namespace
}  // namespace curatrix
