// What an administrator sees of the unattended modes: failure lines with their reasons, the
// summary, --list, --dry-run and --json, and one run at a time on a gallery.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "engine/installed_manifest.h"
#include "formats/zip_archive.h"
#include "platform/file_util.h"
#include "platform/gallery_lock.h"
#include "tests/support/demo_source_fixture.h"
#include "tests/support/manifest_test_util.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// The MATH category's identifier; the configuration, the expected dry-run text and the expected
// JSON all use this one constant, so they cannot disagree.
constexpr const char* kMath = "http://gallery.curatrix.invalid/categories/MATHEMATICS";

class AdminViewTest : public test::DemoSourceFixture {
  protected:
    // The fixture's own setup runs first, then configuration.xml is written into dir_. It maps the
    // short IDs ARTS, MATH and SCI, in order strings 1 to 3, to category identifiers. The SCI
    // identifier, with its %20 escapes, is the longest, and the --list test sizes its column
    // padding from it.
    void SetUp() override {
        DemoSourceFixture::SetUp();
        test::WriteFile(
            dir_ / "configuration.xml",
            "<Configuration><Gallery GUID=\"{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}\" "
            "DefaultSource=\"http://127.0.0.1:1/none\">"
            "<Category ShortID=\"ARTS\" OrderString=\"1\" "
            "GUID=\"http://gallery.curatrix.invalid/categories/ARTS\"/>"
            "<Category ShortID=\"MATH\" OrderString=\"2\" GUID=\"" +
                std::string(kMath) +
                "\"/>"
                "<Category ShortID=\"SCI\" OrderString=\"3\" "
                "GUID=\"http://gallery.curatrix.invalid/categories/SCIENCE%20AND%20TECHNOLOGY\"/>"
                "</Gallery></Configuration>");
    }

    // Installs every collection from the local source into gallery_. Flags in `extra` go after the
    // destination, so a test can add --json without repeating the rest.
    test::ProcessResult Install(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"/installall", "/source", source_.string(), "/destination",
                                         gallery_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }

    // Every folder and file below the test folder, with the bytes and the mode of each file.
    std::string Tree() const {
        std::set<std::string> lines;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
            // generic_string gives forward slashes, so the same tree prints the same way on every
            // platform.
            const std::string name = entry.path().lexically_relative(dir_.path()).generic_string();
            const auto mode = static_cast<unsigned>(entry.symlink_status().permissions());
            lines.insert(name + " " + std::to_string(mode) +
                         (entry.is_regular_file() ? " " + test::ReadFile(entry.path()) : "/"));
        }
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }

    // The gallery lies inside dir_, so Tree() covers it together with the mirror folder and the
    // configuration.
    fs::path gallery_ = dir_ / "gallery";
};

// ARTS is installed first, so the gallery holds both installed and missing collections when the
// dry runs plan against it.
TEST_F(AdminViewTest, ADryRunChangesNothingAndSaysWhatTheRunThenDoes) {
    ASSERT_EQ(Run({"/installsome", "/c", "ARTS", "/source", source_.string(), "/destination",
                   gallery_.string()})
                  .exit_code,
              0);
    const std::string before = Tree();
    const std::string web = server_.Url("/demo");
    // Each mode is tried once. The install and download modes are fed from the local folder or the
    // HTTP server. /uninstall takes no source. The mirror folder must never appear, and the final
    // Tree() comparison catches it if it does.
    const std::vector<std::vector<std::string>> dry_runs = {
        {"/installall", "/source", source_.string(), "/destination", gallery_.string()},
        {"/installsome", "/c", "SCI", "/source", web, "/destination", gallery_.string()},
        {"/uninstall"},
        {"/downloadall", "/source", web, "/destination", (dir_ / "mirror").string()},
        {"/downloadsome", "/c", "MATH", "/source", web, "/destination", (dir_ / "mirror").string()},
    };
    // `args` is a copy, so adding --dry-run and then --json leaves the list untouched. The second
    // run has both flags.
    for (auto args : dry_runs) {
        SCOPED_TRACE(args.front());
        args.push_back("--dry-run");
        auto result = Run(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NE(result.out.find("would "), std::string::npos) << result.out;
        args.push_back("--json");
        result = Run(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const Json document = Json::parse(result.out);
        EXPECT_TRUE(document["dryRun"].get<bool>());
        EXPECT_FALSE(document["changed"].get<bool>());
        EXPECT_EQ(Tree(), before);
    }

    // What the dry run announced is what the run does.
    auto plan = Run({"/installall", "/source", source_.string(), "/destination", gallery_.string(),
                     "--dry-run"});
    // ARTS is left out because it is already installed. The MATH packages appear in the order the
    // catalogue gives them.
    EXPECT_EQ(plan.out, "would install Mathematics (" + std::string(kMath) +
                            "): math-numbers.zip, math-geometry.zip\n"
                            "would install Science "
                            "(http://gallery.curatrix.invalid/categories/"
                            "SCIENCE%20AND%20TECHNOLOGY): sci-planets.zip\n");
    // The real run installs exactly the two collections the plan announced, in the same order.
    const auto run = Install({"--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Json summary = Json::parse(run.out);
    EXPECT_TRUE(summary["changed"].get<bool>());
    EXPECT_EQ(
        summary["installed"],
        Json::array(
            {kMath, "http://gallery.curatrix.invalid/categories/SCIENCE%20AND%20TECHNOLOGY"}));
    // Once the run has installed everything, a second plan is empty, and a real run reports
    // changed as false.
    plan = Run({"/installall", "/source", source_.string(), "/destination", gallery_.string(),
                "--dry-run"});
    EXPECT_EQ(plan.out, "Nothing would change.\n");
    EXPECT_FALSE(Json::parse(Install({"--json"}).out)["changed"].get<bool>());

    // A removal is announced by the packages' names, as the catalogue gives them.
    const auto removal = Run({"/uninstall", "--dry-run", "--json"});
    ASSERT_EQ(removal.exit_code, 0) << removal.err;
    // The three collections come back in configuration order, ARTS, MATH, SCI, with the package
    // file names taken from the catalogue.
    const Json removals = Json::parse(removal.out)["collections"];
    ASSERT_EQ(removals.size(), 3u);
    EXPECT_EQ(removals[0]["packages"], Json::array({"arts-shapes.zip"}));
    EXPECT_EQ(removals[1]["packages"], Json::array({"math-numbers.zip", "math-geometry.zip"}));
    EXPECT_EQ(removals[2]["packages"], Json::array({"sci-planets.zip"}));
    EXPECT_EQ(Run({"/uninstall", "--dry-run"}).out.find("imsmanifest"), std::string::npos);

    // A mode that has no dry run refuses it rather than doing the real thing.
    const auto refused = Run({"/register", "/destination", (dir_ / "other").string(), "--dry-run"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err, "GENERIC_ERROR: dry-run register\n");
    EXPECT_FALSE(fs::exists(dir_ / "other"));
}

TEST_F(AdminViewTest, ListShowsEveryCollectionInTheDocumentedShape) {
    ASSERT_EQ(Run({"/installsome", "/c", "MATH", "/source", source_.string(), "/destination",
                   gallery_.string()})
                  .exit_code,
              0);
    // A newer version on the source makes an update available.
    std::string catalogue = test::ReadFile(source_ / "gallery_categories.xml");
    // The size attribute right after the first `version="1.1"` is captured as math_size. Below it
    // is expected as both the size and the downloadBytes of MATH.
    const std::string math_version = "version=\"1.1\" size=\"";
    const std::size_t math_at = catalogue.find(math_version);
    const std::size_t size_at = math_at + math_version.size();
    const std::string math_size = catalogue.substr(size_at, catalogue.find('"', size_at) - size_at);
    // 13 is the length of `version="1.1"`. The first occurrence becomes 1.2. The replacement has
    // the same length, so the offsets found earlier stay valid. The next occurrence after
    // "math.geometry" is then bumped as well.
    catalogue.replace(math_at, 13, "version=\"1.2\"");
    catalogue.replace(catalogue.find("version=\"1.1\"", catalogue.find("math.geometry")), 13,
                      "version=\"1.2\"");
    test::WriteFile(source_ / "gallery_categories.xml", catalogue);

    const auto text =
        Run({"--list", "/source", source_.string(), "/destination", gallery_.string()});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    // Columns are as wide as their widest cell, the identifier column the widest of all.
    const std::string padding(
        std::string("SCIENCE%20AND%20TECHNOLOGY").size() - std::string("MATHEMATICS").size(), ' ');
    EXPECT_NE(text.out.find("MATH      " + std::string(kMath) + padding +
                            "  Mathematics      1.1        1.2        update available"),
              std::string::npos)
        << text.out;
    // Both sizes, each with its unit, under headings that say which is which.
    EXPECT_NE(text.out.find("State             Download size  Installed size\n"), std::string::npos)
        << text.out;
    // "Download size" is 13 characters plus a two-space gap. So "2.3 KB", 6 characters, is
    // followed by 9 spaces before the installed size, which stays in bytes.
    EXPECT_NE(text.out.find("update available  2.3 KB         315 bytes\n"), std::string::npos)
        << text.out;

    const auto json =
        Run({"--list", "--json", "/source", source_.string(), "/destination", gallery_.string()});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const Json document = Json::parse(json.out);
    EXPECT_EQ(document["mode"], "list");
    EXPECT_EQ(document["gallery"], gallery_.string());
    // Entries follow the configuration order, so index 0 is ARTS and index 1 is MATH.
    ASSERT_EQ(document["collections"].size(), 3u);
    const char* keys[] = {"shortId",          "identifier", "title",   "installedVersion",
                          "availableVersion", "state",      "size",    "downloadBytes",
                          "installedBytes",   "action",     "packages"};
    for (const Json& collection : document["collections"]) {
        for (const char* key : keys) {
            EXPECT_TRUE(collection.contains(key)) << key;
        }
    }
    const Json& math = document["collections"][1];
    EXPECT_EQ(math["shortId"], "MATH");
    EXPECT_EQ(math["installedVersion"], "1.1");
    EXPECT_EQ(math["availableVersion"], "1.2");
    EXPECT_EQ(math["state"], "update available");
    // size and downloadBytes both equal the attribute captured from the catalogue. installedBytes
    // matches the 315 bytes of the text view.
    EXPECT_EQ(math["size"], std::stoul(math_size));
    EXPECT_EQ(math["downloadBytes"], std::stoul(math_size));
    EXPECT_EQ(math["installedBytes"], 315u);
    EXPECT_EQ(document["collections"][0]["state"], "not installed");
}

TEST_F(AdminViewTest, EveryFailureNamesCollectionPackageStepAndCause) {
    // One broken package per collection, each broken another way.
    const fs::path work = dir_ / "work";
    // Writes a package folder whose manifest carries `id` and archives it into the source as
    // name.zip. An empty `id` gives a manifest without an identifier.
    auto package = [&](const std::string& name, const std::string& id) {
        const fs::path folder = test::WritePackage(
            work / name,
            {id,
             "1.0",
             {{"org", "Org", {{id + ".item", "Item", {{id + ":f", name + "/f.svg", "x"}}, {}}}}}});
        ASSERT_TRUE(CreateArchiveFromFolder(source_ / (name + ".zip"), folder));
    };
    package("impostor", "somebody.else");
    package("anonymous", "");
    // slip.zip is an archive from test data that holds ../evil.txt. missing.zip is never created,
    // so fetching it over HTTP returns 404.
    fs::copy_file(test::TestDataDir() / "archives" / "path_traversal.zip", source_ / "slip.zip");
    std::string files;
    const struct {
        const char* name;
        const char* id;
    } entries[] = {{"missing", "p.missing"},
                   {"impostor", "p.impostor"},
                   {"anonymous", "p.anonymous"},
                   {"slip", "p.slip"}};
    std::string categories;
    int n = 0;
    for (const auto& entry : entries) {
        // 10 + n gives 0010 to 0013, so each category gets a distinct identifier of the same
        // length. The catalogue names each package p.<name>, which the impostor and anonymous
        // manifests contradict.
        categories += "<category id=\"{A1B2C3D4-00" + std::to_string(10 + n++) +
                      "-4000-8000-000000000001}\" version=\"1.0\"><title><string language=\"en\">" +
                      entry.name + "</string></title><files><file id=\"" + entry.id +
                      "\" version=\"1.0\">" + entry.name + ".zip</file></files></category>";
    }
    test::WriteFile(source_ / "gallery_categories.xml",
                    "<gallery><categories>" + categories + "</categories></gallery>");

    // Running from the server rather than the folder is what turns the absent file into an HTTP
    // 404 line.
    const auto result =
        Run({"/installall", "/source", server_.Url("/demo"), "/destination", gallery_.string()});
    EXPECT_EQ(result.exit_code, 1);
    const std::string missing =
        "missing: missing.zip: fetching: " + server_.Url("/demo/missing.zip") +
        " cannot be downloaded: HTTP 404 Not Found";
    for (const char* line :
         {missing.c_str(),
          "impostor: impostor.zip: checking names: the catalogue names package p.impostor but its "
          "manifest says somebody.else",
          "anonymous: anonymous.zip: checking names: the package manifest has no identifier",
          "slip: slip.zip: opening the archive: the package is refused: entry ../evil.txt is "
          "outside the gallery"}) {
        // Each expected line starts right after a newline, in the form collection: file: step:
        // cause.
        EXPECT_NE(result.err.find(std::string("\n") + line), std::string::npos) << line << "\n"
                                                                                << result.err;
    }
    EXPECT_NE(result.err.find("Collections: 0 installed, 0 updated, 0 removed, 4 failed"),
              std::string::npos);

    // A catalogue that does not read names its line.
    test::WriteFile(source_ / "gallery_categories.xml", "<gallery>\n<categories>\n<category>\n");
    const auto malformed =
        Run({"/installall", "/source", source_.string(), "/destination", gallery_.string()});
    EXPECT_EQ(malformed.exit_code, 1);
    EXPECT_NE(malformed.err.find("reading the catalogue: the catalogue from " + source_.string() +
                                 " cannot be read: "),
              std::string::npos)
        << malformed.err;
    EXPECT_NE(malformed.err.find("Line number="), std::string::npos) << malformed.err;
}

TEST_F(AdminViewTest, ADiskThatFillsUpIsNamed) {
    // A 64 KiB tmpfs is mounted over the gallery folder. Mounting needs root, so without it the
    // test is skipped.
    const test::ScopedTmpfs small(gallery_, "size=64k");
    if (!small.mounted()) {
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    }
    // 256 << 10 is 262144 bytes, four times the tmpfs, so copying arts/big.bin must fail with
    // ENOSPC. The archive replaces the demo's arts-shapes.zip under the same identifier.
    const fs::path folder = test::WritePackage(
        dir_ / "big",
        {"com.curatrix.demo.arts.shapes",
         "1.0",
         {{"org",
           "Org",
           {{"i", "Item", {{"r", "arts/big.bin", test::PatternBytes(256 << 10)}}, {}}}}}});
    ASSERT_TRUE(CreateArchiveFromFolder(source_ / "arts-shapes.zip", folder));
    DropChecksums();
    const auto result = Run({"/installsome", "/c", "ARTS", "/source", source_.string(),
                             "/destination", gallery_.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Arts and Crafts: arts-shapes.zip: copying files: arts/big.bin "
                              "cannot be written: No space left on device"),
              std::string::npos)
        << result.err;
}

TEST_F(AdminViewTest, OneRunAtATimeOnAGallery) {
    GalleryLock other_run;
    // A zero timeout takes the lock at once. The lock file lives at gallery_/Uninstall/kFileName,
    // which the check after release relies on.
    ASSERT_EQ(other_run.Acquire(gallery_, "Uninstall", std::chrono::milliseconds(0)), S_OK);
    auto result = Install();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("The gallery is in use by another run: " + gallery_.string()),
              std::string::npos)
        << result.err;
    // The refused run must not have started installing, so no gallery manifest exists yet.
    EXPECT_FALSE(fs::exists(gallery_ / "imsmanifest.xml"));
    EXPECT_EQ(other_run.ReleaseAndDelete(), S_OK);

    result = Install();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // A successful run removes its lock file when it ends.
    EXPECT_FALSE(fs::exists(gallery_ / "Uninstall" / GalleryLock::kFileName));
}

TEST_F(AdminViewTest, UninstallWithoutTheCatalogueCopyRemovesWhatTheRecordsSay) {
    ASSERT_EQ(Install().exit_code, 0);
    // notes.txt is the administrator's own file. The uninstall must leave it, because no record
    // names it.
    test::WriteFile(gallery_ / "notes.txt", "mine");
    // Deleting the catalogue copy makes the uninstall rely on the installed records alone.
    fs::remove(gallery_ / "Uninstall" / "gallery_categories.xml");
    const auto result = Run({"/uninstall"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(test::SnapshotFiles(gallery_), "notes.txt=mine\n");
    // Without the catalogue a package is known by the identifier its record holds.
    EXPECT_NE(result.err.find("Uninstalling... Installed content: com.curatrix.demo.arts.shapes"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("imsmanifest"), std::string::npos) << result.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(gallery_)) {
        left.push_back(entry.path().filename().string());
    }
    // The Uninstall folder is gone as well, so notes.txt is the only entry left in the gallery.
    EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
}

}  // namespace
}  // namespace curatrix
