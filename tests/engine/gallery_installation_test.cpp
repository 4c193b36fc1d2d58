#include "engine/gallery_installation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "engine/checksum_result.h"
#include "engine/installed_manifest.h"
#include "engine/package_journal.h"
#include "formats/manifest_reader.h"
#include "formats/manifest_writer.h"
#include "platform/file_util.h"
#include "tests/support/demo_source_fixture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/manifest_test_util.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

struct Report {
    std::int32_t status;
    std::string file;
    std::int32_t percent;
    std::int32_t overall;
};

// Records every report; can cancel the engine at the first report of a status.
class RecordingObserver : public IGalleryObserver {
  public:
    void Progress(std::int32_t status, const CGalleryCollection*, const std::string& file,
                  std::int32_t percent, std::int32_t overall) override {
        std::lock_guard lock(mutex);
        reports.push_back({status, file, percent, overall});
        if (cancel_on_status == status && engine != nullptr) {
            engine->Cancel();
        }
    }
    std::mutex mutex;
    std::vector<Report> reports;
    std::int32_t cancel_on_status = 0;
    CGalleryInstallation* engine = nullptr;
};

class GalleryInstallationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "tmp");
        fs::copy(CURATRIX_DEMO_SOURCE, source_, fs::copy_options::recursive);
        server_.server().set_mount_point("/demo", source_.string());
        // The engine keeps its connection open for the next download; the server must not
        // wait long for it when the test ends.
        server_.server().set_keep_alive_timeout(1);
        server_.Start();
    }

    std::unique_ptr<CGalleryInstallation> Engine(RecordingObserver* observer = nullptr) {
        std::unique_ptr<CGalleryInstallation> engine;
        EXPECT_EQ(CGalleryInstallation::Create(engine), S_OK);
        engine->SetObserver(observer);
        if (observer != nullptr)
            observer->engine = engine.get();
        return engine;
    }

    // An engine that installs every collection of the demo source from the test's server.
    std::unique_ptr<CGalleryInstallation> WebInstall(RecordingObserver& observer,
                                                     std::size_t connections, int pre_download) {
        auto engine = Engine(&observer);
        if (engine->Open(gallery_, server_.Url("/demo"), true) != S_OK) {
            ADD_FAILURE() << "the demo source does not open";
            return nullptr;
        }
        SetAll(*engine, CollectionAction::Install);
        engine->SetPreDownload(pre_download);
        engine->SetOptions({.connections = connections});
        return engine;
    }

    static void SetAll(CGalleryInstallation& engine, CollectionAction action) {
        for (std::size_t i = 0; i < engine.CollectionCount(); ++i)
            engine.Collection(i)->SetAction(action);
    }

    TempDir dir_;
    test::ScopedEnv temp_{"CURATRIX_TEMP_DIR", (dir_ / "tmp").string()};
    fs::path source_ = dir_ / "source";
    fs::path gallery_ = dir_ / "gallery";
    test::NoProxyEnvironment no_proxy_;
    test::HttpTestServer server_;
};

TEST_F(GalleryInstallationTest, FolderSourceIsUsedInPlaceAndAWorkFolderIsPrivate) {
    auto engine = Engine();
    const fs::path work = engine->workFolder();
    EXPECT_EQ(work.filename(), "gallery");
    EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    EXPECT_EQ(engine->Open(gallery_, source_.string(), true), E_FAIL);  // a second Open
    ASSERT_EQ(engine->CollectionCount(), 3u);
    SetAll(*engine, CollectionAction::Install);
    EXPECT_EQ(engine->Run(), S_OK);
    EXPECT_TRUE(fs::exists(source_ / "sci-planets.zip"));
    EXPECT_TRUE(fs::exists(gallery_ / "science" / "sun.svg"));
    engine.reset();
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(GalleryInstallationTest, OnePackageFromTheWebServerCountsTwoUnits) {
    test::WriteFile(source_ / "gallery_categories.xml", R"(<g><categories>
        <c id="SCI" version="2.0"><title><t language="en">Science</t></title>
        <files><f id="com.curatrix.demo.sci.planets" version="2.0">sci-planets.zip</f></files></c>
        </categories></g>)");
    RecordingObserver observer;
    auto engine = Engine(&observer);
    ASSERT_EQ(engine->Open(gallery_, server_.Url("/demo"), true), S_OK);
    SetAll(*engine, CollectionAction::Install);
    observer.reports.clear();
    EXPECT_EQ(engine->Run(), S_OK);
    bool saw_half = false;
    for (const auto& report : observer.reports) {
        if (report.status == kStatusDownloading && report.percent < 100) {
            EXPECT_EQ(report.overall, 50) << report.file;
            saw_half = true;
        }
        if (report.status == kStatusInstalling) {
            EXPECT_EQ(report.overall, 100);
        }
    }
    EXPECT_TRUE(saw_half);
    EXPECT_EQ(observer.reports.back().status, kStatusInstalling);
    EXPECT_EQ(observer.reports.back().overall, 100);
    // The downloaded package was a temporary file of the work folder.
    EXPECT_FALSE(fs::exists(engine->workFolder() / "sci-planets.zip"));
}

// Whatever the downloads at once, a cancel installs nothing and leaves nothing in the
// temporary folder but the private work folder (gone with the engine) and partial files of
// the store, which a later run resumes.
TEST_F(GalleryInstallationTest, CancelDuringTheDownloadsInstallsNothingAndLeavesNoStrayFile) {
    for (const std::size_t connections : {1u, 4u}) {
        for (const int pre_download : {0, 1}) {
            SCOPED_TRACE(std::to_string(connections) + " connections, pre-download " +
                         std::to_string(pre_download));
            RecordingObserver observer;
            auto engine = WebInstall(observer, connections, pre_download);
            ASSERT_TRUE(engine);
            observer.cancel_on_status = kStatusDownloading;
            EXPECT_EQ(engine->Run(), E_ABORT);
            for (std::size_t i = 0; i < engine->CollectionCount(); ++i) {
                EXPECT_EQ(engine->Collection(i)->result(), E_ABORT);
                EXPECT_TRUE(engine->Collection(i)->finished());
            }
            EXPECT_TRUE(!fs::exists(RecordFolder(gallery_)) ||
                        ListFiles(RecordFolder(gallery_), "imsmanifest*.xml").empty());
            EXPECT_FALSE(fs::exists(gallery_ / "arts"));
            engine.reset();
            for (const auto& entry : fs::recursive_directory_iterator(dir_ / "tmp")) {
                if (entry.is_regular_file()) {
                    EXPECT_EQ(entry.path().extension(), ".part") << entry.path();
                }
            }
        }
    }
}

// Downloads run ahead, but packages go in one at a time in catalogue order, as they do
// with one download after another; a package whose bytes are not the publisher's fails with
// its reason, is fetched once only (the pre-download's failure is kept), and the others go
// in.
TEST_F(GalleryInstallationTest, PackagesGoInInCatalogueOrderAndAFalseOneFailsAlone) {
    std::string planets = test::ReadFile(source_ / "sci-planets.zip");
    planets[planets.size() / 2] ^= 1;
    test::WriteFile(source_ / "sci-planets.zip", planets);
    std::mutex requests_mutex;
    std::map<std::string, int> requests;
    server_.server().set_logger([&](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard lock(requests_mutex);
        ++requests[req.path];
    });
    std::vector<std::string> first_order;
    for (const std::size_t connections : {1u, 4u}) {
        for (const int pre_download : {0, 1}) {
            SCOPED_TRACE(std::to_string(connections) + " connections, pre-download " +
                         std::to_string(pre_download));
            fs::remove_all(gallery_);
            {
                std::lock_guard lock(requests_mutex);
                requests.clear();
            }
            RecordingObserver observer;
            auto engine = WebInstall(observer, connections, pre_download);
            ASSERT_TRUE(engine);
            EXPECT_EQ(engine->Run(), S_FALSE);  // some packages failed, others went in

            std::vector<std::string> order;
            for (const Report& report : observer.reports) {
                if (report.status == kStatusInstalling && report.percent == 0) {
                    order.push_back(report.file);
                }
            }
            EXPECT_EQ(order, (std::vector<std::string>{"arts-shapes.zip", "math-numbers.zip",
                                                       "math-geometry.zip"}));
            const CGalleryCollection* science = engine->FindCollection(
                "http://gallery.curatrix.invalid/categories/SCIENCE%20AND%20TECHNOLOGY");
            EXPECT_EQ(science->result(), kChecksumMismatch);
            EXPECT_EQ(science->lastFailedPackage(), "sci-planets.zip");
            EXPECT_NE(science->lastFailure().text.find("do not match the catalogue's sha256"),
                      std::string::npos);
            EXPECT_TRUE(fs::exists(gallery_ / "arts"));
            EXPECT_FALSE(fs::exists(gallery_ / "science" / "sun.svg"));
            std::lock_guard lock(requests_mutex);
            EXPECT_EQ(requests["/demo/sci-planets.zip"], 1);
            EXPECT_EQ(requests["/demo/arts-shapes.zip"], 1);
        }
    }
}

TEST_F(GalleryInstallationTest, ResultRules) {
    {
        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
        EXPECT_EQ(engine->Run(), S_FALSE);  // every action 0
        EXPECT_EQ(engine->Collection(0)->result(), S_FALSE);
    }
    test::WriteFile(source_ / "math-geometry.zip", "broken");
    {
        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
        engine->FindCollection("http://gallery.curatrix.invalid/categories/MATHEMATICS")
            ->SetAction(CollectionAction::Install);
        EXPECT_EQ(engine->Run(), S_FALSE);  // one package failed, one succeeded
        // The collection keeps its failure although its last package went in.
        EXPECT_LT(engine->FindCollection("http://gallery.curatrix.invalid/categories/MATHEMATICS")
                      ->result(),
                  0);
    }
    test::WriteFile(source_ / "math-numbers.zip", "broken");
    fs::remove_all(gallery_);
    {
        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
        engine->FindCollection("http://gallery.curatrix.invalid/categories/MATHEMATICS")
            ->SetAction(CollectionAction::Install);
        EXPECT_EQ(engine->Run(), E_FAIL);  // only failures
    }
}

TEST_F(GalleryInstallationTest, WithoutRefreshTheLocalCatalogueCopyIsRead) {
    {
        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    }
    EXPECT_TRUE(fs::exists(gallery_ / "Uninstall" / "gallery_categories.xml"));
    auto engine = Engine();
    // Nothing listens there: the source is not touched.
    ASSERT_EQ(engine->Open(gallery_, "http://127.0.0.1:1/none", false), S_OK);
    EXPECT_EQ(engine->CollectionCount(), 3u);
}

// A source that cannot be reached: the window's engine reads the catalogue copy, so that
// installed content can still be removed; an engine that requires its source fails and
// names the catalogue's address and the cause.
TEST_F(GalleryInstallationTest, AnUnreachableSourceFallsBackOnTheCopyUnlessTheSourceIsRequired) {
    {
        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    }
    test::ClosedPort closed;
    const std::string unreachable = closed.Url("/demo");
    {
        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, unreachable, true), S_OK);
        EXPECT_EQ(engine->CollectionCount(), 3u);
    }
    auto engine = Engine();
    engine->SetOptions({.requireReadableSource = true});
    EXPECT_EQ(engine->Open(gallery_, unreachable, true), E_FAIL);
    const FailureDetail& why = engine->openFailure();
    EXPECT_EQ(why.step, FailureStep::Fetch);
    ASSERT_EQ(why.args.size(), 2u);
    EXPECT_EQ(why.args[0], unreachable + "/gallery_categories.xml");
    EXPECT_NE(why.args[1].find("Connection refused"), std::string::npos) << why.args[1];
}

TEST_F(GalleryInstallationTest, GalleryManifestStates) {
    // No manifest yet: an empty gallery. A manifest that cannot be read: its code.
    fs::create_directories(gallery_);
    {
        auto engine = Engine();
        EXPECT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    }
    test::WriteFile(gallery_ / "imsmanifest.xml", "<manifest><organizations><organization>");
    auto engine = Engine();
    EXPECT_LT(engine->Open(gallery_, source_.string(), true), 0);
}

TEST_F(GalleryInstallationTest, AnInterruptedRunIsRepairedByTheNextOpen) {
    {
        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
        SetAll(*engine, CollectionAction::Install);
        ASSERT_EQ(engine->Run(), S_OK);
    }
    // As if a run had been killed after removing one record and before saving the manifest.
    const std::string before = test::ReadFile(gallery_ / "imsmanifest.xml");
    const fs::path planets = RecordPath("com.curatrix.demo.sci.planets", gallery_);
    // Its temporary copies, as writes cut short leave them: a finished manifest save that
    // was never renamed would otherwise count as a record.
    const fs::path leftovers[] = {
        gallery_ / "Uninstall" / ("." + planets.filename().string() + ".a1B2c3"),
        gallery_ / "Uninstall" / "imsmanifest_tempXy12Zw.xml",
        gallery_ / "imsmanifest_tempQq3456.xml"};
    for (const fs::path& leftover : leftovers) {
        fs::copy_file(planets, leftover);
    }
    test::WriteFile(gallery_ / "Uninstall" / ".teachers-notes", "kept");
    fs::remove(planets);
    test::WriteFile(gallery_ / CGalleryInstallation::kUnfinishedRunMarker, "");
    auto engine = Engine();
    ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    EXPECT_FALSE(fs::exists(gallery_ / CGalleryInstallation::kUnfinishedRunMarker));
    for (const fs::path& leftover : leftovers) {
        EXPECT_FALSE(fs::exists(leftover)) << leftover;
    }
    EXPECT_TRUE(fs::exists(gallery_ / "Uninstall" / ".teachers-notes"));
    EXPECT_NE(test::ReadFile(gallery_ / "imsmanifest.xml"), before);
    EXPECT_EQ(test::ReadFile(gallery_ / "imsmanifest.xml").find("science/sun.svg"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(gallery_ / "science" / "sun.svg"));
    EXPECT_FALSE(engine
                     ->FindCollection(
                         "http://gallery.curatrix.invalid/categories/SCIENCE%20AND%20TECHNOLOGY")
                     ->anyInstalled());
}

// A removal deletes the record last, so a run killed half way through one leaves a record
// whose files are partly gone; the journal names it and the next Open finishes the job.
TEST_F(GalleryInstallationTest, ARemovalThatARunLeftHalfWayIsFinishedByTheNextOpen) {
    {
        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
        SetAll(*engine, CollectionAction::Install);
        ASSERT_EQ(engine->Run(), S_OK);
    }
    const fs::path numbers = RecordPath("com.curatrix.demo.math.numbers", gallery_);
    test::WriteFile(PackageJournal::PathIn(gallery_),
                    std::string("-") + numbers.filename().string() + '\0');
    fs::remove(gallery_ / "math" / "ten-frame.svg");
    test::WriteFile(gallery_ / CGalleryInstallation::kUnfinishedRunMarker, "");

    auto engine = Engine();
    ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    EXPECT_FALSE(fs::exists(numbers));
    EXPECT_FALSE(fs::exists(gallery_ / "math" / "counting.txt"));
    const std::string manifest = test::ReadFile(gallery_ / "imsmanifest.xml");
    EXPECT_EQ(manifest.find("math/counting.txt"), std::string::npos);
    EXPECT_EQ(manifest.find("math/ten-frame.svg"), std::string::npos);
    EXPECT_NE(manifest.find("math/triangle.svg"), std::string::npos);  // the other package
    EXPECT_TRUE(fs::exists(gallery_ / "math" / "triangle.svg"));
    EXPECT_FALSE(fs::exists(gallery_ / CGalleryInstallation::kUnfinishedRunMarker));
    EXPECT_FALSE(fs::exists(PackageJournal::PathIn(gallery_)));
}

TEST_F(GalleryInstallationTest, RecordsDroppedByTheCatalogueTakeTheirFilesAlong) {
    {
        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
        SetAll(*engine, CollectionAction::Install);
        ASSERT_EQ(engine->Run(), S_OK);
    }
    // A gallery manifest that has lost track of the science files: only the dropped record
    // still names them.
    ManifestDocument empty;
    ASSERT_EQ(SaveManifest(empty, gallery_ / "imsmanifest.xml"), S_OK);
    std::string catalogue = test::ReadFile(source_ / "gallery_categories.xml");
    catalogue.replace(catalogue.find("com.curatrix.demo.retired"), 25,
                      "com.curatrix.demo.sci.planets");
    test::WriteFile(source_ / "gallery_categories.xml", catalogue);
    test::WriteFile(gallery_ / "science" / "my-own-notes.txt", "kept");

    auto engine = Engine();
    ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    EXPECT_EQ(engine->Run(), S_FALSE);  // no collection had an action
    EXPECT_FALSE(fs::exists(RecordPath("com.curatrix.demo.sci.planets", gallery_)));
    EXPECT_FALSE(fs::exists(gallery_ / "science" / "sun.svg"));
    EXPECT_TRUE(fs::exists(gallery_ / "science" / "my-own-notes.txt"));
    EXPECT_TRUE(fs::exists(gallery_ / "arts" / "circle.svg"));
    EXPECT_NE(test::ReadFile(gallery_ / "imsmanifest.xml").find("arts/circle.svg"),
              std::string::npos);
}

TEST_F(GalleryInstallationTest, RemoveTakesOutTheFilesOfACollection) {
    {
        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
        SetAll(*engine, CollectionAction::Install);
        ASSERT_EQ(engine->Run(), S_OK);
    }
    auto engine = Engine();
    ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    CGalleryCollection* arts =
        engine->FindCollection("http://gallery.curatrix.invalid/categories/ARTS");
    ASSERT_TRUE(arts->anyInstalled());
    arts->SetAction(CollectionAction::Remove);
    EXPECT_EQ(engine->Run(), S_OK);
    EXPECT_FALSE(fs::exists(gallery_ / "arts" / "circle.svg"));
    EXPECT_TRUE(fs::exists(gallery_ / "science" / "sun.svg"));
    EXPECT_EQ(test::ReadFile(gallery_ / "imsmanifest.xml").find("arts/circle.svg"),
              std::string::npos);
}

}  // namespace
}  // namespace curatrix

namespace curatrix {
namespace {

TEST_F(GalleryInstallationTest, AnInspectingOpenChangesNothing) {
    {
        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
        engine->FindCollection("http://gallery.curatrix.invalid/categories/ARTS")
            ->SetAction(CollectionAction::Install);
        ASSERT_EQ(engine->Run(), S_OK);
    }
    // What an open would otherwise repair, delete or replace.
    test::WriteFile(gallery_ / CGalleryInstallation::kUnfinishedRunMarker, "");
    test::WriteFile(gallery_ / "imsmanifest_tempQq3456.xml", "<manifest/>");
    test::WriteFile(source_ / "gallery_categories.xml",
                    test::ReadFile(source_ / "gallery_categories.xml") + "\n<!-- newer -->");
    const std::string before = test::SnapshotFiles(gallery_);
    auto engine = Engine();
    engine->SetOptions({.inspectOnly = true});
    ASSERT_EQ(engine->Open(gallery_, server_.Url("/demo"), true), S_OK);
    EXPECT_TRUE(
        engine->FindCollection("http://gallery.curatrix.invalid/categories/ARTS")->anyInstalled());
    EXPECT_FALSE(engine->FindCollection("http://gallery.curatrix.invalid/categories/MATHEMATICS")
                     ->anyInstalled());
    EXPECT_EQ(engine->Run(), E_FAIL);
    EXPECT_EQ(test::SnapshotFiles(gallery_), before);
}

TEST_F(GalleryInstallationTest, ARunWithNothingToDoWritesNothing) {
    {
        auto engine = Engine();
        ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
        SetAll(*engine, CollectionAction::Install);
        ASSERT_EQ(engine->Run(), S_OK);
    }
    const fs::path copy = gallery_ / "Uninstall" / "gallery_categories.xml";
    const auto inode = [](const fs::path& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const ino_t copy_inode = inode(copy);
    const std::string before = test::SnapshotFiles(gallery_);
    RecordingObserver observer;
    auto engine = Engine(&observer);
    ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    for (std::size_t i = 0; i < engine->CollectionCount(); ++i) {
        EXPECT_FALSE(engine->Collection(i)->updateAvailable());
    }
    EXPECT_EQ(engine->Run(), S_FALSE);
    EXPECT_EQ(test::SnapshotFiles(gallery_), before);
    // The catalogue copy that came out the same was not replaced.
    EXPECT_EQ(inode(copy), copy_inode);
    for (std::size_t i = 0; i < engine->CollectionCount(); ++i) {
        EXPECT_EQ(engine->Collection(i)->result(), S_FALSE);
        EXPECT_TRUE(engine->Collection(i)->finished());
    }

    // A catalogue that differs replaces the copy.
    test::WriteFile(source_ / "gallery_categories.xml",
                    test::ReadFile(source_ / "gallery_categories.xml") + "\n<!-- newer -->");
    engine = Engine();
    ASSERT_EQ(engine->Open(gallery_, source_.string(), true), S_OK);
    EXPECT_NE(inode(copy), copy_inode);
    EXPECT_EQ(test::ReadFile(copy), test::ReadFile(source_ / "gallery_categories.xml"));
}

// The program installing the demo content from a folder while chosen system calls fail (the
// fault library): what only a failing disk shows.
class FailingDiskTest : public test::DemoSourceFixture {
  protected:
    void SetUp() override {
        DemoSourceFixture::SetUp();
        test::WriteFile(
            dir_ / "configuration.xml",
            "<Configuration><Gallery GUID=\"{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}\" "
            "DefaultSource=\"" +
                source_.string() +
                "\"><Category ShortID=\"ARTS\" "
                "OrderString=\"1\" GUID=\"http://gallery.curatrix.invalid/categories/ARTS\"/>"
                "</Gallery></Configuration>");
    }

    // Runs the program with the rules; each rule must have failed a call.
    test::ProcessResult RunFailing(const std::string& rules, std::vector<std::string> args) {
        auto env = test::CuratrixEnvironment(dir_.path());
        for (auto& [name, value] : test::FaultEnvironment(rules)) {
            env[name] = value;
        }
        const fs::path log = dir_ / "fault.log";
        fs::remove(log);
        env["CURATRIX_FAULT_LOG"] = log.string();
        auto result = test::RunProgram(test::CuratrixCommand(dir_.path(), std::move(args)), env);
        EXPECT_TRUE(fs::exists(log)) << "no call failed: " << rules;
        return result;
    }

    std::vector<std::string> InstallAll() const {
        return {"/installall", "/source", source_.string(), "/destination", gallery_.string()};
    }

    fs::path gallery_ = dir_ / "gallery";
};

TEST_F(FailingDiskTest, AFailedFlushFailsTheRunAndKeepsTheMarkerForTheNextOne) {
    const fs::path marker = gallery_ / CGalleryInstallation::kUnfinishedRunMarker;
    struct Case {
        const char* name;
        std::string rules;
        std::string line;
        bool installed;  // the packages went in before the failure
    };
    const Case cases[] = {
        // The flush of everything the run wrote, before the marker goes.
        {"syncfs", "syncfs:EIO:" + gallery_.string(),
         "what the run changed in the gallery " + gallery_.string() +
             " cannot be flushed to disk: Input/output error",
         true},
        // The marker's name in the gallery folder (after the catalogue copy, its folder and the
        // marker file itself).
        {"marker folder", "fsync:EIO:" + gallery_.string() + ":3:1",
         "the gallery " + gallery_.string() +
             " cannot be marked as being changed: Input/output error",
         false},
        // The catalogue copy renamed into the record folder (the first fsync is the file's).
        {"catalogue folder", "fsync:EIO:" + (gallery_ / "Uninstall").string() + ":1:1",
         "the catalogue copy " + (gallery_ / "Uninstall" / "gallery_categories.xml").string() +
             " cannot be written: Input/output error",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(gallery_);
        const auto failed = RunFailing(c.rules, InstallAll());
        EXPECT_EQ(failed.exit_code, 1) << failed.err;
        EXPECT_NE(failed.err.find(c.line), std::string::npos) << failed.err;
        const fs::path record = RecordPath("com.curatrix.demo.arts.shapes", gallery_);
        EXPECT_EQ(fs::exists(record), c.installed);
        EXPECT_EQ(fs::exists(marker), c.installed);

        const auto repeated = test::RunCuratrix(dir_.path(), InstallAll());
        EXPECT_EQ(repeated.exit_code, 0) << repeated.err;
        EXPECT_TRUE(fs::exists(record));
        EXPECT_FALSE(fs::exists(marker));
    }
}

TEST_F(FailingDiskTest, AJournalThatCannotBeCutBackLetsNoFurtherPackageIn) {
    // The first package's journal entries cannot be written, nor cut off again: whatever
    // the journal's end holds now would run into the entries of the next package.
    const auto result = RunFailing(
        "write:ENOSPC:.curatrix-journal:0:1;ftruncate:EIO:.curatrix-journal", InstallAll());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(".curatrix-journal cannot be written: Input/output error"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(ListFiles(gallery_ / "Uninstall", "imsmanifest*.xml").empty());
}

// A record the catalogue retires goes only once it has been read and deleted: deleted unread,
// its files would stay in the gallery with nothing to name them; kept undeleted, it says the
// package is still there, which it is.
TEST_F(FailingDiskTest, ARetiredRecordThatCannotBeReadOrDeletedFailsTheRunAndKeepsItsFiles) {
    ASSERT_EQ(test::RunCuratrix(dir_.path(), InstallAll()).exit_code, 0);
    const fs::path catalogue = source_ / "gallery_categories.xml";
    std::string text = test::ReadFile(catalogue);
    text.replace(text.find("com.curatrix.demo.retired"), 25, "com.curatrix.demo.sci.planets");
    test::WriteFile(catalogue, text);
    const fs::path record = RecordPath("com.curatrix.demo.sci.planets", gallery_);
    ASSERT_TRUE(fs::exists(record));
    const std::string name = record.filename().string();

    struct Case {
        std::string rule;
        std::string line;
    };
    // The gallery's opening reads records through their folder's descriptor (openat), so an
    // open by path is the run's own reading of the record it drops.
    const Case cases[] = {
        {"open:EIO:" + name, "cannot be read: Input/output error"},
        {"unlinkat:EACCES:" + name, "cannot be deleted: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto result = RunFailing(c.rule, InstallAll());
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find("the record " + record.string() +
                                  ", which the catalogue retires, " + c.line),
                  std::string::npos)
            << result.err;
        EXPECT_TRUE(fs::exists(record));
        EXPECT_TRUE(fs::exists(gallery_ / "science" / "sun.svg"));
    }
}

}  // namespace
}  // namespace curatrix
