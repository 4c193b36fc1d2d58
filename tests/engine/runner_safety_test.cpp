// The runner against names from the catalogue that point out of the source, and the file
// that marks a run as unfinished, on real folders and a web server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <regex>

#include "engine/gallery_installation.h"
#include "engine/installed_manifest.h"
#include "formats/zip_archive.h"
#include "platform/file_util.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Installing this collection brings in sci-planets.zip, whose science/sun.svg and record
// com.curatrix.demo.sci.planets the tests look for afterwards.
constexpr const char* kScience =
    "http://gallery.curatrix.invalid/categories/SCIENCE%20AND%20TECHNOLOGY";

// Turns each Progress call into a call of a std::function with only the status, file name and
// percent, so that a test can check or change things at a chosen moment of a run.
class CallbackObserver : public IGalleryObserver {
  public:
    using Callback =
        std::function<void(std::int32_t status, const std::string& file, std::int32_t percent)>;
    explicit CallbackObserver(Callback callback) : callback_(std::move(callback)) {}
    void Progress(std::int32_t status, const CGalleryCollection*, const std::string& file,
                  std::int32_t percent, std::int32_t) override {
        // The callback runs inside the engine's Run, so whatever it captures by reference must
        // live until the run ends.
        callback_(status, file, percent);
    }

  private:
    Callback callback_;
};

// Every file below a folder with its bytes.
std::map<fs::path, std::string> Snapshot(const fs::path& folder) {
    // Keyed by full path, so comparing two snapshots shows files added, removed or changed;
    // folders are left out, so an empty folder made elsewhere would not show.
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path()] = test::ReadFile(entry.path());
        }
    }
    return files;
}

// Each test gets its own copy of the demo source, a server that serves that copy under /demo, and
// a second server standing for another host; both count requests that a correct run never makes.
class RunnerSafetyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "tmp");
        // A copy, because the tests rewrite the catalogue and the archives.
        fs::copy(CURATRIX_DEMO_SOURCE, source_, fs::copy_options::recursive);
        package_ = test::ReadFile(source_ / "sci-planets.zip");
        // The mount answers paths below /demo that exist in the copy; the handler below gets
        // everything else.
        server_.server().set_mount_point("/demo", source_.string());
        // What the mount does not serve: below the source a miss, above it a package, so a
        // request that escapes the source would install something.
        server_.server().Get(".*",
                             [this](const httplib::Request& request, httplib::Response& response) {
                                 // For example "/demo/gone.zip" gets a 404, while "/x.zip", a name
                                 // that climbed out of /demo, gets a valid package and is counted
                                 // as escaped.
                                 if (request.path.rfind("/demo/", 0) == 0) {
                                     response.status = 404;
                                     return;
                                 }
                                 ++escaped_requests_;
                                 response.set_content(package_, "application/zip");
                             });
        server_.server().set_keep_alive_timeout(1);
        server_.Start();
        // Any request here means the runner followed a name to another host.
        other_host_.server().Get(".*",
                                 [this](const httplib::Request&, httplib::Response& response) {
                                     ++other_host_requests_;
                                     response.set_content(package_, "application/zip");
                                 });
        other_host_.Start();
    }

    // Create reports through an out parameter; EXPECT is used because this helper returns a value.
    std::unique_ptr<CGalleryInstallation> Engine() {
        std::unique_ptr<CGalleryInstallation> engine;
        EXPECT_EQ(CGalleryInstallation::Create(engine), S_OK);
        return engine;
    }

    // A catalogue of one collection whose only package has the given file name.
    void WriteCatalogue(const std::string& file_name) {
        // The name goes into the file element as it stands, and no sha256 attribute is written, so
        // nothing about the file is checked before its name.
        test::WriteFile(
            source_ / "gallery_categories.xml",
            "<gallery><categories><category id=\"{0BAD0BAD-0000-4000-8000-000000000001}\" "
            "version=\"1.0\"><title><string language=\"en\">Elsewhere</string></title>"
            "<files><file id=\"com.curatrix.test.elsewhere\" version=\"1.0\">" +
                file_name + "</file></files></category></categories></gallery>");
    }

    // Declared first because temp_, source_ and gallery_ are built from it, and members are set up
    // in the order they are declared.
    TempDir dir_;
    // Puts the engine's work folder inside dir_, so a work file left behind would show in the
    // snapshots.
    test::ScopedEnv temp_{"CURATRIX_TEMP_DIR", (dir_ / "tmp").string()};
    fs::path source_ = dir_ / "source";
    fs::path gallery_ = dir_ / "gallery";
    std::string package_;
    test::NoProxyEnvironment no_proxy_;
    // Atomic because the servers' handlers change them on their own threads while the test reads
    // them.
    std::atomic<int> escaped_requests_{0};
    std::atomic<int> other_host_requests_{0};
    // The servers come last and so are destroyed first, which stops their handlers before package_
    // and the counters go.
    test::HttpTestServer server_;
    test::HttpTestServer other_host_;
};

// Every name is tried in every mode: 5 names by 3 modes gives 15 runs.
TEST_F(RunnerSafetyTest, NamesThatLeaveTheSourceAreRefused) {
    // Valid packages wait where the names point, so following one would install it.
    fs::create_directories(dir_ / "outside");
    // From source_ (dir_/source), "../x.zip" resolves to dir_/x.zip, so a package waits there too.
    test::WriteFile(dir_ / "x.zip", package_);
    test::WriteFile(dir_ / "outside" / "x.zip", package_);
    // Names that climb with "..", one with a backslash, an absolute path, and an address on the
    // other host.
    const std::string names[] = {
        "../x.zip",
        "sub/../../x.zip",
        "..\\x.zip",
        (dir_ / "outside" / "x.zip").string(),
        other_host_.Url("/x.zip"),
    };
    enum class Mode { FolderInstall, WebInstall, WebDownload };
    const Mode modes[] = {Mode::FolderInstall, Mode::WebInstall, Mode::WebDownload};
    const char* mode_names[] = {"install from a folder", "install from a web server",
                                "download from a web server"};

    for (const std::string& name : names) {
        for (const Mode mode : modes) {
            SCOPED_TRACE(name + " / " + mode_names[static_cast<int>(mode)]);
            // Cleared each round so files from the previous case do not count; the snapshot is
            // taken after the catalogue is written, so that change is not counted either.
            fs::remove_all(gallery_);
            fs::remove_all(dir_ / "mirror");
            WriteCatalogue(name);
            const auto before = Snapshot(dir_.path());
            {
                auto engine = Engine();
                if (mode == Mode::WebDownload) {
                    engine->SetDownloadFolder(dir_ / "mirror");
                }
                const std::string source =
                    mode == Mode::FolderInstall ? source_.string() : server_.Url("/demo");
                ASSERT_EQ(engine->Open(gallery_, source, true), S_OK);
                ASSERT_EQ(engine->CollectionCount(), 1u);
                engine->Collection(0)->SetAction(CollectionAction::Install);
                // Both the run and the collection's own result must report the failure.
                EXPECT_EQ(engine->Run(), E_FAIL);
                EXPECT_TRUE(Failed(engine->Collection(0)->result()));
            }
            // exchange(0) reads and resets each counter for the next case.
            EXPECT_EQ(escaped_requests_.exchange(0), 0);
            EXPECT_EQ(other_host_requests_.exchange(0), 0);
            EXPECT_FALSE(fs::exists(gallery_ / "science" / "sun.svg"));
            // The Uninstall folder may exist, but it must hold no record.
            EXPECT_TRUE(!fs::exists(gallery_ / "Uninstall") ||
                        ListFiles(gallery_ / "Uninstall", "imsmanifest*.xml").empty());
            // Nothing changed outside the gallery and the download folder (the work folder
            // is gone with its engine).
            auto after = Snapshot(dir_.path());
            // The trailing "/" keeps only files below the gallery or mirror folder, so a sibling
            // such as dir_/gallery2 would still be compared.
            std::erase_if(after, [&](const auto& file) {
                const std::string path = file.first.string();
                return path.rfind(gallery_.string() + "/", 0) == 0 ||
                       path.rfind((dir_ / "mirror").string() + "/", 0) == 0;
            });
            EXPECT_EQ(after, before);
        }
    }
}

// The sha256 attributes go so that the rebuilt archive, whose digest differs, gets past the
// checksum and reaches the name check.
TEST_F(RunnerSafetyTest, ContentNamedLikeTheRunsWorkingFilesIsRefused) {
    // Installed, such a file would be listed in the record and then deleted by the run's own
    // clean-up (the marker at the end of the run, partial files by the next repair).
    const std::string catalogue = test::ReadFile(source_ / "gallery_categories.xml");
    test::WriteFile(source_ / "gallery_categories.xml",
                    std::regex_replace(catalogue, std::regex(" sha256=\"[0-9a-f]*\""), ""));
    // Read once, before the loop rewrites sci-planets.zip, so each round builds from the original
    // archive.
    const std::string pristine = test::ReadFile(source_ / "sci-planets.zip");
    for (const std::string& name : {std::string(CGalleryInstallation::kUnfinishedRunMarker),
                                    std::string("science/.sun.svg.curatrix-partial")}) {
        SCOPED_TRACE(name);
        const fs::path folder = dir_ / "planets";
        fs::remove_all(folder);
        test::WriteFile(dir_ / "pristine.zip", pristine);
        ASSERT_TRUE(ExtractArchive(dir_ / "pristine.zip", folder));
        const std::string manifest = test::ReadFile(folder / "imsmanifest.xml");
        // The manifest and the file on disk are renamed together, so the package stays whole and
        // only the name is at fault.
        test::WriteFile(folder / "imsmanifest.xml",
                        std::regex_replace(manifest, std::regex("science/earth\\.svg"), name));
        // Needed for "science/..." names; for a name with no folder this is the package folder
        // itself.
        fs::create_directories((folder / name).parent_path());
        fs::rename(folder / "science/earth.svg", folder / name);
        ASSERT_TRUE(CreateArchiveFromFolder(source_ / "sci-planets.zip", folder));

        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
        CGalleryCollection& science = *engine->FindCollection(kScience);
        science.SetAction(CollectionAction::Install);
        EXPECT_EQ(engine->Run(), E_FAIL);
        const FailureDetail& why = science.lastFailure();
        ASSERT_FALSE(why.args.empty());
        // The first argument of the failure holds the message that names the file.
        EXPECT_NE(why.args.front().find(name + " uses a name reserved for the installer's "
                                               "working files"),
                  std::string::npos)
            << why.args.front();
        // No record and no other file: the package was refused before anything of it was
        // installed.
        EXPECT_FALSE(fs::exists(RecordPath("com.curatrix.demo.sci.planets", gallery_)));
        EXPECT_FALSE(fs::exists(gallery_ / "science" / "sun.svg"));
    }
}

TEST_F(RunnerSafetyTest, TheMarkerStandsWhileARunChangesTheGalleryAndGoesWhenItEnds) {
    int checked = 0;
    bool always_there = true;
    CallbackObserver observer([&](std::int32_t status, const std::string&, std::int32_t) {
        // Only the steps that change the gallery are checked; checked of at least 2 shows the
        // check really ran.
        if (status == kStatusInstalling || status == kStatusUninstalling) {
            ++checked;
            always_there =
                always_there && fs::exists(gallery_ / CGalleryInstallation::kUnfinishedRunMarker);
        }
    });
    for (const CollectionAction action : {CollectionAction::Install, CollectionAction::Remove}) {
        auto engine = Engine();
        engine->SetObserver(&observer);
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
        engine->FindCollection(kScience)->SetAction(action);
        // checked starts over for each action, but always_there does not, so a miss during install
        // still fails the remove round.
        checked = 0;
        EXPECT_EQ(engine->Run(), S_OK);
        EXPECT_GE(checked, 2);
        EXPECT_TRUE(always_there);
        EXPECT_FALSE(fs::exists(gallery_ / CGalleryInstallation::kUnfinishedRunMarker));
    }
    // The remove round took away what the install round put in.
    EXPECT_FALSE(fs::exists(gallery_ / "science" / "sun.svg"));
}

TEST_F(RunnerSafetyTest, TheMarkerStaysWhenTheGalleryManifestCannotBeSaved) {
    // Without string packs the run saves the gallery manifest in place (with them it would
    // rebuild it from the records instead).
    const fs::path catalogue = source_ / "gallery_categories.xml";
    // The lazy [\s\S]*? spans lines and stops at the first closing tag.
    test::WriteFile(catalogue, std::regex_replace(test::ReadFile(catalogue),
                                                  std::regex("<strings>[\\s\\S]*?</strings>"), ""));
    // Once the package is in, a folder takes the place the manifest is saved to.
    const fs::path blocker = gallery_ / "imsmanifest.xml" / "imsmanifest.xml";
    CallbackObserver observer([&](std::int32_t status, const std::string&, std::int32_t percent) {
        // Percent 100 while installing comes once the package's files are in, before the manifest
        // is saved.
        if (status == kStatusInstalling && percent == 100) {
            fs::create_directories(blocker);
        }
    });
    {
        auto engine = Engine();
        engine->SetObserver(&observer);
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
        engine->FindCollection(kScience)->SetAction(CollectionAction::Install);
        EXPECT_TRUE(Failed(engine->Run()));
    }
    // The record was written but the manifest was not, so the marker must stay for the next Open.
    EXPECT_TRUE(fs::exists(gallery_ / CGalleryInstallation::kUnfinishedRunMarker));
    EXPECT_TRUE(fs::exists(RecordPath("com.curatrix.demo.sci.planets", gallery_)));

    // With the obstacle gone the next Open brings the manifest in step with the records.
    fs::remove_all(gallery_ / "imsmanifest.xml");
    auto engine = Engine();
    ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    // Open brought the manifest in step and then removed the marker.
    EXPECT_FALSE(fs::exists(gallery_ / CGalleryInstallation::kUnfinishedRunMarker));
    EXPECT_NE(test::ReadFile(gallery_ / "imsmanifest.xml").find("science/sun.svg"),
              std::string::npos);
}

TEST_F(RunnerSafetyTest, ACanceledRunWhoseManifestCannotBeSavedFailsAndKeepsTheMarker) {
    const fs::path catalogue = source_ / "gallery_categories.xml";
    test::WriteFile(catalogue, std::regex_replace(test::ReadFile(catalogue),
                                                  std::regex("<strings>[\\s\\S]*?</strings>"), ""));
    const fs::path blocker = gallery_ / "imsmanifest.xml" / "imsmanifest.xml";
    // Declared before the observer so that its callback can reach the engine by reference and
    // cancel it.
    std::unique_ptr<CGalleryInstallation> engine = Engine();
    CallbackObserver observer([&](std::int32_t status, const std::string&, std::int32_t percent) {
        if (status == kStatusInstalling && percent == 100) {
            fs::create_directories(blocker);
            engine->Cancel();
        }
    });
    engine->SetObserver(&observer);
    ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    engine->FindCollection(kScience)->SetAction(CollectionAction::Install);
    const HResult result = engine->Run();
    // A cancel must not hide the failed save: the result is a failure other than E_ABORT.
    EXPECT_TRUE(Failed(result) && result != E_ABORT) << DescribeResult(result);
    EXPECT_EQ(engine->runFailure().step, FailureStep::SaveGalleryManifest);
    EXPECT_TRUE(fs::exists(RecordPath("com.curatrix.demo.sci.planets", gallery_)));
    // The manifest lacks the package its record lists: the next Open must bring them in step.
    EXPECT_TRUE(fs::exists(gallery_ / CGalleryInstallation::kUnfinishedRunMarker));
}

TEST_F(RunnerSafetyTest, APackageWhoseOrganizationIsNeverClosedLeavesTheGalleryReadable) {
    // End tags that do not match keep the element count right while the organization, which
    // has no identifier, never ends; the model must not take it in unchecked.
    const fs::path folder = dir_ / "unclosed";
    // The item closes properly, but </x></y> stand where </organization></organizations> belong.
    test::WriteFile(
        folder / "imsmanifest.xml",
        "<manifest><metadata><lom:lom><lom:general><lom:identifier><lom:entry>"
        "com.curatrix.test.unclosed</lom:entry></lom:identifier></lom:general><lom:lifeCycle>"
        "<lom:version><lom:string language=\"en\">1.0</lom:string></lom:version></lom:lifeCycle>"
        "</lom:lom></metadata><organizations><organization><title>o</title><item identifier=\"F\">"
        "<title>f</title><metadata><lom:lom><lom:general><lom:identifier><lom:entry>"
        "com.curatrix.test.folder</lom:entry></lom:identifier></lom:general></lom:lom></metadata>"
        "</item></x></y></manifest>");
    ASSERT_TRUE(CreateArchiveFromFolder(source_ / "unclosed.zip", folder));
    WriteCatalogue("unclosed.zip");
    {
        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
        engine->Collection(0)->SetAction(CollectionAction::Install);
        EXPECT_EQ(engine->Run(), E_FAIL);
    }
    // A fresh engine must still open the gallery after the failed install.
    auto engine = Engine();
    EXPECT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
}

}  // namespace
}  // namespace curatrix
