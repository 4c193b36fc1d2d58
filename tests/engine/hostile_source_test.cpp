// The runner against sources, galleries and download folders that try to make it write where
// it must not, replace good data with bad, or keep what it should remove.
#include <gtest/gtest.h>

#include "engine/gallery_installation.h"
#include "engine/installed_manifest.h"
#include "engine/installed_package.h"
#include "formats/zip_archive.h"
#include "platform/contained_path.h"
#include "platform/file_util.h"
#include "tests/support/http_test_server.h"
#include "tests/support/manifest_test_util.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Identifier of the single category that Catalogue writes; RunAction, Collection and Reason all
// look the collection up by it, so every test acts on this one collection.
constexpr const char* kCollection = "{0D1C2B3A-0001-4000-8000-00000000000A}";

// Builds a package with one organization holding one item, one resource per file. Each resource's
// identifier is the package id, a colon and the path, and its content is "id version path". For
// example, Package("arts", "1.0", {"arts/a.svg"}) installs a file reading "arts 1.0 arts/a.svg",
// so a test can tell which version wrote a file.
test::PackageSpec Package(const std::string& id, const std::string& version,
                          const std::vector<std::string>& files) {
    test::ItemSpec item{id + ".item", "Item", {}, {}};
    for (const std::string& file : files) {
        item.resources.push_back({id + ":" + file, file, id + " " + version + " " + file});
    }
    return {id, version, {{"org", "Organization", {item}}}};
}

struct CatalogueFile {
    std::string id;
    std::string version;
    std::string name;
};

// Writes a catalogue with one category under kCollection, version 1.0 and an English title,
// listing the files in the given order. An empty list still gives the category, with an empty
// <files> element.
std::string Catalogue(const std::vector<CatalogueFile>& files) {
    std::string text = std::string("<gallery><categories><category id=\"") + kCollection +
                       "\" version=\"1.0\"><title><string language=\"en\">Arts</string></title>"
                       "<files>";
    for (const CatalogueFile& file : files) {
        text += "<file id=\"" + file.id + "\" version=\"" + file.version + "\">" + file.name +
                "</file>";
    }
    return text + "</files></category></categories></gallery>";
}

class HostileSourceTest : public ::testing::Test {
  protected:
    // Only the engine's temporary folder and the source folder are made here; each test creates
    // the gallery and outside folders itself, or puts links in their place.
    void SetUp() override {
        fs::create_directories(dir_ / "tmp");
        fs::create_directories(source_);
    }

    // Writes the package as a zip archive into the source folder.
    void AddPackage(const std::string& name, const test::PackageSpec& spec) {
        // The package is written as a folder under dir_/packages and then zipped into the source,
        // so a test can still read the folder's own files afterwards, as the doubled-manifest case
        // does.
        const fs::path folder = test::WritePackage(dir_ / "packages" / name, spec);
        ASSERT_TRUE(CreateArchiveFromFolder(source_ / name, folder));
    }
    void WriteCatalogue(const std::vector<CatalogueFile>& files) {
        // Overwrites the whole catalogue, so each call replaces any earlier list of files.
        test::WriteFile(source_ / "gallery_categories.xml", Catalogue(files));
    }

    // A fresh engine for each run, so nothing carries from one run to the next except what is on
    // disk.
    std::unique_ptr<CGalleryInstallation> Engine() {
        std::unique_ptr<CGalleryInstallation> engine;
        EXPECT_EQ(CGalleryInstallation::Create(engine), S_OK);
        return engine;
    }

    // Opens the gallery against the source and carries out one action on the collection;
    // returns the engine for its results.
    std::unique_ptr<CGalleryInstallation> RunAction(CollectionAction action,
                                                    const std::string& source = {}) {
        // An empty source means the fixture's own source folder; the HTTP tests pass a server URL
        // instead. If the collection is not found, no action is set and the run still goes ahead.
        auto engine = Engine();
        EXPECT_EQ(engine->Open(gallery_, source.empty() ? source_.string() : source, true), S_OK)
            << engine->openFailure().text;
        if (CGalleryCollection* collection = engine->FindCollection(kCollection)) {
            collection->SetAction(action);
        }
        IgnoreResult(engine->Run());  // the test looks at what the run left
        return engine;
    }
    // Dereferences the lookup directly, so it is only called where the open has found the
    // collection.
    static const CGalleryCollection& Collection(const CGalleryInstallation& engine) {
        return *engine.FindCollection(kCollection);
    }
    // Joins the failure text and its arguments with " | ", so a test can look for an argument pair
    // such as "math | science" in a single search.
    static std::string Reason(const CGalleryInstallation& engine) {
        const FailureDetail& why = Collection(engine).lastFailure();
        std::string text = why.text;
        for (const std::string& arg : why.args) {
            text += " | " + arg;
        }
        return text;
    }

    // Declared first because the members below are built from it, and members are initialised in
    // declaration order.
    TempDir dir_;
    // Points the engine's temporary files into dir_/tmp for the fixture's lifetime, so they stay
    // inside the test folder.
    test::ScopedEnv temp_{"CURATRIX_TEMP_DIR", (dir_ / "tmp").string()};
    fs::path source_ = dir_ / "source";
    fs::path gallery_ = dir_ / "gallery";
    fs::path outside_ = dir_ / "outside";
};

TEST_F(HostileSourceTest, NothingIsWrittenOrDeletedThroughALinkInsideTheGallery) {
    AddPackage("arts.zip", Package("arts", "1.0", {"arts/circle.svg", "arts/deep/square.svg"}));
    WriteCatalogue({{"arts", "1.0", "arts.zip"}});
    test::WriteFile(outside_ / "circle.svg", "not yours");
    test::WriteFile(outside_ / "deep" / "square.svg", "not yours either");
    const std::string outside_before = test::SnapshotFiles(outside_);

    // A content folder that is a link: the package fails, nothing lands outside.
    fs::create_directories(gallery_);
    // The package's content folder is a link to a folder outside the gallery that already holds
    // files of the same names.
    fs::create_directory_symlink(outside_, gallery_ / "arts");
    {
        auto engine = RunAction(CollectionAction::Install);
        // The refusal names the first file that would go through the link, and no record is
        // written for the package.
        EXPECT_EQ(Collection(*engine).result(), kPathThroughLink);
        EXPECT_NE(Reason(*engine).find("arts/circle.svg"), std::string::npos) << Reason(*engine);
        EXPECT_FALSE(fs::exists(RecordPath("arts", gallery_)));
    }
    EXPECT_EQ(test::SnapshotFiles(outside_), outside_before);

    // Installed for real, then the folder is swapped for a link: uninstall leaves it alone.
    fs::remove(gallery_ / "arts");
    // With the link removed, a real install succeeds. Its folder is then moved aside and replaced
    // by the link before the remove.
    ASSERT_EQ(Collection(*RunAction(CollectionAction::Install)).result(), S_OK);
    fs::rename(gallery_ / "arts", dir_ / "real-arts");
    fs::create_directory_symlink(outside_, gallery_ / "arts");
    EXPECT_EQ(Collection(*RunAction(CollectionAction::Remove)).result(), kPathThroughLink);
    EXPECT_EQ(test::SnapshotFiles(outside_), outside_before);

    // The record folder as a link: no record is written through it.
    fs::remove(gallery_ / "arts");
    fs::remove_all(gallery_ / "Uninstall");
    // The record folder becomes a link. The open fails while writing its catalogue copy, before
    // any package work, and nothing appears outside.
    fs::create_directory_symlink(outside_, gallery_ / "Uninstall");
    {
        auto engine = Engine();
        EXPECT_LT(engine->Open(gallery_, source_.string(), true), 0);
        EXPECT_NE(engine->openFailure().text.find("catalogue copy"), std::string::npos);
    }
    EXPECT_EQ(test::SnapshotFiles(outside_), outside_before);
}

TEST_F(HostileSourceTest, TheGalleryFolderItselfMayBeALink) {
    AddPackage("arts.zip", Package("arts", "1.0", {"arts/circle.svg"}));
    WriteCatalogue({{"arts", "1.0", "arts.zip"}});
    fs::create_directories(outside_);
    // Only links inside the gallery are refused: a gallery root that is itself a link is followed
    // for both install and remove.
    fs::create_directory_symlink(outside_, gallery_);
    EXPECT_EQ(Collection(*RunAction(CollectionAction::Install)).result(), S_OK);
    EXPECT_EQ(test::ReadFile(outside_ / "arts" / "circle.svg"), "arts 1.0 arts/circle.svg");
    EXPECT_EQ(Collection(*RunAction(CollectionAction::Remove)).result(), S_OK);
    EXPECT_FALSE(fs::exists(outside_ / "arts" / "circle.svg"));
}

TEST_F(HostileSourceTest, ACatalogueThatDoesNotReadKeepsTheLocalCopy) {
    AddPackage("arts.zip", Package("arts", "1.0", {"arts/circle.svg"}));
    WriteCatalogue({{"arts", "1.0", "arts.zip"}});
    const std::string good = test::ReadFile(source_ / "gallery_categories.xml");
    std::string answer;
    test::HttpTestServer server;
    // The server answers whatever answer holds at request time, so the loop below can change the
    // reply between opens.
    server.server().Get("/src/gallery_categories.xml",
                        [&](const httplib::Request&, httplib::Response& response) {
                            response.set_content(answer, "text/html");
                        });
    test::NoProxyEnvironment no_proxy;
    server.server().set_keep_alive_timeout(1);
    server.Start();
    // The first install uses the local source and leaves the good catalogue copy in the record
    // folder; the server is not asked yet.
    ASSERT_EQ(Collection(*RunAction(CollectionAction::Install)).result(), S_OK);
    const fs::path copy = gallery_ / "Uninstall" / "gallery_categories.xml";
    ASSERT_EQ(test::ReadFile(copy), good);

    // Replies that must each fail the open: an HTML page, an empty body, a category without an id,
    // a negative size, and one package listed by two categories.
    for (const std::string& bad :
         {std::string("<html><body>Service unavailable</body></html>"), std::string(),
          std::string("<gallery><categories><category version=\"1.0\"><files/></category>"
                      "</categories></gallery>"),
          // A size that would wrap, and a package taken over by a second collection.
          std::string("<gallery><categories><category id=\"arts\" version=\"1.0\" "
                      "size=\"-5\"><title/><files/></category></categories></gallery>"),
          std::string("<gallery><categories><category id=\"arts\" version=\"1.0\"><title/>"
                      "<files><file id=\"arts\" version=\"1.0\">arts.zip</file></files>"
                      "</category><category id=\"other\" version=\"1.0\"><title/><files>"
                      "<file id=\"arts\" version=\"9.0\">other.zip</file></files></category>"
                      "</categories></gallery>")}) {
        SCOPED_TRACE(bad);
        answer = bad;
        auto engine = Engine();
        // Each failed open reports a reason, and the saved copy keeps the good catalogue byte for
        // byte.
        EXPECT_LT(engine->Open(gallery_, server.Url("/src"), true), 0);
        EXPECT_FALSE(engine->openFailure().empty());
        EXPECT_EQ(test::ReadFile(copy), good);
    }
    // And an uninstall still knows what is installed.
    EXPECT_EQ(Collection(*RunAction(CollectionAction::Remove)).result(), S_OK);
    EXPECT_FALSE(fs::exists(gallery_ / "arts" / "circle.svg"));
}

TEST_F(HostileSourceTest, ACatalogueCopyThatCannotBeWrittenFailsTheOpen) {
    // A 64k tmpfs over the gallery, so the disk can be filled without touching the host.
    const test::ScopedTmpfs full_disk(gallery_, "size=64k");
    if (!full_disk.mounted()) {
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    }
    AddPackage("arts.zip", Package("arts", "1.0", {"arts/circle.svg"}));
    WriteCatalogue({{"arts", "1.0", "arts.zip"}});
    ASSERT_EQ(Collection(*RunAction(CollectionAction::Install)).result(), S_OK);

    // The source offers an update, but the disk is full: the open fails with the reason
    // instead of comparing against the stale copy.
    AddPackage("arts2.zip", Package("arts", "2.0", {"arts/circle.svg"}));
    std::string catalogue = Catalogue({{"arts", "2.0", "arts2.zip"}});
    // Trailing spaces after the closing tag keep the XML the same but make the file larger than
    // the space the filler leaves.
    catalogue += std::string(2000, ' ');  // larger than what is left
    test::WriteFile(source_ / "gallery_categories.xml", catalogue);
    {
        std::FILE* filler = std::fopen((gallery_ / "filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        const std::string block(4096, 'x');
        // Writes 4096-byte blocks until the first short write or failed flush, which on the small
        // tmpfs means the disk is full.
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    auto engine = Engine();
    // The open returns the errno-based code rather than going on with the stale copy, and the
    // failure's last argument is the system's text for ENOSPC.
    EXPECT_EQ(engine->Open(gallery_, source_.string(), true), HResultFromErrno(ENOSPC));
    EXPECT_NE(engine->openFailure().text.find("catalogue copy"), std::string::npos);
    EXPECT_EQ(engine->openFailure().args.back(), "No space left on device");
}

TEST_F(HostileSourceTest, ADownloadThatIsNoPackageNeverReplacesTheMirrorsCopy) {
    AddPackage("arts.zip", Package("arts", "1.0", {"arts/circle.svg"}));
    WriteCatalogue({{"arts", "1.0", "arts.zip"}});
    const std::string package = test::ReadFile(source_ / "arts.zip");
    const std::string good_catalogue = test::ReadFile(source_ / "gallery_categories.xml");
    std::string catalogue = good_catalogue;
    // The handlers below read status and body at request time, so each loop case changes what the
    // package download returns.
    int status = 200;
    std::string body;
    test::HttpTestServer server;
    server.server().Get("/src/gallery_categories.xml",
                        [&](const httplib::Request&, httplib::Response& response) {
                            response.set_content(catalogue, "text/xml");
                        });
    server.server().Get("/src/arts.zip", [&](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, "application/zip");
    });
    test::NoProxyEnvironment no_proxy;
    server.server().set_keep_alive_timeout(1);
    server.Start();
    const fs::path mirror = dir_ / "mirror";
    fs::create_directories(mirror);
    // The mirror folder serves as both the gallery and the download folder, so each call fetches
    // the catalogue and the archive into the folder whose copies must survive.
    auto download = [&] {
        auto engine = Engine();
        engine->SetDownloadFolder(mirror);
        EXPECT_EQ(engine->Open(mirror, server.Url("/src"), true), S_OK);
        engine->FindCollection(kCollection)->SetAction(CollectionAction::Install);
        IgnoreResult(engine->Run());  // the test looks at what the run left
        return engine;
    };
    body = package;
    // A good download first stores the real archive, which each bad case must then leave
    // untouched.
    ASSERT_EQ(Collection(*download()).result(), S_OK);
    ASSERT_EQ(test::ReadFile(mirror / "arts.zip"), package);

    struct Case {
        int status;
        std::string body;
    };
    // Four bad replies: an empty 200, a 204, an HTML page, and the first half of the real archive.
    for (const Case& bad : {Case{200, ""}, Case{204, ""}, Case{200, "<html>Moved</html>"},
                            Case{200, package.substr(0, package.size() / 2)}}) {
        // Only the status and the body size go into the trace, since the body may be binary.
        SCOPED_TRACE(std::to_string(bad.status) + " " + std::to_string(bad.body.size()));
        status = bad.status;
        body = bad.body;
        auto engine = download();
        EXPECT_LT(Collection(*engine).result(), 0);
        EXPECT_EQ(test::ReadFile(mirror / "arts.zip"), package);
    }
    // A catalogue that does not read leaves the mirror's as it was.
    catalogue = "<html>Maintenance</html>";
    {
        auto engine = Engine();
        engine->SetDownloadFolder(mirror);
        EXPECT_LT(engine->Open(mirror, server.Url("/src"), true), 0);
    }
    EXPECT_EQ(test::ReadFile(mirror / "gallery_categories.xml"), good_catalogue);
    // Nothing of the refused downloads stays behind.
    std::vector<std::string> names;
    // The final listing shows that no partial or temporary file from the refused downloads is left
    // in the mirror.
    for (const auto& entry : fs::directory_iterator(mirror)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"arts.zip", "gallery_categories.xml"}));
}

TEST_F(HostileSourceTest, AnUpdateTakesAlongTheFilesOnlyTheOldVersionListed) {
    AddPackage("arts.zip", Package("arts", "1.0", {"arts/a.svg", "arts/old.svg", "shared.svg"}));
    AddPackage("other.zip", Package("other", "1.0", {"other/o.svg", "shared.svg"}));
    WriteCatalogue({{"arts", "1.0", "arts.zip"}, {"other", "1.0", "other.zip"}});
    ASSERT_EQ(Collection(*RunAction(CollectionAction::Install)).result(), S_OK);
    // A file the user adds inside a content folder that no package lists.
    test::WriteFile(gallery_ / "arts" / "teachers-notes.txt", "kept");

    AddPackage("arts2.zip", Package("arts", "2.0", {"arts/a.svg", "arts/new.svg"}));
    WriteCatalogue({{"arts", "2.0", "arts2.zip"}, {"other", "1.0", "other.zip"}});
    // An update that replaces a package reports kPackageReplaced rather than S_OK. Files only the
    // old version listed go; the shared file stays because the other package still lists it.
    ASSERT_EQ(Collection(*RunAction(CollectionAction::Update)).result(), kPackageReplaced);
    EXPECT_EQ(test::ReadFile(gallery_ / "arts" / "a.svg"), "arts 2.0 arts/a.svg");
    EXPECT_TRUE(fs::exists(gallery_ / "arts" / "new.svg"));
    EXPECT_FALSE(fs::exists(gallery_ / "arts" / "old.svg"));
    EXPECT_TRUE(fs::exists(gallery_ / "shared.svg"));  // the other package still uses it
    EXPECT_TRUE(fs::exists(gallery_ / "arts" / "teachers-notes.txt"));

    // Nothing of either version survives an uninstall.
    ASSERT_EQ(Collection(*RunAction(CollectionAction::Remove)).result(), S_OK);
    // The remove acts on the whole collection, so both packages go. The shared file goes once no
    // installed package lists it, and only the user's note is left in arts.
    EXPECT_EQ(test::SnapshotFiles(gallery_ / "arts"), "teachers-notes.txt=kept\n");
    EXPECT_FALSE(fs::exists(gallery_ / "shared.svg"));
}

TEST_F(HostileSourceTest, APackageMustBeTheOneTheCatalogueNames) {
    AddPackage("arts.zip", Package("arts", "1.0", {"arts/a.svg"}));
    WriteCatalogue({{"arts", "1.0", "arts.zip"}});
    ASSERT_EQ(Collection(*RunAction(CollectionAction::Install)).result(), S_OK);
    const std::string arts_before = test::SnapshotFiles(gallery_ / "arts");

    // Claims to be another package, once an unknown one and once the installed one.
    AddPackage("math.zip", Package("science", "1.0", {"science/x.svg"}));
    // Listed under the catalogue id "theatre", this archive claims the id of the installed arts
    // package, at a higher version.
    AddPackage("impostor.zip", Package("arts", "9.0", {"arts/a.svg"}));
    // Two manifests: which one a reader takes would decide what is installed.
    const fs::path doubled =
        test::WritePackage(dir_ / "packages" / "doubled", Package("geo", "1.0", {"geo/g.svg"}));
    ASSERT_TRUE(CreateArchiveFromFolder(source_ / "doubled.zip", doubled));
    test::WriteFile(dir_ / "second.xml", test::ReadFile(doubled / "imsmanifest.xml"));
    // Adds a second entry that spells the manifest's path with a "./" prefix, so the archive holds
    // two entries for the same manifest.
    ASSERT_TRUE(
        AddFileToArchive(source_ / "doubled.zip", dir_ / "second.xml", "./imsmanifest.xml"));

    struct Case {
        std::string catalogue_id;
        std::string file;
        HResult code;
        std::string reason;
    };
    // The expected reason holds the catalogue id before the package id, as Reason joins them, or
    // says that the manifest appears more than once.
    for (const Case& bad :
         {Case{"math", "math.zip", kPackageIdentifierMismatch, "math | science"},
          Case{"theatre", "impostor.zip", kPackageIdentifierMismatch, "theatre | arts"},
          Case{"geo", "doubled.zip", kDuplicateManifestEntry, "more than one"}}) {
        SCOPED_TRACE(bad.file);
        // Each round the catalogue names only the bad package, yet the installed arts files must
        // stay as they were.
        WriteCatalogue({{bad.catalogue_id, "1.0", bad.file}});
        auto engine = RunAction(CollectionAction::Install);
        EXPECT_EQ(Collection(*engine).result(), bad.code);
        EXPECT_NE(Reason(*engine).find(bad.reason), std::string::npos) << Reason(*engine);
        // No record is written under the catalogue's id, and neither claimed package's content
        // folder is created.
        EXPECT_FALSE(fs::exists(RecordPath(bad.catalogue_id, gallery_)));
    }
    EXPECT_FALSE(fs::exists(gallery_ / "science"));
    EXPECT_FALSE(fs::exists(gallery_ / "geo"));
    EXPECT_EQ(test::SnapshotFiles(gallery_ / "arts"), arts_before);
}

}  // namespace
}  // namespace curatrix
