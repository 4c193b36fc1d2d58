#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/catalogue_validator.h"
#include "engine/gallery_installation.h"
#include "platform/ed25519.h"
#include "platform/sha256.h"
#include "tests/support/http_test_server.h"
#include "tests/support/manifest_test_util.h"
#include "tests/support/test_support.h"
#include "tests/support/versioned_catalogue.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr const char* kTag = "\"catalogue-1\"";
constexpr const char* kDate = "Tue, 01 Dec 2026 10:00:00 GMT";

// A web source whose catalogue carries version headers and answers 304 for the current one.
class ConditionalCatalogueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "tmp");
        fs::copy(CURATRIX_DEMO_SOURCE, source_, fs::copy_options::recursive);
        catalogue_.Install(server_);
        server_.server().set_mount_point("/demo", source_.string());
        server_.server().set_keep_alive_timeout(1);
        server_.Start();
    }

    // Opens the gallery from the web source with a refresh, as /installall does.
    void Open(const fs::path& gallery, bool inspect_only = false) {
        std::unique_ptr<CGalleryInstallation> engine;
        ASSERT_EQ(CGalleryInstallation::Create(engine), S_OK);
        engine->SetOptions({.inspectOnly = inspect_only});
        ASSERT_EQ(engine->Open(gallery, server_.Url("/demo"), true), S_OK);
        EXPECT_EQ(engine->CollectionCount(), 3u);
    }

    // The one request of the catalogue since the last call.
    test::VersionedCatalogue::Request OnlyRequest() {
        const auto requests = catalogue_.requests();
        catalogue_.ClearRequests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? test::VersionedCatalogue::Request{} : requests.back();
    }

    static fs::path Copy(const fs::path& gallery) {
        return gallery / "Uninstall" / "gallery_categories.xml";
    }
    static fs::path Validator(const fs::path& gallery) {
        return gallery / "Uninstall" / "gallery_categories.xml.validator";
    }
    static ino_t Inode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_ino;
    }
    // The validator file a copy of the source's current catalogue must have beside it.
    std::string ExpectedValidator(const std::string& etag, const std::string& date) const {
        return CatalogueValidatorText(
            {etag, date, *Sha256OfFile(source_ / "gallery_categories.xml")});
    }

    TempDir dir_;
    test::ScopedEnv temp_{"CURATRIX_TEMP_DIR", (dir_ / "tmp").string()};
    fs::path source_ = dir_ / "source";
    fs::path gallery_ = dir_ / "gallery";
    test::NoProxyEnvironment no_proxy_;
    test::VersionedCatalogue catalogue_{source_, "/demo"};
    test::HttpTestServer server_;
};

// The second open of an unchanged source asks with the kept ETag, gets 304 without a body
// and reads the copy, which stays as it is (not even rewritten), as does its validator. An
// inspecting open asks the same way.
TEST_F(ConditionalCatalogueTest, AnUnchangedSourceAnswersNotModifiedAndTheCopyIsRead) {
    catalogue_.SetVersion(kTag, kDate);
    Open(gallery_);
    const auto first = OnlyRequest();
    EXPECT_EQ(first.if_none_match, "");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(test::ReadFile(Validator(gallery_)), ExpectedValidator(kTag, kDate));
    const ino_t copy = Inode(Copy(gallery_));
    const ino_t validator = Inode(Validator(gallery_));
    const std::string before = test::SnapshotFiles(gallery_);

    for (const bool inspect_only : {false, true}) {
        SCOPED_TRACE(inspect_only ? "inspecting" : "opening");
        Open(gallery_, inspect_only);
        const auto again = OnlyRequest();
        EXPECT_EQ(again.if_none_match, kTag);
        EXPECT_EQ(again.if_modified_since, kDate);  // for caches that answer by the date only
        EXPECT_EQ(again.status, 304);
        EXPECT_EQ(again.body_bytes, 0u);
        EXPECT_EQ(Inode(Copy(gallery_)), copy);
        EXPECT_EQ(Inode(Validator(gallery_)), validator);
        EXPECT_EQ(test::SnapshotFiles(gallery_), before);
    }
}

// A new version is fetched whole: an inspecting open reads it and writes nothing, a real
// open replaces the copy and the validator.
TEST_F(ConditionalCatalogueTest, AChangedCatalogueIsFetchedWholeAndReplacesCopyAndValidator) {
    catalogue_.SetVersion(kTag, "");
    Open(gallery_);
    IgnoreResult(OnlyRequest());
    const std::string before = test::SnapshotFiles(gallery_);
    test::WriteFile(source_ / "gallery_categories.xml",
                    test::ReadFile(source_ / "gallery_categories.xml") + "\n<!-- newer -->\n");
    catalogue_.SetVersion("\"catalogue-2\"", "");

    Open(gallery_, true);
    auto request = OnlyRequest();
    EXPECT_EQ(request.if_none_match, kTag);
    EXPECT_EQ(request.status, 200);
    EXPECT_EQ(test::SnapshotFiles(gallery_), before);

    Open(gallery_);
    request = OnlyRequest();
    EXPECT_EQ(request.if_none_match, kTag);
    EXPECT_EQ(request.status, 200);
    EXPECT_EQ(test::ReadFile(Copy(gallery_)), test::ReadFile(source_ / "gallery_categories.xml"));
    EXPECT_EQ(test::ReadFile(Validator(gallery_)), ExpectedValidator("\"catalogue-2\"", ""));

    Open(gallery_);
    EXPECT_EQ(OnlyRequest().status, 304);
}

// A copy that changed or went away after the open that kept its validator, and a validator
// that cannot be read, are not trusted: the catalogue is fetched whole, without conditions,
// and copy and validator are written anew.
TEST_F(ConditionalCatalogueTest, ACopyDamagedOrDeletedIsFetchedWholeWithoutConditions) {
    catalogue_.SetVersion(kTag, kDate);
    struct Case {
        const char* what;
        void (*spoil)(const fs::path& gallery);
    } cases[] = {
        {"copy damaged",
         [](const fs::path& g) { test::WriteFile(Copy(g), test::ReadFile(Copy(g)) + " "); }},
        {"copy deleted", [](const fs::path& g) { fs::remove(Copy(g)); }},
        {"validator damaged",
         [](const fs::path& g) {
             test::WriteFile(Validator(g), "curatrix catalogue validator 1\n");
         }},
        {"validator of a bad digest",
         [](const fs::path& g) {
             std::string text = test::ReadFile(Validator(g));
             text.replace(text.find("sha256 ") + 7, 1, "x");
             test::WriteFile(Validator(g), text);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path gallery = dir_ / c.what;
        Open(gallery);
        IgnoreResult(OnlyRequest());
        c.spoil(gallery);
        Open(gallery);
        const auto request = OnlyRequest();
        EXPECT_EQ(request.if_none_match, "");
        EXPECT_EQ(request.if_modified_since, "");
        EXPECT_EQ(request.status, 200);
        EXPECT_EQ(test::ReadFile(Copy(gallery)),
                  test::ReadFile(source_ / "gallery_categories.xml"));
        EXPECT_EQ(test::ReadFile(Validator(gallery)), ExpectedValidator(kTag, kDate));
    }
}

// Which version a source's headers let the gallery keep, and how the next open asks: the
// strong ETag and the Last-Modified date, each when given; a weak ETag is not kept.
TEST_F(ConditionalCatalogueTest, TheStrongETagAndTheDateAreKept) {
    struct Case {
        const char* what;
        std::string etag, date;
        std::string asked_tag, asked_date;  // by the second open; both empty: no validator
    } cases[] = {
        {"strong ETag and date", kTag, kDate, kTag, kDate},
        {"strong ETag only", kTag, "", kTag, ""},
        {"date only", "", kDate, "", kDate},
        {"weak ETag and date", "W/\"catalogue-1\"", kDate, "", kDate},
        {"weak ETag only", "W/\"catalogue-1\"", "", "", ""},
        {"neither", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        catalogue_.SetVersion(c.etag, c.date);
        const fs::path gallery = dir_ / c.what;
        Open(gallery);
        IgnoreResult(OnlyRequest());
        const bool kept = !c.asked_tag.empty() || !c.asked_date.empty();
        EXPECT_EQ(fs::exists(Validator(gallery)), kept);
        Open(gallery);
        const auto request = OnlyRequest();
        EXPECT_EQ(request.if_none_match, c.asked_tag);
        EXPECT_EQ(request.if_modified_since, c.asked_date);
        EXPECT_EQ(request.status, kept ? 304 : 200);
    }
}

// A version that the source drops afterwards takes the kept validator along.
TEST_F(ConditionalCatalogueTest, AnAnswerWithoutAVersionDeletesTheKeptValidator) {
    catalogue_.SetVersion(kTag, "");
    Open(gallery_);
    ASSERT_TRUE(fs::exists(Validator(gallery_)));
    catalogue_.SetVersion("", "");
    Open(gallery_);
    EXPECT_FALSE(fs::exists(Validator(gallery_)));
    EXPECT_TRUE(fs::exists(Copy(gallery_)));
}

// A validator that cannot be kept fails the open like a copy that cannot be written, so that
// a run does not report success with the gallery other than it says.
TEST_F(ConditionalCatalogueTest, AValidatorThatCannotBeWrittenFailsTheOpen) {
    catalogue_.SetVersion(kTag, "");
    fs::create_directories(Validator(gallery_) / "in-the-way");
    std::unique_ptr<CGalleryInstallation> engine;
    ASSERT_EQ(CGalleryInstallation::Create(engine), S_OK);
    EXPECT_LT(engine->Open(gallery_, server_.Url("/demo"), true), 0);
    const FailureDetail& why = engine->openFailure();
    EXPECT_EQ(why.step, FailureStep::ReadCatalogue);
    ASSERT_EQ(why.args.size(), 2u);
    EXPECT_EQ(why.args[0], Validator(gallery_).string());
}

// A folder source and a download folder keep no validator and never ask conditionally.
TEST_F(ConditionalCatalogueTest, AFolderSourceOrADownloadFolderKeepsNoValidator) {
    catalogue_.SetVersion(kTag, kDate);
    {
        std::unique_ptr<CGalleryInstallation> engine;
        ASSERT_EQ(CGalleryInstallation::Create(engine), S_OK);
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    }
    EXPECT_TRUE(fs::exists(Copy(gallery_)));
    EXPECT_FALSE(fs::exists(Validator(gallery_)));

    const fs::path mirror = dir_ / "mirror";
    fs::create_directories(mirror);
    for (int open = 0; open < 2; ++open) {
        std::unique_ptr<CGalleryInstallation> engine;
        ASSERT_EQ(CGalleryInstallation::Create(engine), S_OK);
        engine->SetDownloadFolder(mirror);
        ASSERT_EQ(engine->Open(mirror, server_.Url("/demo"), true), S_OK);
        const auto request = OnlyRequest();
        EXPECT_EQ(request.if_none_match, "");
        EXPECT_EQ(request.status, 200);
    }
    EXPECT_TRUE(fs::exists(mirror / "gallery_categories.xml"));
    EXPECT_FALSE(fs::exists(mirror / "gallery_categories.xml.validator"));
    EXPECT_FALSE(fs::exists(Validator(mirror)));
}

TEST_F(ConditionalCatalogueTest, WithATrustedKeyAnUnchangedSourceVerifiesTheCopyItReads) {
    Ed25519KeyPair pair;
    ASSERT_TRUE(GenerateEd25519KeyPair(pair));
    Ed25519Signer signer;
    ASSERT_TRUE(signer.Load(pair.privatePem));
    const std::string bytes = test::ReadFile(source_ / "gallery_categories.xml");
    test::WriteFile(source_ / "gallery_categories.xml.sig",
                    EncodeBase64(signer.Sign(bytes).value_or("")) + "\n");
    catalogue_.SetVersion(kTag, kDate);
    const auto open = [&](FailureDetail* why) {
        std::unique_ptr<CGalleryInstallation> engine;
        EXPECT_EQ(CGalleryInstallation::Create(engine), S_OK);
        engine->SetOptions({.trustedKeys = {pair.publicKey}});
        const HResult hr = engine->Open(gallery_, server_.Url("/demo"), true);
        *why = engine->openFailure();
        return hr;
    };
    FailureDetail why;
    ASSERT_EQ(open(&why), S_OK);
    EXPECT_EQ(OnlyRequest().status, 200);
    ASSERT_EQ(open(&why), S_OK);
    EXPECT_EQ(OnlyRequest().status, 304);

    // A copy changed in the gallery is not taken for the current one: the source's
    // catalogue is fetched whole, checked and put back in its place.
    std::string tampered = bytes;
    tampered[tampered.find(' ')] = '\t';
    test::WriteFile(Copy(gallery_), tampered);
    ASSERT_EQ(open(&why), S_OK) << why.text;
    const auto refetched = OnlyRequest();
    EXPECT_EQ(refetched.if_none_match, "");
    EXPECT_EQ(refetched.status, 200);
    EXPECT_EQ(test::ReadFile(Copy(gallery_)), bytes);
}

}  // namespace
}  // namespace curatrix
