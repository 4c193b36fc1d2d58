/*
 * Checks that opening a gallery with trusted keys verifies the catalogue's detached Ed25519
 * signature. The test parameter picks whether the source is read from a folder or over HTTP. SetUp
 * copies the demo source into a temporary folder, signs its catalogue with the trusted key, and
 * serves that folder under /demo, recording each requested path. Each Open builds a fresh engine,
 * so it sees only what is on disk. Tests spoil the source or the gallery's Uninstall copy, then
 * check the failure sentence, its single argument, and whether the gallery files changed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "engine/gallery_installation.h"
#include "platform/ed25519.h"
#include "tests/support/http_test_server.h"
#include "tests/support/manifest_test_util.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A key that signs as curatrix-publish --sign does.
struct TestKey {
    // Each TestKey makes its own key pair, so a signature by other_ is not verified by trusted_'s
    // public key.
    TestKey() {
        Ed25519KeyPair pair;
        EXPECT_TRUE(GenerateEd25519KeyPair(pair));
        EXPECT_TRUE(signer.Load(pair.privatePem));
        publicKey = pair.publicKey;
    }
    std::string SignatureLine(const std::string& bytes) const {
        // If signing yields nothing, value_or gives a line with no signature bytes instead of
        // throwing.
        return EncodeBase64(signer.Sign(bytes).value_or("")) + "\n";
    }
    Ed25519Signer signer;
    std::string publicKey;
};

// The demo source signed by a trusted key, read from its folder or from the test server.
// Public: the table of spoilt sources reaches in.
class SignedCatalogueTest : public ::testing::TestWithParam<bool> {
  public:
    // The copy comes before the signing, and both come before Start, so the first request already
    // sees a signed catalogue.
    void SetUp() override {
        fs::create_directories(dir_ / "tmp");
        fs::copy(CURATRIX_DEMO_SOURCE, source_, fs::copy_options::recursive);
        Sign(trusted_);
        server_.server().set_mount_point("/demo", source_.string());
        server_.server().set_keep_alive_timeout(1);
        // The logger runs on server threads, so paths_ is only touched under mutex_.
        server_.server().set_logger([this](const httplib::Request& request, const auto&) {
            std::lock_guard lock(mutex_);
            paths_.push_back(request.path);
        });
        server_.Start();
    }

    // When the parameter is true the source is the served URL; otherwise it is the folder path.
    std::string Source() const { return GetParam() ? server_.Url("/demo") : source_.string(); }
    fs::path Catalogue() const { return source_ / "gallery_categories.xml"; }
    fs::path Signature() const { return source_ / "gallery_categories.xml.sig"; }
    // After a successful open the engine keeps the catalogue, and below its signature, in the
    // gallery's Uninstall folder.
    fs::path Copy() const { return gallery_ / "Uninstall" / "gallery_categories.xml"; }
    fs::path CopySignature() const { return gallery_ / "Uninstall" / "gallery_categories.xml.sig"; }

    void Sign(const TestKey& key) const {
        test::WriteFile(Signature(), key.SignatureLine(test::ReadFile(Catalogue())));
    }

    // A non-null source overrides Source(), which lets a test pass an empty one; why receives the
    // engine's openFailure after the call.
    HResult Open(const std::vector<std::string>& keys, bool refresh, FailureDetail* why = nullptr,
                 const std::string* source = nullptr) {
        std::unique_ptr<CGalleryInstallation> engine;
        EXPECT_EQ(CGalleryInstallation::Create(engine), S_OK);
        engine->SetOptions({.trustedKeys = keys});
        const HResult hr = engine->Open(gallery_, source != nullptr ? *source : Source(), refresh);
        if (why != nullptr) {
            *why = engine->openFailure();
        }
        return hr;
    }

    // Folder runs make no requests, so this can only be true in Web runs.
    bool SignatureRequested() {
        std::lock_guard lock(mutex_);
        return std::find(paths_.begin(), paths_.end(), "/demo/gallery_categories.xml.sig") !=
               paths_.end();
    }

    TempDir dir_;
    // Members initialise in declaration order, so dir_ exists before temp_, source_ and gallery_
    // are built from it.
    test::ScopedEnv temp_{"CURATRIX_TEMP_DIR", (dir_ / "tmp").string()};
    fs::path source_ = dir_ / "source";
    fs::path gallery_ = dir_ / "gallery";
    test::NoProxyEnvironment no_proxy_;
    test::HttpTestServer server_;
    TestKey trusted_;
    TestKey other_;
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

TEST_P(SignedCatalogueTest, AnUntrustedCatalogueFailsTheOpenAndLeavesTheGalleryAsItWas) {
    constexpr const char* kNoKey =
        "the catalogue from %s is not signed by a trusted key: no trusted key verifies its "
        "signature";
    struct Case {
        const char* name;
        std::function<void(SignedCatalogueTest&)> spoil;
        const char* sentence;
    };
    const Case cases[] = {
        {"catalogue changed by one byte after signing",
         [](SignedCatalogueTest& t) {
             std::string bytes = test::ReadFile(t.Catalogue());
             // Swapping the first space for a tab changes the bytes but not the XML, so only the
             // signature check can reject it.
             bytes[bytes.find(' ')] = '\t';  // still the same XML
             test::WriteFile(t.Catalogue(), bytes);
         },
         kNoKey},
        {"signature by an untrusted key", [](SignedCatalogueTest& t) { t.Sign(t.other_); }, kNoKey},
        {"missing signature", [](SignedCatalogueTest& t) { fs::remove(t.Signature()); },
         "the catalogue from %s is not signed by a trusted key: it has no signature"},
        {"signature of another catalogue",
         [](SignedCatalogueTest& t) {
             // This is a valid signature by the trusted key, but over different bytes.
             test::WriteFile(t.Signature(), t.trusted_.SignatureLine("<categories/>"));
         },
         kNoKey},
        {"truncated signature file",
         [](SignedCatalogueTest& t) {
             // Base64 of a 64-byte signature is 88 characters, so 40 cannot decode to one.
             test::WriteFile(t.Signature(), test::ReadFile(t.Signature()).substr(0, 40));
         },
         "the catalogue from %s is not signed by a trusted key: its signature is not one line "
         "of base64 of a 64-byte signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty gallery and a freshly signed source, so an earlier case's
        // spoiling cannot leak into this one.
        fs::remove_all(gallery_);
        Sign(trusted_);
        ASSERT_EQ(Open({trusted_.publicKey}, true), S_OK);
        EXPECT_EQ(test::ReadFile(CopySignature()), test::ReadFile(Signature()));
        const std::string copy = test::ReadFile(Copy());
        // The snapshot taken after the good open is what a refused open must leave untouched.
        const std::string before = test::SnapshotFiles(gallery_);
        const std::string good_catalogue = test::ReadFile(Catalogue());
        c.spoil(*this);
        FailureDetail why;
        EXPECT_TRUE(Failed(Open({trusted_.publicKey}, true, &why)));
        EXPECT_EQ(why.text, c.sentence);
        // The only argument is the source exactly as given, a folder path or a URL depending on
        // the parameter.
        EXPECT_EQ(why.args, std::vector<std::string>{Source()});
        EXPECT_EQ(test::SnapshotFiles(gallery_), before);
        EXPECT_EQ(test::ReadFile(Copy()), copy);
        // The catalogue is restored here; the signature is rewritten by Sign at the top of the
        // next case.
        test::WriteFile(Catalogue(), good_catalogue);
    }
}

// One listed key verifying is enough, and with an empty key list the signature is neither fetched,
// copied nor required.
TEST_P(SignedCatalogueTest, AnyTrustedKeyMayHaveSignedAndWithoutKeysNoSignatureIsRead) {
    Sign(other_);
    EXPECT_EQ(Open({trusted_.publicKey, other_.publicKey}, true), S_OK);
    EXPECT_EQ(test::ReadFile(CopySignature()), test::ReadFile(Signature()));
    EXPECT_EQ(SignatureRequested(), GetParam());

    fs::remove_all(gallery_);
    {
        std::lock_guard lock(mutex_);
        // Requests from the first open are cleared so the check below sees only the second open.
        paths_.clear();
    }
    fs::remove(Signature());
    EXPECT_EQ(Open({}, true), S_OK);
    EXPECT_TRUE(fs::exists(Copy()));
    EXPECT_FALSE(fs::exists(CopySignature()));
    EXPECT_FALSE(SignatureRequested());
}

TEST_P(SignedCatalogueTest, ATamperedCopyIsRefusedAndReplacedFromTheSourceOnARefresh) {
    ASSERT_EQ(Open({trusted_.publicKey}, true), S_OK);
    const std::string good = test::ReadFile(Copy());
    std::string tampered = good;
    // Same one-byte tamper as in the source cases, now applied to the gallery's own copy.
    tampered[tampered.find(' ')] = '\t';
    test::WriteFile(Copy(), tampered);

    // Without a source to take its place, the open fails for the copy and leaves it.
    const std::string no_source;
    FailureDetail why;
    // Without a refresh and with an empty source, nothing can replace the copy, so the open fails
    // and names the copy's path.
    EXPECT_TRUE(Failed(Open({trusted_.publicKey}, false, &why, &no_source)));
    EXPECT_EQ(test::ReadFile(Copy()), tampered);
    EXPECT_EQ(why.text,
              "the catalogue copy %s is not signed by a trusted key: no trusted key verifies its "
              "signature");
    EXPECT_EQ(why.args, std::vector<std::string>{Copy().string()});

    EXPECT_EQ(Open({trusted_.publicKey}, true), S_OK);
    EXPECT_EQ(test::ReadFile(Copy()), good);
    EXPECT_EQ(test::ReadFile(CopySignature()), test::ReadFile(Signature()));

    // Without a refresh too, a source that can be read takes the place of a refused copy.
    test::WriteFile(CopySignature(), other_.SignatureLine(good));
    // The copy's signature is now by an untrusted key; the readable source replaces it even though
    // refresh is false.
    EXPECT_EQ(Open({trusted_.publicKey}, false), S_OK);
    EXPECT_EQ(test::ReadFile(CopySignature()), test::ReadFile(Signature()));
}

// Folder and Web become the name suffixes of each test.
INSTANTIATE_TEST_SUITE_P(FolderAndWeb, SignedCatalogueTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Web" : "Folder"; });

}  // namespace
}  // namespace curatrix
