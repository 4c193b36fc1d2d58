// The curatrix program end to end in its unattended modes, against the demo content served
// from a folder and from a web server on 127.0.0.1, with settings and folders redirected.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <nlohmann/json.hpp>
#include <regex>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "engine/installed_manifest.h"
#include "formats/manifest_reader.h"
#include "platform/ed25519.h"
#include "platform/file_util.h"
#include "platform/settings_store.h"
#include "platform/sha256.h"
#include "tests/support/demo_source_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/versioned_catalogue.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

constexpr const char* kArts = "http://gallery.curatrix.invalid/categories/ARTS";
constexpr const char* kMath = "http://gallery.curatrix.invalid/categories/MATHEMATICS";
constexpr const char* kScience =
    "http://gallery.curatrix.invalid/categories/SCIENCE%20AND%20TECHNOLOGY";
constexpr const char* kGalleryGuid = "{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}";

class UnattendedTest : public test::DemoSourceFixture {
  protected:
    void SetUp() override {
        DemoSourceFixture::SetUp();
        WriteConfiguration(server_.Url("/demo"));
    }

    void WriteConfiguration(const std::string& default_source, const std::string& extra = "") {
        test::WriteFile(dir_ / "configuration.xml",
                        std::string("<Configuration><Gallery GUID=\"") + kGalleryGuid +
                            "\" DefaultSource=\"" + default_source + "\">" +
                            "<Category ShortID=\"ARTS\" OrderString=\"1\" GUID=\"" + kArts +
                            "\"/>" + "<Category ShortID=\"MATH\" OrderString=\"2\" GUID=\"" +
                            kMath + "\"/>" + "<Category ShortID=\"SCI\" OrderString=\"3\" GUID=\"" +
                            kScience + "\"/>" + extra + "</Gallery></Configuration>");
    }

    // The content files the gallery manifest lists; every one must exist.
    std::set<std::string> ListedFiles(const fs::path& gallery) const {
        ManifestDocument document;
        EXPECT_EQ(OpenManifest(gallery / "imsmanifest.xml", document, nullptr), S_OK);
        std::set<std::string> files;
        std::vector<ManifestItem*> pending;
        for (ManifestOrganization* organization : document.organizations) {
            for (ManifestItem* item : organization->items)
                pending.push_back(item);
        }
        while (!pending.empty()) {
            ManifestItem* item = pending.back();
            pending.pop_back();
            for (ManifestItem* child : item->children)
                pending.push_back(child);
            for (ManifestResource* resource : item->resources) {
                files.insert(resource->href);
                EXPECT_TRUE(fs::exists(gallery / resource->href)) << resource->href;
            }
        }
        return files;
    }

    std::size_t RecordCount(const fs::path& gallery) const {
        return ListFiles(gallery / "Uninstall", "imsmanifest*.xml").size();
    }

    std::optional<std::string> RegisteredManifest() const {
        const SettingsStore store(dir_ / "settings.ini", dir_ / "settings.ini");
        return store.GetString(
            Hive::CurrentUser,
            std::string("Software\\Orvan Technologies Inc.\\Gallery\\TeamContent\\") + kGalleryGuid,
            "ImsManifestXml");
    }

    // The program under extra environment variables (a fault rule, for one).
    test::ProcessResult RunWith(std::vector<std::string> args,
                                const std::map<std::string, std::string>& extra) const {
        auto env = test::CuratrixEnvironment(dir_.path());
        for (const auto& [name, value] : extra) {
            env[name] = value;
        }
        return test::RunProgram(test::CuratrixCommand(dir_.path(), std::move(args)), env);
    }

    // A fresh install of the demo into `gallery`, then /uninstall with the fault rule `rule`,
    // whose injected failures go to `log` (emptied first).
    test::ProcessResult UninstallWithFault(const fs::path& gallery, const std::string& rule,
                                           const fs::path& log) const {
        fs::remove_all(gallery);
        EXPECT_EQ(
            Run({"/installall", "/source", source_.string(), "/destination", gallery.string()})
                .exit_code,
            0);
        fs::remove(log);
        auto env = test::FaultEnvironment(rule);
        env["CURATRIX_FAULT_LOG"] = log.string();
        return RunWith({"/uninstall"}, env);
    }

    // The program as an unprivileged user who owns everything of the test, so that only the
    // permissions a test takes away stop it. Needs root.
    test::ProcessResult RunAsNobody(std::vector<std::string> args) const {
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
            EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
        }
        EXPECT_EQ(::lchown(dir_.path().c_str(), kNobody, kNobody), 0);
        std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};
        for (std::string& arg : test::CuratrixCommand(dir_.path(), std::move(args))) {
            command.push_back(std::move(arg));
        }
        return test::RunProgram(command, test::CuratrixEnvironment(dir_.path()));
    }
    static constexpr uid_t kNobody = 65534;

    // Nothing of a run may stay in the temporary folder but the single-instance lock file.
    void ExpectTemporaryFolderEmpty() const {
        for (const auto& entry : fs::directory_iterator(dir_ / "tmp")) {
            EXPECT_EQ(entry.path().extension(), ".lock") << entry.path();
        }
    }
};

const std::set<std::string> kAllFiles = {
    "arts/circle.svg",    "arts/square.svg",   "arts/colour-mixing.txt",
    "math/ten-frame.svg", "math/counting.txt", "math/triangle.svg",
    "science/sun.svg",    "science/earth.svg", "science/solar-system.txt"};

TEST_F(UnattendedTest, InstallAllFromAFolderThenUninstall) {
    const fs::path gallery = dir_ / "gallery";
    auto result =
        Run({"/installall", "/source", source_.string(), "/destination", gallery.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ListedFiles(gallery), kAllFiles);
    EXPECT_EQ(RecordCount(gallery), 4u);
    EXPECT_EQ(RegisteredManifest(), (gallery / "imsmanifest.xml").string());
    EXPECT_FALSE(fs::exists(gallery / ".curatrix-run-unfinished"));
    // A folder source is used in place: its packages stay.
    EXPECT_TRUE(fs::exists(source_ / "arts-shapes.zip"));
    // The German string pack reached the arts record.
    const auto arts_record = RecordPath("com.curatrix.demo.arts.shapes", gallery);
    EXPECT_NE(test::ReadFile(arts_record).find("Kunst"), std::string::npos);
    ExpectTemporaryFolderEmpty();

    // A second run finds nothing to do and changes nothing.
    result = Run({"/installall", "/source", source_.string(), "/destination", gallery.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(RecordCount(gallery), 4u);

    test::WriteFile(gallery / "notes-of-the-teacher.txt", "mine");
    test::WriteFile(gallery / "science" / "notes" / "planets.txt", "mine too");
    result = Run({"/uninstall"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(RecordCount(gallery), 0u);
    EXPECT_FALSE(fs::exists(gallery / "imsmanifest.xml"));
    EXPECT_FALSE(fs::exists(gallery / "Uninstall"));
    for (const auto& file : kAllFiles) {
        EXPECT_FALSE(fs::exists(gallery / file)) << file;
    }
    // The folders the removal emptied go; a folder with anything else in it stays.
    EXPECT_FALSE(fs::exists(gallery / "arts"));
    EXPECT_FALSE(fs::exists(gallery / "math"));
    EXPECT_TRUE(fs::exists(gallery / "science" / "notes" / "planets.txt"));
    EXPECT_TRUE(fs::exists(gallery / "notes-of-the-teacher.txt"));
    // Progress names each package, never the record it was known by.
    for (const char* line : {"Uninstalling... Arts and Crafts: arts-shapes.zip",
                             "Uninstalling... Mathematics: math-geometry.zip",
                             "Uninstalling... Science: sci-planets.zip"}) {
        EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    }
    EXPECT_EQ(result.err.find("imsmanifest"), std::string::npos) << result.err;
    EXPECT_FALSE(RegisteredManifest().has_value());
    EXPECT_EQ(Run({"/uninstall"}).exit_code, 1);  // nothing registered any more
}

TEST_F(UnattendedTest, InstallAllFromTheWebServer) {
    const fs::path gallery = dir_ / "gallery";
    const auto result = Run({"/installall", "/allowdownload", "/destination", gallery.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ListedFiles(gallery), kAllFiles);
    EXPECT_EQ(RecordCount(gallery), 4u);
    ExpectTemporaryFolderEmpty();
}

TEST_F(UnattendedTest, ATrustedKeyLetsASignedSourceInstallAndRefusesATamperedOne) {
    Ed25519KeyPair pair;
    ASSERT_TRUE(GenerateEd25519KeyPair(pair));
    Ed25519Signer signer;
    ASSERT_TRUE(signer.Load(pair.privatePem));
    const fs::path catalogue = source_ / "gallery_categories.xml";
    const std::string bytes = test::ReadFile(catalogue);
    test::WriteFile(source_ / "gallery_categories.xml.sig",
                    EncodeBase64(signer.Sign(bytes).value_or("")) + "\n");
    WriteConfiguration(server_.Url("/demo"),
                       "<TrustedKey>" + EncodeBase64(pair.publicKey) + "</TrustedKey>");
    const fs::path gallery = dir_ / "gallery";
    const std::vector<std::string> install = {"/installall", "/source", server_.Url("/demo"),
                                              "/destination", gallery.string()};
    auto result = Run(install);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(RecordCount(gallery), 4u);
    EXPECT_TRUE(fs::exists(gallery / "Uninstall" / "gallery_categories.xml.sig"));

    std::string tampered = bytes;
    tampered[tampered.find(' ')] = '\t';
    test::WriteFile(catalogue, tampered);
    result = Run(install);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("the catalogue from " + server_.Url("/demo") +
                              " is not signed by a trusted key: no trusted key verifies its "
                              "signature"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(RecordCount(gallery), 4u);

    // The copy and its signature go with the gallery.
    result = Run({"/uninstall"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(fs::exists(gallery / "Uninstall"));
}

TEST_F(UnattendedTest, InstallSomeTakesTheNamedCategoriesOnly) {
    const fs::path gallery = dir_ / "gallery";
    auto result = Run({"/installsome", "/c", "ARTS", "/c", "SCI", "/source", source_.string(),
                       "/destination", gallery.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ListedFiles(gallery),
              (std::set<std::string>{"arts/circle.svg", "arts/square.svg", "arts/colour-mixing.txt",
                                     "science/sun.svg", "science/earth.svg",
                                     "science/solar-system.txt"}));

    // An unknown category is reported and fails the run; the known one still installs.
    result = Run({"/installsome", "/c", "NOPE", "/c", "MATH", "/source", source_.string(),
                  "/destination", gallery.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("NOPE"), std::string::npos) << result.err;
    EXPECT_EQ(ListedFiles(gallery), kAllFiles);
}

TEST_F(UnattendedTest, InstallSomeFromAWebAddressGivenAsSource) {
    // A web address given with /source is used as it is, not replaced by the default source.
    WriteConfiguration("http://127.0.0.1:1/not-this-one");
    const fs::path gallery = dir_ / "gallery";
    const auto result = Run({"/installsome", "/c", "MATH", "/source", server_.Url("/demo"),
                             "/destination", gallery.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(
        ListedFiles(gallery),
        (std::set<std::string>{"math/ten-frame.svg", "math/counting.txt", "math/triangle.svg"}));
    ExpectTemporaryFolderEmpty();
}

TEST_F(UnattendedTest, DownloadAllThenInstallFromTheDownloadedFolder) {
    const fs::path mirror = dir_ / "mirror";
    auto result =
        Run({"/downloadall", "/source", server_.Url("/demo"), "/destination", mirror.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (const char* name : {"gallery_categories.xml", "arts-shapes.zip", "math-numbers.zip",
                             "math-geometry.zip", "sci-planets.zip", "arts-strings-de.zip"}) {
        EXPECT_TRUE(fs::exists(mirror / name)) << name;
    }
    EXPECT_FALSE(fs::exists(mirror / "Uninstall"));
    EXPECT_FALSE(fs::exists(mirror / "imsmanifest.xml"));
    // Every file gets the mode of a newly made one, not that of the private download.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const auto& entry : fs::directory_iterator(mirror)) {
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << entry.path();
    }

    // Nothing may be downloaded without a destination, or from a folder.
    EXPECT_EQ(Run({"/downloadall", "/source", server_.Url("/demo")}).exit_code, 1);
    EXPECT_EQ(Run({"/downloadall", "/source", source_.string(), "/destination", mirror.string()})
                  .exit_code,
              1);

    const fs::path gallery = dir_ / "gallery";
    result = Run({"/installall", "/source", mirror.string(), "/destination", gallery.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ListedFiles(gallery), kAllFiles);
}

TEST_F(UnattendedTest, DownloadSomeFetchesTheNamedCategories) {
    const fs::path mirror = dir_ / "mirror";
    const auto result = Run({"/downloadsome", "/c", "MATH", "/source", server_.Url("/demo"),
                             "/destination", mirror.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(fs::exists(mirror / "math-numbers.zip"));
    EXPECT_TRUE(fs::exists(mirror / "math-geometry.zip"));
    EXPECT_FALSE(fs::exists(mirror / "arts-shapes.zip"));
}

TEST_F(UnattendedTest, ABrokenPackageFailsTheRunWhileTheOthersInstall) {
    test::WriteFile(source_ / "math-geometry.zip", "this is not a zip archive");
    const fs::path gallery = dir_ / "gallery";
    const auto result =
        Run({"/installall", "/source", source_.string(), "/destination", gallery.string()});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    auto expected = kAllFiles;
    expected.erase("math/triangle.svg");
    EXPECT_EQ(ListedFiles(gallery), expected);
    EXPECT_EQ(RecordCount(gallery), 3u);
}

// The catalogue gives each package's SHA-256: the math geometry package's bytes differ from
// theirs and the science package's value is not a digest at all. Both fail with their reason
// and leave nothing of themselves in the gallery; the others install; the run fails.
TEST_F(UnattendedTest, PackagesThatDoNotMatchTheirChecksumFailWithTheirReason) {
    const std::string wrong = *Sha256OfFile(source_ / "math-numbers.zip");
    DropChecksums();
    std::string catalogue = test::ReadFile(source_ / "gallery_categories.xml");
    auto give = [&](const std::string& name, const std::string& end, const std::string& value) {
        const std::size_t at = catalogue.find(">" + name + "</" + end + ">");
        ASSERT_NE(at, std::string::npos) << name;
        catalogue.insert(at, " sha256=\"" + value + "\"");
    };
    for (const char* name : {"arts-shapes.zip", "math-numbers.zip"}) {
        std::string digest = *Sha256OfFile(source_ / name);
        std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);  // either case
        give(name, "file", digest);
    }
    give("arts-strings-de.zip", "pack", *Sha256OfFile(source_ / "arts-strings-de.zip"));
    give("math-geometry.zip", "file", wrong);
    give("sci-planets.zip", "file", "12345");
    test::WriteFile(source_ / "gallery_categories.xml", catalogue);
    const std::string actual = *Sha256OfFile(source_ / "math-geometry.zip");

    for (const std::string& source : {source_.string(), server_.Url("/demo")}) {
        SCOPED_TRACE(source);
        const fs::path gallery = dir_ / "gallery";
        const auto result =
            Run({"/installall", "/source", source, "/destination", gallery.string()});
        EXPECT_EQ(result.exit_code, 1) << result.err;
        const std::string where = source == source_.string()
                                      ? (source_ / "math-geometry.zip").string()
                                      : server_.Url("/demo/math-geometry.zip");
        EXPECT_NE(result.err.find("math-geometry.zip: fetching: the bytes from " + where +
                                  " do not match the catalogue's sha256: expected " + wrong +
                                  ", got " + actual),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("sci-planets.zip: fetching: the catalogue gives the sha256 "
                                  "12345, which is not 64 hexadecimal digits"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(
            ListedFiles(gallery),
            (std::set<std::string>{"arts/circle.svg", "arts/square.svg", "arts/colour-mixing.txt",
                                   "math/ten-frame.svg", "math/counting.txt"}));
        EXPECT_EQ(RecordCount(gallery), 2u);
        // The checked German string pack still applies.
        EXPECT_NE(
            test::ReadFile(RecordPath("com.curatrix.demo.arts.shapes", gallery)).find("Kunst"),
            std::string::npos);
        ExpectTemporaryFolderEmpty();
        fs::remove_all(gallery);
    }
}

// A string pack that cannot be applied fails its collection, and the run, with the reason;
// the packages themselves still install.
TEST_F(UnattendedTest, AStringPackThatCannotBeAppliedFailsTheRunWithItsReason) {
    DropChecksums();  // so that the pack is first read when it is applied
    const fs::path pack = source_ / "arts-strings-de.zip";
    const std::string pack_bytes = test::ReadFile(pack);
    const fs::path record = RecordPath("com.curatrix.demo.arts.shapes", dir_ / "gallery");
    const struct {
        const char* label;
        std::function<void()> damage;
        std::string fault;  // fault-shim rules for the run
        std::string reason;
    } cases[] = {
        {"missing", [&] { fs::remove(pack); }, "",
         "it cannot be read from " + pack.string() + ": No such file or directory"},
        {"not a zip", [&] { test::WriteFile(pack, "<html>moved</html>"); }, "",
         "it cannot be read from " + pack.string() + ": it is not a zip archive"},
        {"unreadable", [] {}, "open:EIO:arts-strings-de.zip",
         "it cannot be read from " + pack.string() + ": Input/output error"},
        // After its first bytes were read: not taken for an archive without the strings.
        {"unreadable part way", [] {}, "read:EIO:arts-strings-de.zip:1",
         "it cannot be read from " + pack.string() + ": Input/output error"},
        // The record is written once when its package installs, then again with the strings.
        {"record not rewritten", [] {}, "renameat:EIO:" + record.filename().string() + ":1",
         "the record " + record.string() + " cannot be written: Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path gallery = dir_ / "gallery";
        test::WriteFile(pack, pack_bytes);
        c.damage();
        auto env = test::CuratrixEnvironment(dir_.path());
        if (!c.fault.empty()) {
            env.merge(test::FaultEnvironment(c.fault));
            env["CURATRIX_FAULT_LOG"] = (dir_ / "fault.log").string();
        }
        const auto result =
            test::RunProgram(test::CuratrixCommand(
                                 dir_.path(), {"/installsome", "/c", "ARTS", "/source",
                                               source_.string(), "/destination", gallery.string()}),
                             env);
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_NE(result.err.find("arts-strings-de.zip: applying a string pack: " + c.reason),
                  std::string::npos)
            << result.err;
        if (!c.fault.empty()) {
            EXPECT_FALSE(test::ReadFile(dir_ / "fault.log").empty());
            fs::remove(dir_ / "fault.log");
        }
        EXPECT_TRUE(fs::exists(gallery / "arts" / "circle.svg"));
        fs::remove_all(gallery);
    }
}

// A web source whose catalogue carries an ETag, as a web server's files do.
class VersionedSourceTest : public UnattendedTest {
  protected:
    void AddRoutes() override {
        catalogue_.SetVersion(kTag, "");
        catalogue_.Install(server_);
    }

    static constexpr const char* kTag = "\"catalogue-1\"";
    test::VersionedCatalogue catalogue_{source_, "/demo"};
};

// A second run asks for the catalogue with the kept ETag and gets no body; an uninstall
// takes the validator along with the catalogue copy, so that the record folder goes.
TEST_F(VersionedSourceTest, ARepeatedRunAsksConditionallyAndAnUninstallLeavesNoValidator) {
    const fs::path gallery = dir_ / "gallery";
    const std::vector<std::string> install = {"/installall", "/source", server_.Url("/demo"),
                                              "/destination", gallery.string()};
    auto result = Run(install);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(fs::exists(gallery / "Uninstall" / "gallery_categories.xml.validator"));
    result = Run(install);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto requests = catalogue_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].if_none_match, kTag);
    EXPECT_EQ(requests[1].status, 304);
    EXPECT_EQ(RecordCount(gallery), 4u);

    result = Run({"/uninstall"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(fs::exists(gallery / "Uninstall"));
    EXPECT_FALSE(fs::exists(gallery / "imsmanifest.xml"));
}

// Serves the demo source below "/held" with an ETag and byte ranges, except that the first
// answer for the math geometry package stops halfway and holds the connection open, so that
// the run fetching it can be killed in the middle of the transfer.
class KilledDownloadTest : public UnattendedTest {
  protected:
    static constexpr const char* kEtag = "\"geometry-1\"";

    void AddRoutes() override {
        server_.server().Get(
            R"(/held/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
                const std::string name = req.matches[1].str();
                const std::string body = test::ReadFile(source_ / name);
                bool hold = false;
                std::size_t start = 0;
                {
                    std::lock_guard lock(mutex_);
                    if (name == "math-geometry.zip") {
                        hold = geometry_requests_.empty();
                        geometry_requests_.push_back(req.get_header_value("Range"));
                    }
                }
                // This server answers ranges itself; the library would cut the body again.
                const_cast<httplib::Request&>(req).ranges.clear();
                res.set_header("ETag", kEtag);
                res.set_header("Accept-Ranges", "bytes");
                const std::string range = req.get_header_value("Range");
                if (range.rfind("bytes=", 0) == 0 && req.get_header_value("If-Range") == kEtag) {
                    start = std::stoul(range.substr(6));
                    if (start >= body.size()) {
                        // A run killed after the last byte and before the file was put in
                        // place kept all of it: nothing is left to send, as web servers say.
                        res.status = 416;
                        res.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
                        return;
                    }
                    res.status = 206;
                    res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                        std::to_string(body.size() - 1) + "/" +
                                                        std::to_string(body.size()));
                }
                auto rest = std::make_shared<std::string>(body.substr(start));
                res.set_content_provider(rest->size(), "application/octet-stream",
                                         [this, rest, hold](std::size_t offset, std::size_t length,
                                                            httplib::DataSink& sink) {
                                             if (!hold) {
                                                 return sink.write(rest->data() + offset, length);
                                             }
                                             sink.write(rest->data(), rest->size() / 2);
                                             server_.MarkHeld();
                                             server_.WaitForRelease();
                                             return false;
                                         });
            });
    }

    std::mutex mutex_;
    std::vector<std::string> geometry_requests_;
};

// The address and validator that the partial file's record names: its extended attribute, or
// the meta file beside it on file systems without one.
std::string PartialRecord(const fs::path& part) {
    char record[8192];
    const ssize_t got = ::getxattr(part.c_str(), "user.curatrix.resume", record, sizeof record);
    if (got >= 0) {
        return std::string(record, static_cast<std::size_t>(got));
    }
    fs::path meta = part;
    meta.replace_extension(".meta");
    return fs::exists(meta) ? test::ReadFile(meta) : std::string();
}

TEST_F(KilledDownloadTest, TheNextRunResumesTheDownloadThatAKilledRunLeft) {
    const std::string geometry = test::ReadFile(source_ / "math-geometry.zip");
    DropChecksums();
    std::string catalogue = test::ReadFile(source_ / "gallery_categories.xml");
    const std::size_t at = catalogue.find(">math-geometry.zip</file>");
    ASSERT_NE(at, std::string::npos);
    catalogue.insert(at, " sha256=\"" + *Sha256OfFile(source_ / "math-geometry.zip") + "\"");
    test::WriteFile(source_ / "gallery_categories.xml", catalogue);
    const fs::path gallery = dir_ / "gallery";
    const std::vector<std::string> args = {"/installall", "/source", server_.Url("/held"),
                                           "/destination", gallery.string()};

    std::uintmax_t kept = 0;
    {
        test::RunningProgram first(test::CuratrixCommand(dir_.path(), args),
                                   test::CuratrixEnvironment(dir_.path()));
        ASSERT_TRUE(server_.WaitUntilHeld());
        // The bytes sent before the hold reach the partial file soon; the kill waits for them
        // so that there is something to resume. Other packages download at the same time, so
        // the held one's file is told by the address in its record.
        const fs::path store = dir_ / "tmp" / (".curatrix-partial-" + std::to_string(::geteuid()));
        for (int tries = 0; tries < 1000 && kept < geometry.size() / 2; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(store, ec)) {
                if (entry.path().extension() == ".part" &&
                    PartialRecord(entry.path()).find("math-geometry.zip") != std::string::npos) {
                    kept = entry.file_size();
                }
            }
        }
        ASSERT_EQ(kept, geometry.size() / 2);
        ASSERT_TRUE(first.Signal(SIGKILL));
        first.Wait();
    }

    const auto result = Run(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(geometry_requests_,
              (std::vector<std::string>{"", "bytes=" + std::to_string(kept) + "-"}));
    EXPECT_EQ(ListedFiles(gallery), kAllFiles);
    EXPECT_EQ(RecordCount(gallery), 4u);
    ExpectTemporaryFolderEmpty();
}

TEST_F(UnattendedTest, AGalleryThatCannotBeRegisteredIsInstalledButTheRunFails) {
    // A line break in the gallery path cannot be kept in the settings file.
    const fs::path odd = dir_ / "gal\nlery";
    auto result = Run({"/installall", "/source", source_.string(), "/destination", odd.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("The registration of the gallery " + dir_.path().string() +
                              "/gal\\nlery failed: the gallery path holds a line break\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(ListedFiles(odd), kAllFiles);
    EXPECT_FALSE(RegisteredManifest().has_value());

    // A settings file that may not be written: the content is installed all the same.
    const fs::path settings = dir_ / "settings.ini";
    const fs::path gallery = dir_ / "gallery";
    test::WriteFile(settings, "[HKEY_CU\\Other]\nName=Value\n");
    {
        test::ReadOnlyTree read_only(settings);
        if (!read_only.active()) {
            GTEST_SKIP() << read_only.reason();
        }
        ASSERT_NE(::access(settings.c_str(), W_OK), 0);
        const std::string why = std::strerror(errno);
        result =
            Run({"/installall", "/source", source_.string(), "/destination", gallery.string()});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find("The registration of the gallery " + gallery.string() +
                                  " failed: the settings file " + settings.string() +
                                  " cannot be written: " + why + "\n"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(ListedFiles(gallery), kAllFiles);
        EXPECT_FALSE(RegisteredManifest().has_value());
    }

    // Registered, then the settings file turns read-only: the content and the gallery's own
    // files go, but the record cannot, so the run fails and keeps what leads a second run to
    // the gallery.
    ASSERT_EQ(Run({"/register", "/destination", gallery.string()}).exit_code, 0);
    {
        test::ReadOnlyTree read_only(settings);
        const std::string why = ::access(settings.c_str(), W_OK) != 0 ? std::strerror(errno) : "";
        result = Run({"/uninstall"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find("The registration of the gallery " + gallery.string() +
                                  " cannot be removed: the settings file " + settings.string() +
                                  " cannot be written: " + why + "\n"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(RegisteredManifest(), (gallery / "imsmanifest.xml").string());
        EXPECT_FALSE(fs::exists(gallery / "Uninstall"));
    }
    result = Run({"/uninstall"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(RegisteredManifest().has_value());
    EXPECT_FALSE(fs::exists(gallery / "imsmanifest.xml"));
    EXPECT_FALSE(fs::exists(gallery / "Uninstall"));
    SettingsStore store(settings, settings);
    EXPECT_EQ(store.GetString(Hive::CurrentUser, "Other", "Name"), "Value");
}

// The settings file is replaced only once its new content is complete with its usual mode
// and under the lock that keeps writers apart: a failure to give it that mode, a late write
// error that close reports, or a lock that cannot be taken fails the registration and
// leaves the file as it was.
TEST_F(UnattendedTest, ASettingsFileThatCannotBeFinishedIsNotReplaced) {
    const fs::path settings = dir_ / "settings.ini";
    const fs::path gallery = dir_ / "gallery";
    for (const auto& [rule, cause] :
         {std::pair<std::string, std::string>{"chmod:EIO:.settings.ini.curatrix-",
                                              "Input/output error"},
          {"close:ENOSPC:.settings.ini.curatrix-", "No space left on device"},
          // Without the lock a concurrent writer's sections could be lost.
          {"open:EIO:settings.ini.lock", "Input/output error"},
          {"flock:EIO:settings.ini.lock", "Input/output error"}}) {
        SCOPED_TRACE(rule);
        test::WriteFile(settings, "[HKEY_CU\\Other]\nName=Value\n");
        fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
        const fs::path log = dir_ / "fault.log";
        fs::remove(log);
        auto env = test::FaultEnvironment(rule);
        env["CURATRIX_FAULT_LOG"] = log.string();
        const auto result = RunWith({"/register", "/destination", gallery.string()}, env);
        EXPECT_FALSE(test::ReadFile(log).empty()) << "the fault was never injected";
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_NE(result.err.find("cannot be written: " + cause), std::string::npos) << result.err;
        EXPECT_EQ(test::ReadFile(settings), "[HKEY_CU\\Other]\nName=Value\n");
        EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
        for (const fs::path& left : ListFiles(dir_.path(), ".settings.ini.curatrix-*")) {
            ADD_FAILURE() << "left behind: " << left;
        }
    }
}

// The registration is removed but the flush of the settings file's folder fails: the run
// fails with the cause, and since nothing leads a later run to the gallery any more, its
// manifest and catalogue copy go all the same. Nor is a gallery manifest whose state cannot
// be told taken for a missing one, whichever look at it fails.
TEST_F(UnattendedTest, AnUninstallLeavesNothingThatNoRunCouldReach) {
    const fs::path gallery = dir_ / "gallery";
    const fs::path log = dir_ / "fault.log";
    const auto uninstall_with = [&](const std::string& rule) {
        return UninstallWithFault(gallery, rule, log);
    };
    const auto expect_all_gone = [&] {
        EXPECT_FALSE(RegisteredManifest().has_value());
        EXPECT_FALSE(fs::exists(gallery / "imsmanifest.xml"));
        EXPECT_FALSE(fs::exists(gallery / "Uninstall"));
    };

    auto result = uninstall_with("fsync:EIO:" + dir_.path().string() + "$");
    EXPECT_FALSE(test::ReadFile(log).empty()) << "the fault was never injected";
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(
        result.err.find("cannot be removed: the settings file " + (dir_ / "settings.ini").string() +
                        " cannot be written: Input/output error"),
        std::string::npos)
        << result.err;
    expect_all_gone();

    for (int skip = 0; skip < 100; ++skip) {
        SCOPED_TRACE("stat " + std::to_string(skip + 1));
        result = uninstall_with("stat:EIO:" + (gallery / "imsmanifest.xml").string() + ":" +
                                std::to_string(skip) + ":1");
        if (test::ReadFile(log).empty()) {
            break;  // no more looks at it
        }
        if (result.exit_code == 0) {
            expect_all_gone();
        } else {
            EXPECT_NE(result.err.find("Input/output error"), std::string::npos) << result.err;
            EXPECT_EQ(Run({"/uninstall"}).exit_code, 0);
            expect_all_gone();
        }
    }
}

// Settings that cannot be read are not settings without a registration: whichever read of
// the file fails during /uninstall, the run either removes everything or fails naming the
// file and the cause with the registration (and what it leads to) kept for a rerun.
TEST_F(UnattendedTest, SettingsThatCannotBeReadAreNotTakenForNoRegistration) {
    const fs::path gallery = dir_ / "gallery";
    const fs::path settings = dir_ / "settings.ini";
    const fs::path log = dir_ / "fault.log";
    for (const std::string call : {"open", "read", "fstat"}) {
        for (int skip = 0; skip < 20; ++skip) {
            SCOPED_TRACE(call + " " + std::to_string(skip + 1));
            fs::remove_all(gallery);
            ASSERT_EQ(
                Run({"/installall", "/source", source_.string(), "/destination", gallery.string()})
                    .exit_code,
                0);
            fs::remove(log);
            auto env = test::FaultEnvironment(call + ":EIO:" + settings.string() +
                                              "$:" + std::to_string(skip) + ":1");
            env["CURATRIX_FAULT_LOG"] = log.string();
            const auto result = RunWith({"/uninstall"}, env);
            if (test::ReadFile(log).empty()) {
                break;  // no more reads of it
            }
            EXPECT_EQ(result.err.find("No gallery is registered"), std::string::npos) << result.err;
            if (result.exit_code != 0) {
                // The read that comes with removing the record reports as a failed write.
                EXPECT_NE(result.err.find(settings.string() + " cannot be "), std::string::npos)
                    << result.err;
                EXPECT_NE(result.err.find(": Input/output error"), std::string::npos) << result.err;
                EXPECT_TRUE(RegisteredManifest().has_value());
                EXPECT_EQ(Run({"/uninstall"}).exit_code, 0);
            }
            EXPECT_FALSE(RegisteredManifest().has_value());
            EXPECT_FALSE(fs::exists(gallery / "imsmanifest.xml"));
            EXPECT_FALSE(fs::exists(gallery / "Uninstall"));
        }
    }
}

// A record whose state cannot be read when it is opened (to apply a string pack, say) is
// a record that cannot be read, not a read-only one: written back as read-only, it would
// lock its organization in the gallery for good. Every look at the record fails in turn.
TEST_F(UnattendedTest, ARecordWhoseStateCannotBeReadIsNotTakenForAReadOnlyOne) {
    const fs::path gallery = dir_ / "gallery";
    const fs::path record = RecordPath("com.curatrix.demo.arts.shapes", gallery);
    const fs::path log = dir_ / "fault.log";
    for (const std::string call : {"stat", "fstatat"}) {
        for (int skip = 0; skip < 100; ++skip) {
            SCOPED_TRACE(call + " " + std::to_string(skip + 1));
            fs::remove_all(gallery);
            fs::remove(log);
            auto env = test::FaultEnvironment(call + ":EIO:" + record.string() + ":" +
                                              std::to_string(skip) + ":1");
            env["CURATRIX_FAULT_LOG"] = log.string();
            const auto result = RunWith({"/installsome", "/c", "ARTS", "/source", source_.string(),
                                         "/destination", gallery.string()},
                                        env);
            if (test::ReadFile(log).empty()) {
                break;  // no more looks at it
            }
            if (result.exit_code != 0) {
                EXPECT_NE(result.err.find("Input/output error"), std::string::npos) << result.err;
            }
            if (fs::exists(record)) {
                EXPECT_EQ(test::ReadFile(record).find("readonly=\"true\""), std::string::npos);
            }
            // And the gallery manifest, rebuilt from the records, is what they say.
            if (fs::exists(gallery / "imsmanifest.xml")) {
                EXPECT_EQ(test::ReadFile(gallery / "imsmanifest.xml").find("readonly=\"true\""),
                          std::string::npos);
            }
            if (result.exit_code == 0) {
                EXPECT_EQ(ListedFiles(gallery),
                          (std::set<std::string>{"arts/circle.svg", "arts/square.svg",
                                                 "arts/colour-mixing.txt"}));
            }
        }
    }
}

// A run that cannot make its private work folder in the temporary folder fails with the
// cause, not silently.
TEST_F(UnattendedTest, AWorkFolderThatCannotBeMadeFailsTheRunWithTheCause) {
    const fs::path gallery = dir_ / "gallery";
    for (const std::string rule : {"mkdirat:EIO:tmp/gallery", "openat:EACCES:.curatrix-work-lock",
                                   "renameat:ENOSPC:.curatrix-work-lock"}) {
        SCOPED_TRACE(rule);
        const auto result =
            RunWith({"/installall", "/source", source_.string(), "/destination", gallery.string()},
                    test::FaultEnvironment(rule));
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_NE(result.err.find((dir_ / "tmp").string() + " cannot be written: "),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(fs::exists(gallery / "imsmanifest.xml"));
    }
}

// A package archive that cannot be read is named with the system's reason, not taken for
// one that is no zip archive.
TEST_F(UnattendedTest, APackageThatCannotBeReadNamesTheCause) {
    DropChecksums();  // so that the archive is first read when it is opened
    const fs::path gallery = dir_ / "gallery";
    for (const auto& [rule, cause] :
         {std::pair<std::string, std::string>{"open:EIO:sci-planets.zip", "Input/output error"},
          {"fstat:EACCES:sci-planets.zip", "Permission denied"}}) {
        SCOPED_TRACE(rule);
        const auto result =
            RunWith({"/installall", "/source", source_.string(), "/destination", gallery.string()},
                    test::FaultEnvironment(rule));
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_NE(result.err.find("sci-planets.zip: opening the archive: the package is refused: "
                                  "it cannot be read: " +
                                  cause),
                  std::string::npos)
            << result.err;
        fs::remove_all(gallery);
    }

    // Every read of the archive failing in turn: each failure that ends the package names
    // the system's cause (a failing read of the directory is retried through libzip).
    const fs::path log = dir_ / "fault.log";
    for (int skip = 0; skip < 50; ++skip) {
        SCOPED_TRACE("pread " + std::to_string(skip + 1));
        fs::remove(log);
        auto env =
            test::FaultEnvironment("pread:EIO:sci-planets.zip:" + std::to_string(skip) + ":1");
        env["CURATRIX_FAULT_LOG"] = log.string();
        const auto result = RunWith(
            {"/installall", "/source", source_.string(), "/destination", gallery.string()}, env);
        fs::remove_all(gallery);
        if (test::ReadFile(log).empty()) {
            break;  // no more reads of it
        }
        if (result.exit_code != 0) {
            EXPECT_NE(result.err.find("Input/output error"), std::string::npos) << result.err;
        }
    }
}

// A journal that cannot be deleted at the end of a run keeps the unfinished-run marker with
// it, so that the next run repairs and removes both; alone, it would stay for good.
TEST_F(UnattendedTest, AJournalThatCannotBeDeletedIsRemovedByTheNextRun) {
    const fs::path gallery = dir_ / "gallery";
    const std::vector<std::string> install = {"/installall", "/source", source_.string(),
                                              "/destination", gallery.string()};
    const fs::path log = dir_ / "fault.log";
    auto env = test::FaultEnvironment("unlinkat:EACCES:Uninstall/.curatrix-journal");
    env["CURATRIX_FAULT_LOG"] = log.string();
    auto result = RunWith(install, env);
    EXPECT_FALSE(test::ReadFile(log).empty()) << "the fault was never injected";
    EXPECT_EQ(ListedFiles(gallery), kAllFiles);

    result = Run(install);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(fs::exists(gallery / "Uninstall" / ".curatrix-journal"));
    EXPECT_FALSE(fs::exists(gallery / ".curatrix-run-unfinished"));
    EXPECT_EQ(ListedFiles(gallery), kAllFiles);
}

// A late failure on the gallery's own folder (its lock, its journal, the folder itself)
// fails /uninstall with the registration kept, and the rerun finishes the removal; a work
// folder that a run left is removed by the next /uninstall, registered or not.
TEST_F(UnattendedTest, AnUninstallThatCannotFinishItsFolderFailsAndTheRerunFinishesIt) {
    const fs::path gallery = dir_ / "gallery";
    const fs::path log = dir_ / "fault.log";
    // The working files deleted last (the gallery's lock, the run's journal and its mark
    // in the gallery) each hold the record folder or the gallery back when they stay: the
    // line names the file that stayed and the system's reason, not the folder's "Directory
    // not empty".
    const fs::path records = gallery / "Uninstall";
    for (const fs::path& file : {records / ".curatrix-lock", records / ".curatrix-journal",
                                 gallery / ".curatrix-run-unfinished", records}) {
        SCOPED_TRACE(file.string());
        const std::string call = file == records ? "rmdir" : "unlinkat";
        auto result = UninstallWithFault(gallery, call + ":EIO:" + file.string() + "$", log);
        EXPECT_FALSE(test::ReadFile(log).empty()) << "the fault was never injected";
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_NE(result.err.find(file.string() + " cannot be deleted: Input/output error"),
                  std::string::npos)
            << result.err;
        EXPECT_TRUE(RegisteredManifest().has_value());
        result = Run({"/uninstall"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_FALSE(RegisteredManifest().has_value());
        EXPECT_FALSE(fs::exists(records));
        EXPECT_FALSE(fs::exists(gallery / "imsmanifest.xml"));
        EXPECT_FALSE(fs::exists(gallery / ".curatrix-run-unfinished"));
    }

    // A work folder that a run could not remove (its lock file free, as when its run has
    // ended) is removed by a rerun that finds nothing registered any more.
    const fs::path work = dir_ / "tmp" / "gallery";
    fs::create_directories(work);
    fs::permissions(work, fs::perms::owner_all);
    test::WriteFile(work / ".curatrix-work-lock", "");
    test::WriteFile(work / "arts-shapes.zip", "part of a download");
    EXPECT_EQ(Run({"/uninstall"}).exit_code, 1);
    EXPECT_FALSE(fs::exists(work));
}

// A catalogue copy whose state cannot be read is not a missing one: the /uninstall that
// cannot look at it fails naming the cause, keeps everything, and a rerun removes the gallery.
TEST_F(UnattendedTest, AnUninstallWhoseCatalogueCopyCannotBeLookedAtNamesTheCause) {
    const fs::path gallery = dir_ / "gallery";
    const fs::path log = dir_ / "fault.log";
    const auto result = UninstallWithFault(
        gallery,
        "stat:EIO:" + (gallery / "Uninstall" / "gallery_categories.xml").string() + "$:0:1", log);
    EXPECT_FALSE(test::ReadFile(log).empty()) << "the fault was never injected";
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find("gallery_categories.xml cannot be read: Input/output error"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(RegisteredManifest().has_value());
    EXPECT_EQ(Run({"/uninstall"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(gallery / "Uninstall"));
}

// A gallery folder whose state cannot be read at some moment fails the run with the cause
// (it used to end with 1 and say nothing when the run was about to mark the gallery as being
// changed), and its parent is never written instead. Every look at it fails in turn.
TEST_F(UnattendedTest, AGalleryFolderWhoseStateCannotBeReadFailsTheRunWithTheCause) {
    const fs::path gallery = dir_ / "gallery";
    const std::vector<std::string> install = {"/installall", "/source", source_.string(),
                                              "/destination", gallery.string()};
    const fs::path log = dir_ / "fault.log";
    for (int skip = 0; skip < 100; ++skip) {
        SCOPED_TRACE("stat " + std::to_string(skip + 1));
        fs::remove_all(gallery);
        ASSERT_EQ(Run(install).exit_code, 0);
        // The installed version is older than the source's, so the run updates it.
        const fs::path record = RecordPath("com.curatrix.demo.arts.shapes", gallery);
        test::WriteFile(record, std::regex_replace(test::ReadFile(record),
                                                   std::regex(">1\\.0</lom:string></lom:version>"),
                                                   ">0.9</lom:string></lom:version>"));
        fs::remove(log);
        auto env = test::FaultEnvironment("stat:EIO:" + gallery.string() +
                                          "$:" + std::to_string(skip) + ":1");
        env["CURATRIX_FAULT_LOG"] = log.string();
        const auto result = RunWith(install, env);
        if (test::ReadFile(log).empty()) {
            break;  // no more looks at it
        }
        if (result.exit_code != 0) {
            EXPECT_NE(result.err.find("Input/output error"), std::string::npos) << result.err;
        }
        EXPECT_FALSE(fs::exists(dir_ / "arts"));
        EXPECT_FALSE(fs::exists(dir_ / "Uninstall"));
    }
}

// A download whose target's mode cannot be read is not given another mode silently: the
// download fails with the cause, and the mirror's files keep the mode a clean run gives them.
TEST_F(UnattendedTest, ADownloadWhoseTargetCannotBeLookedAtFailsWithTheCause) {
    const fs::path mirror = dir_ / "mirror";
    const std::vector<std::string> download = {"/downloadall", "/source", server_.Url("/demo"),
                                               "/destination", mirror.string()};
    ASSERT_EQ(Run(download).exit_code, 0);
    const auto clean_mode = fs::status(mirror / "arts-shapes.zip").permissions();
    fs::remove_all(mirror);
    const fs::path log = dir_ / "fault.log";
    auto env = test::FaultEnvironment("stat:EIO:.curatrix-download-");
    env["CURATRIX_FAULT_LOG"] = log.string();
    const auto result = RunWith(download, env);
    EXPECT_FALSE(test::ReadFile(log).empty()) << "the fault was never injected";
    if (result.exit_code == 0) {
        EXPECT_EQ(fs::status(mirror / "arts-shapes.zip").permissions(), clean_mode);
    } else {
        EXPECT_NE(result.err.find("Input/output error"), std::string::npos) << result.err;
    }
}

TEST_F(UnattendedTest, AFailedUninstallKeepsEverythingAndCanBeRepeated) {
    struct Case {
        const char* name;
        const char* reason;  // what standard error says after the gallery's path
    } cases[] = {
        // Not even the lock of one run at a time can be taken there.
        {"read-only gallery", " cannot be locked: "},
        {"corrupt catalogue copy", " was not uninstalled: reading the catalogue: the catalogue "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path gallery = dir_ / "gallery";
        fs::remove_all(gallery);
        ASSERT_EQ(
            Run({"/installall", "/source", source_.string(), "/destination", gallery.string()})
                .exit_code,
            0);
        const fs::path copy = gallery / "Uninstall" / "gallery_categories.xml";
        const std::string good_copy = test::ReadFile(copy);

        std::optional<test::ReadOnlyTree> read_only;
        if (c.name == std::string("read-only gallery")) {
            read_only.emplace(gallery);
            if (!read_only->active()) {
                GTEST_SKIP() << read_only->reason();
            }
        } else {
            test::WriteFile(copy, "<gallery><categories>");
        }
        const std::string broken_copy = test::ReadFile(copy);

        auto result = Run({"/uninstall"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find("The gallery " + gallery.string() + c.reason), std::string::npos)
            << result.err;
        EXPECT_EQ(RegisteredManifest(), (gallery / "imsmanifest.xml").string());
        EXPECT_EQ(ListedFiles(gallery), kAllFiles);
        EXPECT_EQ(RecordCount(gallery), 4u);
        EXPECT_EQ(test::ReadFile(copy), broken_copy);

        // With the cause gone, the same command finishes the job.
        if (read_only) {
            read_only->Restore();
        } else {
            test::WriteFile(copy, good_copy);
        }
        result = Run({"/uninstall"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(RecordCount(gallery), 0u);
        EXPECT_FALSE(fs::exists(gallery / "imsmanifest.xml"));
        EXPECT_FALSE(fs::exists(gallery / "Uninstall"));
        EXPECT_FALSE(RegisteredManifest().has_value());
        result = Run({"/uninstall"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find("No gallery is registered: there is nothing to uninstall.\n"),
                  std::string::npos)
            << result.err;
    }
}

// A gallery that this user may not make or write (the machine-wide one that the package
// makes, owned by root, run by a teacher) is named with the cause and what to do about it,
// not with the lock that could not be taken; nothing is made or registered.
TEST_F(UnattendedTest, AGalleryThisUserCannotWriteSaysSoAndWhatToDo) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run the program as another user";
    }
    const fs::path common = dir_ / "root" / "common-appdata" / "Orvan Technologies Inc";
    const fs::path default_gallery = common / "Lesson Trove";
    const fs::path shared = dir_ / "shared";
    const fs::path registered = dir_ / "registered";
    const std::string any_destination = "; run it as an administrator or give /destination\n";
    struct Case {
        const char* name;
        fs::path closed;  // the folder whose write permission is taken away
        std::vector<std::string> command;
        fs::path gallery;
        std::string remedy;
    } cases[] = {
        {"the default gallery is there",
         default_gallery,
         {"/installall", "/source", source_.string()},
         default_gallery,
         any_destination},
        {"the default gallery cannot be made",
         common,
         {"/installall", "/source", source_.string()},
         default_gallery,
         any_destination},
        {"the given gallery cannot be made",
         shared,
         {"/installsome", "/c", "ARTS", "/source", source_.string(), "/destination",
          (shared / "gallery").string()},
         shared / "gallery",
         any_destination},
        // The registered gallery is the one to remove: only the administrator's way is left.
        {"the registered gallery",
         registered / "Uninstall",
         {"/uninstall"},
         registered,
         "; run it as an administrator\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "settings.ini");
        fs::remove_all(c.gallery);
        if (c.command.front() == "/uninstall") {
            ASSERT_EQ(Run({"/installsome", "/c", "ARTS", "/source", source_.string(),
                           "/destination", registered.string()})
                          .exit_code,
                      0);
        }
        fs::create_directories(c.closed);
        fs::permissions(c.closed, fs::perms::owner_read | fs::perms::owner_exec);
        const auto before = RegisteredManifest();
        const auto result = RunAsNobody(c.command);
        fs::permissions(c.closed, fs::perms::owner_all);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find("The gallery " + c.gallery.string() +
                                  " cannot be written by this user: Permission denied" + c.remedy),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(RegisteredManifest(), before);
        EXPECT_EQ(fs::exists(c.gallery / "imsmanifest.xml"), c.gallery == registered);
    }
}

// A record that exists but cannot be read says nothing about whether its package is
// installed: the run stops with the record and the cause, and nothing of the package goes,
// neither in an unrelated install (whose rebuild would drop the package from the gallery
// manifest and delete its files) nor in an uninstall (which would skip it and drop the
// registration).
TEST_F(UnattendedTest, AnUnreadableRecordStopsTheRunAndNothingOfItsPackageGoes) {
    const fs::path gallery = dir_ / "gallery";
    const fs::path record = RecordPath("com.curatrix.demo.arts.shapes", gallery);
    const std::string name = record.filename().string();
    const std::vector<std::string> install_math = {
        "/installsome",   "/c",           "MATH",          "/source",
        source_.string(), "/destination", gallery.string()};
    const std::vector<std::string> uninstall = {"/uninstall"};
    struct Case {
        const char* name;
        const std::vector<std::string>& command;
        const char* rule;  // empty: the record is mode 000 and the run unprivileged
        const char* cause;
        bool unfinished = false;  // an earlier run left the gallery to be repaired
    } cases[] = {
        {"no permission, install", install_math, "", "Permission denied"},
        {"no permission, uninstall", uninstall, "", "Permission denied"},
        {"EIO opening it, install", install_math, "openat:EIO:", "Input/output error"},
        {"EIO opening it, uninstall", uninstall, "openat:EIO:", "Input/output error"},
        // Read when the run starts, unreadable when the gallery manifest is rebuilt.
        {"EIO at the rebuild", install_math, "openat:EIO:%:1", "Input/output error"},
        {"EIO at the repair", install_math, "openat:EIO:", "Input/output error", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool unprivileged = std::string(c.rule).empty();
        if (unprivileged && ::geteuid() != 0) {
            GTEST_SKIP() << "only root can run the program as another user";
        }
        fs::remove_all(gallery);
        ASSERT_EQ(
            Run({"/installall", "/source", source_.string(), "/destination", gallery.string()})
                .exit_code,
            0);
        const std::string manifest = test::ReadFile(gallery / "imsmanifest.xml");
        const std::string record_bytes = test::ReadFile(record);
        if (c.unfinished) {
            test::WriteFile(gallery / ".curatrix-run-unfinished", "");
        }

        test::ProcessResult result;
        const fs::path log = dir_ / "fault.log";
        fs::remove(log);
        if (unprivileged) {
            fs::permissions(record, fs::perms::none);
            result = RunAsNobody(c.command);
            fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
        } else {
            std::string rule = c.rule;
            const std::size_t mark = rule.find('%');
            rule = mark == std::string::npos ? rule + name : rule.replace(mark, 1, name);
            auto env = test::FaultEnvironment(rule);
            env["CURATRIX_FAULT_LOG"] = log.string();
            result = RunWith(c.command, env);
            EXPECT_FALSE(test::ReadFile(log).empty()) << "the fault was never injected";
        }
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_NE(result.err.find("the record " + record.string() + " cannot be read: " + c.cause),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(test::ReadFile(record), record_bytes);
        EXPECT_EQ(RecordCount(gallery), 4u);
        EXPECT_TRUE(test::ReadFile(gallery / "imsmanifest.xml") == manifest);
        for (const std::string& file : kAllFiles) {
            EXPECT_TRUE(fs::exists(gallery / file)) << file;
        }
        EXPECT_EQ(RegisteredManifest(), (gallery / "imsmanifest.xml").string());
    }
}

// A gallery manifest that cannot be saved fails the run with the system's reason for it, at
// whichever step of writing it the error comes.
TEST_F(UnattendedTest, AGalleryManifestThatCannotBeSavedNamesTheCause) {
    const fs::path gallery = dir_ / "gallery";
    const struct {
        std::string rule;
        std::string cause;
    } cases[] = {
        {"mkstemp:EACCES:imsmanifest_temp", "Permission denied"},
        {"open:EIO:imsmanifest_temp", "Input/output error"},
        {"write:ENOSPC:imsmanifest_temp", "No space left on device"},
        {"close:EIO:imsmanifest_temp", "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const fs::path log = dir_ / "fault.log";
        fs::remove(log);
        auto env = test::FaultEnvironment(c.rule);
        env["CURATRIX_FAULT_LOG"] = log.string();
        const auto result = RunWith(
            {"/installall", "/source", source_.string(), "/destination", gallery.string()}, env);
        EXPECT_FALSE(test::ReadFile(log).empty()) << "the fault was never injected";
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_NE(result.err.find("saving the gallery manifest: the gallery manifest " +
                                  (gallery / "imsmanifest.xml").string() +
                                  " cannot be saved: " + c.cause),
                  std::string::npos)
            << result.err;
        fs::remove_all(gallery);
    }
}

// A failing folder listing (a flaky network share) ends the run with its reason, not with
// an abort, and changes nothing.
TEST_F(UnattendedTest, AFolderThatCannotBeListedFailsTheRunWithItsReason) {
    const fs::path gallery = dir_ / "gallery";
    ASSERT_EQ(Run({"/installall", "/source", source_.string(), "/destination", gallery.string()})
                  .exit_code,
              0);
    const std::string manifest = test::ReadFile(gallery / "imsmanifest.xml");
    const fs::path records = gallery / "Uninstall";
    const std::vector<std::string> commands[] = {
        {"/installsome", "/c", "MATH", "/source", source_.string(), "/destination",
         gallery.string()},
        {"/uninstall"},
        {"--list", "/source", source_.string(), "/destination", gallery.string()},
    };
    // From the first entry on, or after one: a failure part way used to throw.
    for (const auto& [command, skip] : {std::pair{commands[0], ""},
                                        {commands[0], ":1"},
                                        {commands[1], ""},
                                        {commands[1], ":1"},
                                        {commands[2], ":1"}}) {
        SCOPED_TRACE(command.front() + skip);
        const fs::path log = dir_ / "fault.log";
        fs::remove(log);
        auto env = test::FaultEnvironment("readdir:EIO:" + records.string() + skip);
        env["CURATRIX_FAULT_LOG"] = log.string();
        const auto result = RunWith(command, env);
        EXPECT_FALSE(test::ReadFile(log).empty()) << "the fault was never injected";
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_NE(result.err.find("the folder " + records.string() +
                                  " cannot be listed: Input/output error"),
                  std::string::npos)
            << result.err;
        EXPECT_TRUE(test::ReadFile(gallery / "imsmanifest.xml") == manifest);
        EXPECT_EQ(RecordCount(gallery), 4u);
        EXPECT_EQ(ListedFiles(gallery), kAllFiles);
        EXPECT_EQ(RegisteredManifest(), (gallery / "imsmanifest.xml").string());
    }
}

// Records go only after the files they list: a collection whose files cannot be deleted
// keeps its records (and its place in the gallery manifest), and the same command finishes
// the job once the cause is gone.
TEST_F(UnattendedTest, AnUninstallThatCannotDeleteACollectionsFilesKeepsItsRecords) {
    const fs::path gallery = dir_ / "gallery";
    ASSERT_EQ(Run({"/installall", "/source", source_.string(), "/destination", gallery.string()})
                  .exit_code,
              0);
    const std::set<std::string> math = {"math/ten-frame.svg", "math/counting.txt",
                                        "math/triangle.svg"};
    {
        test::ReadOnlyTree read_only(gallery / "math");
        if (!read_only.active()) {
            GTEST_SKIP() << read_only.reason();
        }
        const auto result = Run({"/uninstall"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find("cannot be deleted"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Its registration and records are kept."), std::string::npos)
            << result.err;
        EXPECT_EQ(RegisteredManifest(), (gallery / "imsmanifest.xml").string());
        EXPECT_TRUE(fs::exists(RecordPath("com.curatrix.demo.math.numbers", gallery)));
        EXPECT_TRUE(fs::exists(RecordPath("com.curatrix.demo.math.geometry", gallery)));
        EXPECT_EQ(RecordCount(gallery), 2u);
        EXPECT_EQ(ListedFiles(gallery), math);
        EXPECT_FALSE(fs::exists(gallery / "arts/circle.svg"));
    }
    const auto result = Run({"/uninstall"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    for (const std::string& file : kAllFiles) {
        EXPECT_FALSE(fs::exists(gallery / file)) << file;
    }
    EXPECT_FALSE(fs::exists(gallery / "Uninstall"));
    EXPECT_FALSE(fs::exists(gallery / "imsmanifest.xml"));
    EXPECT_FALSE(RegisteredManifest().has_value());
}

// A folder that the removal emptied but cannot remove fails its package the way a file that
// cannot be deleted does: the record stays, so the same command finishes the job later.
TEST_F(UnattendedTest, AnEmptiedFolderThatCannotBeRemovedKeepsItsRecordUntilARepeat) {
    const fs::path gallery = dir_ / "gallery";
    ASSERT_EQ(Run({"/installsome", "/c", "ARTS", "/source", source_.string(), "/destination",
                   gallery.string()})
                  .exit_code,
              0);
    const fs::path log = dir_ / "fault.log";
    // The folder goes after its three files, which lie below the same path.
    auto env = test::FaultEnvironment("unlinkat:EACCES:" + (gallery / "arts").string() + ":3:1");
    env["CURATRIX_FAULT_LOG"] = log.string();
    auto result = RunWith({"/uninstall", "--json"}, env);
    EXPECT_FALSE(test::ReadFile(log).empty()) << "the fault was never injected";
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find("Arts and Crafts: arts-shapes.zip: removing files: the folder " +
                              (gallery / "arts").string() +
                              ", which the removal emptied, cannot be removed: Permission denied"),
              std::string::npos)
        << result.err;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    ASSERT_EQ(report["failed"].size(), 1u) << report.dump();
    EXPECT_EQ(report["failed"][0]["package"], "arts-shapes.zip");
    EXPECT_TRUE(fs::exists(RecordPath("com.curatrix.demo.arts.shapes", gallery)));
    EXPECT_TRUE(fs::is_empty(gallery / "arts"));
    EXPECT_EQ(RegisteredManifest(), (gallery / "imsmanifest.xml").string());

    result = Run({"/uninstall"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(fs::exists(gallery / "arts"));
    EXPECT_FALSE(fs::exists(gallery / "Uninstall"));
    EXPECT_TRUE(fs::exists(gallery));
}

TEST_F(UnattendedTest, NoSourceAndNoConnectionFails) {
    WriteConfiguration("http://127.0.0.1:1/nothing-listens-here");
    const fs::path gallery = dir_ / "gallery";
    auto result = Run({"/installall", "/allowdownload", "/destination", gallery.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Failed to connect to the internet. "
                              "http://127.0.0.1:1/nothing-listens-here/gallery_categories.xml "
                              "cannot be downloaded: "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Connection refused"), std::string::npos) << result.err;
    result = Run({"/installall", "/source", (dir_ / "no-such-folder").string(), "/destination",
                  gallery.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_FALSE(fs::exists(gallery / "imsmanifest.xml"));
}

// A web source that cannot be read fails every unattended run with the cause and the
// address of the catalogue, on the console and in the JSON, although the gallery holds a
// catalogue copy from an earlier run: that copy would hide the updates the run misses.
TEST_F(UnattendedTest, AWebSourceThatCannotBeReadFailsTheRunWithTheCause) {
    const fs::path gallery = dir_ / "gallery";
    ASSERT_EQ(Run({"/installsome", "/c", "ARTS", "/source", server_.Url("/demo"), "/destination",
                   gallery.string()})
                  .exit_code,
              0);
    ASSERT_TRUE(fs::exists(gallery / "Uninstall" / "gallery_categories.xml"));
    const std::size_t records = RecordCount(gallery);
    test::ClosedPort closed;
    const struct {
        const char* what;
        std::string source;
        std::string cause;
    } sources[] = {
        {"refused", closed.Url("/demo"), "Connection refused"},
        {"missing", server_.Url("/moved-away"), "HTTP 404 Not Found"},
    };
    const std::vector<std::vector<std::string>> modes = {
        {"/installall"}, {"/installsome", "/c", "MATH"}, {"/installall", "--dry-run"}, {"--list"}};
    for (const auto& source : sources) {
        const std::string reason =
            "fetching: " + source.source + "/gallery_categories.xml cannot be downloaded: ";
        for (std::vector<std::string> args : modes) {
            SCOPED_TRACE(std::string(source.what) + " " + args[0] + " " + args.back());
            args.insert(args.end(), {"/source", source.source, "/destination", gallery.string()});
            auto result = Run(args);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(source.cause), std::string::npos) << result.err;

            args.push_back("--json");
            result = Run(args);
            EXPECT_EQ(result.exit_code, 1);
            const auto document = nlohmann::json::parse(result.out, nullptr, false);
            ASSERT_TRUE(document.is_object()) << result.out;
            const std::string error = document.value("error", "");
            EXPECT_NE(error.find(reason), std::string::npos) << error;
            EXPECT_NE(error.find(source.cause), std::string::npos) << error;
        }
    }
    EXPECT_EQ(RecordCount(gallery), records);
}

// Downloads one at a time and many at once alike.
TEST_F(UnattendedTest, APackageThatCannotBeDownloadedIsNamedByItsOwnAddress) {
    fs::remove(source_ / "math-geometry.zip");
    for (const char* connections : {"1", "4"}) {
        SCOPED_TRACE(connections);
        const fs::path gallery = dir_ / "gallery";
        const auto result = Run({"/installall", "/source", server_.Url("/demo"), "/destination",
                                 gallery.string(), "--connections", connections, "--json"});
        EXPECT_EQ(result.exit_code, 1);
        const auto document = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_TRUE(document.is_object()) << result.out;
        ASSERT_EQ(document["failed"].size(), 1u) << result.out;
        EXPECT_EQ(document["failed"][0].value("package", ""), "math-geometry.zip");
        EXPECT_EQ(
            document["failed"][0].value("reason", ""),
            server_.Url("/demo/math-geometry.zip") + " cannot be downloaded: HTTP 404 Not Found");
        fs::remove_all(gallery);
    }
}

// An https source served with the certificate of a school's own authority, which moved its
// content ("/moved" redirects to "/demo") and whose "/to-http" redirects to plain http.
class SecureSourceTest : public UnattendedTest {
  protected:
    void SetUp() override {
        UnattendedTest::SetUp();
        ASSERT_TRUE(authority_.ok()) << authority_.error();
        secure_ = std::make_unique<test::HttpTestServer>(authority_);
        auto& s = secure_->server();
        s.set_mount_point("/demo", source_.string());
        s.set_keep_alive_timeout(1);
        s.Get(R"(/moved/(.+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect("/demo/" + req.matches[1].str(), 301);
        });
        s.Get(R"(/to-http/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(server_.Url("/demo/" + req.matches[1].str()), 302);
        });
        secure_->Start();
    }

    void AddRoutes() override {
        server_.server().set_logger(
            [this](const httplib::Request&, const httplib::Response&) { ++plain_requests_; });
    }

    test::ProcessResult RunTrusting(const std::string& authority, std::vector<std::string> args) {
        auto env = test::CuratrixEnvironment(dir_.path());
        env.insert({{"SSL_CERT_FILE", authority}, {"SSL_CERT_DIR", ""}, {"CURL_CA_BUNDLE", ""}});
        return test::RunProgram(test::CuratrixCommand(dir_.path(), std::move(args)), env);
    }

    std::atomic<int> plain_requests_{0};
    test::TestCertificates authority_;
    std::unique_ptr<test::HttpTestServer> secure_;
};

TEST_F(SecureSourceTest, InstallsWhenTheSchoolsAuthorityIsTrustedAndNamesTheCertificateProblem) {
    const fs::path gallery = dir_ / "gallery";
    const std::vector<std::string> args = {"/installall", "/source", secure_->Url("/demo"),
                                           "/destination", gallery.string()};
    auto result = RunTrusting("", args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("fetching: " + secure_->Url("/demo/gallery_categories.xml") +
                              " cannot be downloaded: SSL certificate problem: unable to get "
                              "local issuer certificate"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(gallery / "imsmanifest.xml"));

    result = RunTrusting(authority_.authority().string(), args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ListedFiles(gallery), kAllFiles);
}

TEST_F(SecureSourceTest, StaysOnHttpsAndTellsTheAddressActuallyFetched) {
    const fs::path gallery = dir_ / "gallery";
    const std::string trusted = authority_.authority().string();
    auto result = RunTrusting(trusted, {"/installall", "/source", secure_->Url("/to-http"),
                                        "/destination", gallery.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(
        result.err.find("the server redirects to " + server_.Url("/demo/gallery_categories.xml")),
        std::string::npos)
        << result.err;
    EXPECT_EQ(plain_requests_, 0);
    EXPECT_FALSE(fs::exists(gallery / "imsmanifest.xml"));

    result = RunTrusting(trusted, {"/installsome", "/c", "MATH", "/source", secure_->Url("/moved"),
                                   "/destination", gallery.string(), "/verbose"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string log = result.out + result.err;
    for (const char* name : {"gallery_categories.xml", "math-numbers.zip"}) {
        EXPECT_NE(log.find("fetched " + secure_->Url("/moved/") + name + ", redirected to " +
                           secure_->Url("/demo/") + name),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(plain_requests_, 0);
}

// Without /source and /allowdownload the run has no source, even when the program's own
// folder holds a catalogue; the message says so instead of blaming that folder.
TEST_F(UnattendedTest, WithoutSourceOrAllowDownloadTheRunSaysNoSourceWasGiven) {
    fs::copy_file(source_ / "gallery_categories.xml", dir_ / "program" / "gallery_categories.xml");
    const fs::path gallery = dir_ / "gallery";
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"/installall"}, {"/installsome", "/c", "MATH"}}) {
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"/destination", gallery.string()});
        const auto result = Run(args);
        EXPECT_EQ(result.exit_code, 1) << mode[0];
        EXPECT_NE(result.err.find("No source was given and downloads are not allowed"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find("No catalogue was found"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(gallery / "imsmanifest.xml"));
    }
    const fs::path empty = dir_ / "empty";
    fs::create_directories(empty);
    const auto result =
        Run({"/installall", "/source", empty.string(), "/destination", gallery.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("No catalogue was found at the source: " + empty.string()),
              std::string::npos)
        << result.err;

    // A catalogue whose state cannot be read is not a missing one.
    const fs::path catalogue = source_ / "gallery_categories.xml";
    const fs::path log = dir_ / "fault.log";
    auto env = test::FaultEnvironment("stat:EIO:" + catalogue.string() + "$:0:1");
    env["CURATRIX_FAULT_LOG"] = log.string();
    const auto unreadable = RunWith(
        {"/installall", "/source", source_.string(), "/destination", gallery.string()}, env);
    EXPECT_FALSE(test::ReadFile(log).empty()) << "the fault was never injected";
    EXPECT_EQ(unreadable.exit_code, 1);
    EXPECT_NE(unreadable.err.find(catalogue.string() + " cannot be read: Input/output error"),
              std::string::npos)
        << unreadable.err;
}

// A report that cannot reach standard output (a full disk, a closed output) fails the run
// with the reason, so that a script reading it learns that it got nothing.
TEST_F(UnattendedTest, AReportThatCannotBeWrittenToStandardOutputFailsTheRun) {
    const fs::path gallery = dir_ / "gallery";
    const std::vector<std::vector<std::string>> commands = {
        {"--json", "/installsome", "/c", "MATH", "/source", source_.string(), "/destination",
         gallery.string()},
        {"--list", "/source", source_.string(), "/destination", gallery.string()},
        {"--dry-run", "/installall", "/source", source_.string(), "/destination", gallery.string()},
        {"--version"},
        {"--help"},
    };
    const struct {
        const char* redirection;
        const char* cause;
    } outputs[] = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
    for (const auto& output : outputs) {
        for (const auto& args : commands) {
            std::vector<std::string> argv = {
                "/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + output.redirection};
            for (const std::string& part : test::CuratrixCommand(dir_.path(), args)) {
                argv.push_back(part);
            }
            const auto result = test::RunProgram(argv, test::CuratrixEnvironment(dir_.path()));
            const std::string label = args[0] + std::string(" ") + output.redirection;
            EXPECT_EQ(result.exit_code, 1) << label << "\n" << result.err;
            EXPECT_NE(result.err.find(std::string("The output cannot be written to standard "
                                                  "output: ") +
                                      output.cause),
                      std::string::npos)
                << label << "\n"
                << result.err;
        }
    }
    // The install itself went through; only its report was lost.
    EXPECT_TRUE(fs::exists(gallery / "math" / "counting.txt"));
}

}  // namespace
}  // namespace curatrix
