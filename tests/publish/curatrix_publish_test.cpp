// The publisher end to end: a small tree published and installed by the real curatrix
// program, the same bytes from the same tree, refusals of broken input, and its command line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>

#include "platform/file_util.h"
#include "platform/sha256.h"
#include "tests/publish/publish_tree_fixture.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

class CuratrixPublishTest : public test::PublishTreeFixture {
  protected:
    // Every file of a folder with its digest, one a line in name order: two sources compare
    // with a readable difference.
    static std::string Digests(const fs::path& folder) {
        std::string lines;
        std::set<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            files.insert(entry.path());
        }
        for (const fs::path& file : files) {
            lines +=
                file.filename().string() + " " + Sha256OfFile(file).value_or("unreadable") + "\n";
        }
        return lines;
    }

    // The real curatrix installs every collection of the source into the gallery.
    test::ProcessResult InstallSource(const fs::path& gallery) const {
        WriteFile(dir_ / "configuration.xml",
                  std::string("<Configuration><Gallery "
                              "GUID=\"{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}\" "
                              "DefaultSource=\"http://127.0.0.1:1/none\">"
                              "<Category ShortID=\"SHAPES\" OrderString=\"1\" GUID=\"") +
                      test::kShapesGuid +
                      "\"/><Category ShortID=\"NUMBERS\" OrderString=\"2\" GUID=\"" +
                      test::kNumbersGuid + "\"/></Gallery></Configuration>");
        fs::create_directories(dir_ / "tmp");
        return test::RunCuratrix(dir_.path(), {"/installall", "/source", source_.string(),
                                               "/destination", gallery.string()});
    }

    // Everything beside the source must be what the test made: no working folder is left.
    void ExpectNoLeftovers() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            names.insert(entry.path().filename().string());
        }
        names.erase("tree");
        names.erase("numbers-work");
        names.erase("source");
        names.erase("again");
        EXPECT_TRUE(names.empty()) << *names.begin();
    }
};

TEST_F(CuratrixPublishTest, PublishedTreeCarriesChecksumsAndInstallsWithCuratrix) {
    const auto published = Publish({tree_.string(), source_.string()});
    ASSERT_EQ(published.exit_code, 0) << published.err;
    EXPECT_EQ(published.out, "Published 2 collections, 2 packages and 1 string packs to " +
                                 source_.string() + ".\n");
    ExpectNoLeftovers();

    tinyxml2::XMLDocument catalogue;
    ASSERT_EQ(catalogue.LoadFile((source_ / "gallery_categories.xml").c_str()),
              tinyxml2::XML_SUCCESS);
    const auto* categories = catalogue.RootElement()->FirstChildElement("categories");
    const auto* shapes = categories->FirstChildElement("category");
    const auto* numbers = shapes->NextSiblingElement("category");
    ASSERT_NE(numbers, nullptr);
    EXPECT_STREQ(shapes->Attribute("id"), test::kShapesGuid);
    EXPECT_STREQ(shapes->Attribute("count"), "2");
    EXPECT_EQ(shapes->Attribute("disksize"),
              std::to_string(std::string("<svg>circle</svg><svg/>").size()));
    EXPECT_EQ(shapes->Attribute("size"), std::to_string(fs::file_size(source_ / "shapes-pkg.zip")));
    const auto* shapes_file = shapes->FirstChildElement("files")->FirstChildElement("file");
    EXPECT_STREQ(shapes_file->Attribute("id"), "org.example.shapes");
    EXPECT_STREQ(shapes_file->Attribute("version"), "1.2");
    EXPECT_STREQ(shapes_file->Attribute("strings"), "de:1.0");
    const auto* numbers_file = numbers->FirstChildElement("files")->FirstChildElement("file");
    EXPECT_STREQ(numbers_file->Attribute("id"), "org.example.numbers");
    EXPECT_EQ(numbers_file->Attribute("strings"), nullptr);
    // A ready archive is published as it is.
    EXPECT_EQ(ReadFile(source_ / "numbers.zip"), ReadFile(tree_ / "numbers" / "numbers.zip"));
    const auto* removal = catalogue.RootElement()
                              ->FirstChildElement("mandatory")
                              ->FirstChildElement("removals")
                              ->FirstChildElement("removal");
    EXPECT_STREQ(removal->Attribute("id"), "org.example.retired");

    // Every package and pack entry carries the digest of its file.
    int entries = 0;
    for (const auto* entry : {shapes_file, numbers_file,
                              shapes->FirstChildElement("strings")->FirstChildElement("pack")}) {
        ASSERT_NE(entry->Attribute("sha256"), nullptr) << entry->GetText();
        EXPECT_EQ(entry->Attribute("sha256"), Sha256OfFile(source_ / entry->GetText()))
            << entry->GetText();
        ++entries;
    }
    EXPECT_EQ(entries, 3);
    // Served to everyone, whatever the umask of the one who published.
    EXPECT_EQ(fs::status(source_).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(fs::status(source_ / "shapes-pkg.zip").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    const fs::path gallery = dir_ / "gallery";
    const auto installed = InstallSource(gallery);
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(ReadFile(gallery / "shapes" / "circle.svg"), "<svg>circle</svg>");
    EXPECT_EQ(ReadFile(gallery / "numbers" / "one.txt"), "one");
    EXPECT_EQ(ListFiles(gallery / "Uninstall", "imsmanifest*.xml").size(), 2u);
    EXPECT_NE(ReadFile(gallery / "imsmanifest.xml").find("Formen"), std::string::npos)
        << "the German string pack was not applied";
}

TEST_F(CuratrixPublishTest, TheSameTreeGivesTheSameBytesWhateverTheFileTimesAndModes) {
    ASSERT_EQ(Publish({tree_.string(), source_.string()}).exit_code, 0);
    const std::string first = Digests(source_);

    // Same contents, other times and permissions.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const auto& entry : fs::recursive_directory_iterator(tree_)) {
        if (entry.is_regular_file()) {
            fs::last_write_time(entry.path(), past);
            fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    const fs::path again = dir_ / "again";
    ASSERT_EQ(Publish({tree_.string(), again.string()}).exit_code, 0);
    EXPECT_EQ(Digests(again), first);

    // Publishing over an earlier source replaces it whole: a package the tree no longer
    // holds leaves the source.
    const std::string numbers_description = ReadFile(tree_ / "numbers" / "collection.xml");
    auto extra = NumbersPackage();
    extra.id = "org.example.extra";
    ASSERT_TRUE(CreateArchiveFromFolder(tree_ / "numbers" / "extra.zip",
                                        test::WritePackage(dir_ / "numbers-work" / "x", extra)));
    std::string with_extra = numbers_description;
    with_extra.insert(with_extra.find("</files>"), "<file>extra.zip</file>");
    WriteFile(tree_ / "numbers" / "collection.xml", with_extra);
    ASSERT_EQ(Publish({tree_.string(), source_.string()}).exit_code, 0);
    ASSERT_TRUE(fs::exists(source_ / "extra.zip"));
    WriteFile(tree_ / "numbers" / "collection.xml", numbers_description);
    const auto replaced = Publish({tree_.string(), source_.string()});
    ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
    EXPECT_EQ(Digests(source_), first);
    ExpectNoLeftovers();
}

// A blank picture or a stretch of silence packs beyond 1000:1; below the size where the
// ratio is judged it is ordinary content that publishes, checks and installs. Beyond it the
// publisher refuses what it wrote, with the installer's reason, instead of publishing a
// source that every install refuses.
TEST_F(CuratrixPublishTest, ABlankFileIsPublishedAsTheInstallerWillTakeIt) {
    const fs::path shapes = tree_ / "shapes" / "shapes-pkg";
    const auto with_blank_file = [&](std::size_t mib) {
        auto spec = ShapesPackage();
        spec.organizations[0].items[0].resources.push_back(
            {"org.example.blank", "shapes/blank.bmp", std::string(mib << 20, '\0')});
        fs::remove_all(shapes);
        test::WritePackage(shapes, spec);
    };
    with_blank_file(65);
    const auto refused = Publish({tree_.string(), source_.string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("shapes/shapes-pkg: package archive: the installer would refuse "
                               "it: entry shapes/blank.bmp "),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(source_));
    ExpectNoLeftovers();

    with_blank_file(20);
    const auto published = Publish({tree_.string(), source_.string()});
    ASSERT_EQ(published.exit_code, 0) << published.err;
    const auto checked = Publish({"--check", source_.string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
    const fs::path gallery = dir_ / "gallery";
    const auto installed = InstallSource(gallery);
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(fs::file_size(gallery / "shapes" / "blank.bmp"), std::uintmax_t{20} << 20);
}

// A folder listing that fails part way (a flaky network share) is a fault naming the folder,
// not an abort, and nothing is written.
TEST_F(CuratrixPublishTest, AFolderThatCannotBeListedIsAFault) {
    const fs::path log = dir_ / "numbers-work" / "faults.log";
    for (const char* folder : {"/tree", "/tree/shapes/shapes-pkg/shapes"}) {
        SCOPED_TRACE(folder);
        fs::remove(log);
        // Past ".", ".." and the first entry: the listing breaks off while it is read.
        auto environment = test::FaultEnvironment(std::string("readdir:EIO:") + folder + ":3:1");
        environment["CURATRIX_FAULT_LOG"] = log.string();
        environment["LC_ALL"] = "C";
        environment["LANG"] = "C";
        if (std::string(folder) == "/tree") {
            fs::remove(tree_ / "source.xml");  // the tree itself is listed for its collections
        }
        const auto result = test::RunProgram(
            {PublishBinary().string(), tree_.string(), source_.string()}, environment);
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_NE(result.err.find("it cannot be read: Input/output error"), std::string::npos)
            << result.err;
        EXPECT_TRUE(fs::exists(log)) << "the injected failure was not hit";
        EXPECT_FALSE(fs::exists(source_));
        BuildTree();
    }
}

// A folder of the tree that the publisher may not look into could be a collection: it is a
// fault, never a folder without one (the source would silently lack that collection).
TEST_F(CuratrixPublishTest, ACollectionFolderThatCannotBeReadIsAFault) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the publisher as another user";
    }
    fs::remove(tree_ / "source.xml");
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::permissions(tree_ / "numbers", fs::perms::none);
    const auto result =
        test::RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                          PublishBinary().string(), tree_.string(), source_.string()},
                         {{"LC_ALL", "C"}, {"LANG", "C"}});
    fs::permissions(tree_ / "numbers", fs::perms::owner_all);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("numbers/collection.xml: collection numbers: it cannot be read: "
                              "Permission denied"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(source_));
}

// Publishing replaces an existing folder only when it holds nothing but a source's own files,
// and never when the input tree lies inside it (that tree would be deleted with the source).
TEST_F(CuratrixPublishTest, OnlyTheFilesOfASourceAreReplacedAndNeverTheInputTree) {
    ASSERT_EQ(Publish({tree_.string(), source_.string()}).exit_code, 0);
    const fs::path inner_tree = source_ / "tree";
    fs::rename(tree_, inner_tree);
    const auto inside = Publish({inner_tree.string(), source_.string()});
    EXPECT_EQ(inside.exit_code, 1);
    EXPECT_NE(inside.err.find(inner_tree.string() +
                              ": input tree: it lies inside the output "
                              "folder " +
                              source_.string()),
              std::string::npos)
        << inside.err;
    // The same through a link to the tree.
    fs::create_symlink(inner_tree, dir_ / "tree");
    const auto through_link = Publish({tree_.string(), source_.string()});
    EXPECT_EQ(through_link.exit_code, 1);
    EXPECT_NE(through_link.err.find("it lies inside the output folder"), std::string::npos)
        << through_link.err;
    EXPECT_TRUE(fs::exists(inner_tree / "shapes" / "shapes-pkg" / "imsmanifest.xml"));
    fs::remove(dir_ / "tree");
    fs::rename(inner_tree, tree_);

    struct Case {
        const char* name;
        std::function<void()> Add;
        std::string line;
        fs::path kept;
    } cases[] = {
        {"a file the catalogue does not name", [&] { WriteFile(source_ / "notes.txt", "mine"); },
         (source_ / "notes.txt").string() + ": output folder: the source's catalogue does not "
                                            "name it",
         source_ / "notes.txt"},
        {"a folder beside the source's files",
         [&] { WriteFile(source_ / "shapes-pkg.zip.d" / "mine.txt", "mine"); },
         (source_ / "shapes-pkg.zip.d").string() + ": output folder: the source's catalogue "
                                                   "does not name it",
         source_ / "shapes-pkg.zip.d" / "mine.txt"},
        {"a catalogue that does not read",
         [&] { WriteFile(source_ / "gallery_categories.xml", "<gallery>"); },
         source_.string() + ": output folder: its catalogue does not read",
         source_ / "numbers.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source_);
        ASSERT_EQ(Publish({tree_.string(), source_.string()}).exit_code, 0);
        c.Add();
        const auto result = Publish({tree_.string(), source_.string()});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find(c.line), std::string::npos) << result.err;
        EXPECT_TRUE(fs::exists(c.kept));
    }
}

TEST_F(CuratrixPublishTest, RefusesBrokenInputWithOneLinePerFaultAndWritesNothing) {
    const fs::path shapes = tree_ / "shapes" / "shapes-pkg";
    struct Case {
        const char* name;
        std::function<void()> Break;
        std::vector<std::string> lines;  // each expected in the faults
        std::size_t faults = 1;
    };
    const std::vector<Case> cases = {
        {"missing resource file",
         [&] { fs::remove(shapes / "shapes" / "circle.svg"); },
         {"shapes/shapes-pkg: resource shapes/circle.svg: its file shapes/circle.svg is not in "
          "the package folder"}},
        {"identifier mismatch",
         [&] { WriteShapesDescription("<file id=\"org.example.other\">shapes-pkg</file>"); },
         {"shapes/collection.xml line 6: package shapes/shapes-pkg: the description names "
          "package org.example.other but its manifest says org.example.shapes"}},
        {"unsafe href",
         [&] {
             auto spec = ShapesPackage();
             spec.organizations[0].items[0].resources[0] = {"org.example.circle", "../circle.svg",
                                                            "", true};
             fs::remove_all(shapes);
             test::WritePackage(shapes, spec);
         },
         {"shapes/shapes-pkg: resource ../circle.svg: its href is not allowed in a gallery"}},
        {"content named like the installer's working files",
         [&] {
             auto spec = ShapesPackage();
             spec.organizations[0].items[0].resources[0] = {
                 "org.example.circle", "shapes/.circle.svg.curatrix-partial", "<svg/>"};
             fs::remove_all(shapes);
             test::WritePackage(shapes, spec);
             WriteFile(shapes / ".curatrix-run-unfinished", "");
         },
         {"shapes/shapes-pkg: file .curatrix-run-unfinished: the name is reserved for the "
          "installer's working files",
          "shapes/shapes-pkg: file shapes/.circle.svg.curatrix-partial: the name is reserved",
          "shapes/shapes-pkg: resource shapes/.circle.svg.curatrix-partial: its href is not "
          "allowed in a gallery: the name is reserved for the installer's working files"},
         3},
        {"unsafe package name",
         [&] { WriteShapesDescription("<file>../numbers/numbers.zip</file>"); },
         {"shapes/collection.xml line 6: package ../numbers/numbers.zip: the name is not safe"}},
        {"unreadable manifest",
         [&] {
             WriteFile(shapes / "imsmanifest.xml",
                       "<manifest>\n<organizations>\n<organization identifier=\"o\">\n<item>\n");
         },
         {"shapes/shapes-pkg/imsmanifest.xml line ",
          ": package manifest: it cannot be read as a content-package manifest"},
         1},
        {"manifest without identifier",
         [&] {
             auto spec = ShapesPackage();
             spec.id.clear();
             test::WritePackage(shapes, spec);
         },
         {"shapes/shapes-pkg/imsmanifest.xml: package manifest: it has no identifier"}},
        {"archive the installer refuses",
         [&] {
             fs::copy_file(test::TestDataDir() / "archives" / "path_traversal.zip",
                           tree_ / "numbers" / "numbers.zip", fs::copy_options::overwrite_existing);
         },
         {"numbers/numbers.zip: package archive: the installer would refuse it: entry "
          "../evil.txt is outside the gallery"}},
        {"symbolic link in a package",
         [&] { fs::create_symlink("/etc/passwd", shapes / "shapes" / "passwd"); },
         {"shapes/shapes-pkg: file shapes/passwd: it is a symbolic link"}},
        // Folders and archives the descriptions name are refused as links, as files are:
        // what they point to lies outside the tree.
        {"package folder that is a link",
         [&] {
             fs::rename(shapes, dir_ / "numbers-work" / "outside-pkg");
             fs::create_symlink(dir_ / "numbers-work" / "outside-pkg", shapes);
         },
         {"shapes/collection.xml line 6: package shapes-pkg: shapes-pkg is a symbolic "
          "link; the tree must hold the folders and files it publishes"}},
        {"ready archive that is a link",
         [&] {
             const fs::path archive = tree_ / "numbers" / "numbers.zip";
             fs::rename(archive, dir_ / "numbers-work" / "outside.zip");
             fs::create_symlink(dir_ / "numbers-work" / "outside.zip", archive);
         },
         {"numbers/collection.xml line 3: package numbers.zip: numbers.zip is a "
          "symbolic link"}},
        {"collection folder that is a link",
         [&] {
             fs::rename(tree_ / "numbers", dir_ / "numbers-work" / "outside-numbers");
             fs::create_symlink(dir_ / "numbers-work" / "outside-numbers", tree_ / "numbers");
         },
         {"source.xml line 3: collection numbers: numbers is a symbolic link"}},
        {"collection folder that is a link, found without source.xml",
         [&] {
             fs::remove(tree_ / "source.xml");
             fs::rename(tree_ / "numbers", dir_ / "numbers-work" / "outside-numbers");
             fs::create_symlink(dir_ / "numbers-work" / "outside-numbers", tree_ / "numbers");
         },
         {"numbers/collection.xml: collection numbers: numbers is a symbolic link"}},
        {"two packages with one identifier",
         [&] {
             auto spec = NumbersPackage();
             spec.id = "org.example.shapes";
             const auto folder = test::WritePackage(dir_ / "numbers-work", spec);
             ASSERT_TRUE(CreateArchiveFromFolder(tree_ / "numbers" / "numbers.zip", folder));
         },
         {"numbers/collection.xml line 3: package numbers/numbers.zip: the package identifier "
          "org.example.shapes is also that of the package at shapes/collection.xml line 6"}},
        {"every fault at once",
         [&] {
             fs::remove(shapes / "shapes" / "circle.svg");
             fs::remove(shapes / "shapes" / "square.svg");
             WriteFile(tree_ / "numbers" / "collection.xml", "<collection>");
         },
         {"resource shapes/circle.svg: its file", "resource shapes/square.svg: its file",
          "numbers/collection.xml line 1: description: it cannot be read"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildTree();
        c.Break();
        const auto result = Publish({tree_.string(), source_.string()});
        EXPECT_EQ(result.exit_code, 1);
        for (const std::string& line : c.lines) {
            EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
        }
        // One fault a line, then the closing line.
        EXPECT_EQ(static_cast<std::size_t>(std::count(result.err.begin(), result.err.end(), '\n')),
                  c.faults + 1)
            << result.err;
        EXPECT_NE(result.err.find("Nothing was published to " + source_.string()),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(source_));
        ExpectNoLeftovers();
    }
}

TEST_F(CuratrixPublishTest, AFolderThatIsNoSourceIsNotReplaced) {
    WriteFile(source_ / "notes.txt", "mine");
    const auto result = Publish({tree_.string(), source_.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(source_.string() + ": output folder: it is not empty and holds no "
                                                 "gallery_categories.xml"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(ReadFile(source_ / "notes.txt"), "mine");
}

TEST_F(CuratrixPublishTest, CommandLine) {
    const auto help = Publish({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: curatrix-publish [--sign KEY] TREE SOURCE", 0), 0u)
        << help.out;
    for (const char* option : {"\n  --new-key NAME ", "\n  --sign KEY ", "\n  --key PUBLIC "}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{}, "GENERIC_ERROR: expected an input tree and a source folder (see --help)\n"},
        {{"only-one"}, "GENERIC_ERROR: expected an input tree and a source folder (see --help)\n"},
        {{"--check"}, "GENERIC_ERROR: --check takes one source folder\n"},
        {{"--frobnicate", "a", "b"}, "UNKNOWN_PARAM: --frobnicate\n"},
    };
    for (const auto& c : refused) {
        const auto result = Publish(c.args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, c.err);
    }
}

}  // namespace
}  // namespace curatrix
