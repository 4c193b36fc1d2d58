// "curatrix-publish --check": a published source passes, and a source whose files no longer
// match its catalogue fails with the package named.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "platform/sha256.h"
#include "tests/publish/publish_tree_fixture.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Fixture for check cases. Edit lets a case change one catalogue attribute with a pattern instead
// of fixed offsets.
class PublishCheckTest : public test::PublishTreeFixture {
  protected:
    // Replaces the first match in the file, as a hand edit would.
    static void Edit(const fs::path& file, const std::regex& pattern, const std::string& with) {
        const std::string text = ReadFile(file);
        const std::string edited =
            std::regex_replace(text, pattern, with, std::regex_constants::format_first_only);
        // Fails the case when the pattern matched nothing. Otherwise the check would run on an
        // unaltered catalogue and its expectation would fail for the wrong reason. The assertion
        // returns only from Edit, but gtest still records the failure.
        ASSERT_NE(edited, text);
        WriteFile(file, edited);
    }
};

TEST_F(PublishCheckTest, APublishedSourcePassesAndEveryAlterationIsNamed) {
    // The check needs a published source, so the tree is published into source_ first.
    ASSERT_EQ(Publish({tree_.string(), source_.string()}).exit_code, 0);
    const auto good = Publish({"--check", source_.string()});
    EXPECT_EQ(good.exit_code, 0) << good.err;
    // The counts come from the fixture tree: shapes and numbers make two collections with one
    // package each, and the German shapes-de is the only string pack.
    EXPECT_EQ(good.out, "The source " + source_.string() +
                            " checks out: 2 collections, 2 packages and 1 string packs.\n");

    // This copy of the good source lets every case below start from the same unaltered files.
    const fs::path pristine = dir_ / "pristine";
    fs::copy(source_, pristine, fs::copy_options::recursive);
    const fs::path catalogue = source_ / "gallery_categories.xml";
    struct Case {
        const char* name;
        std::function<void()> Alter;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"one byte of a package",
         [&] {
             std::string bytes = ReadFile(source_ / "numbers.zip");
             // Flipping the low bit of the middle byte keeps the archive's size but changes its
             // SHA-256, so only the checksum comparison can catch it.
             bytes[bytes.size() / 2] ^= 0x01;
             WriteFile(source_ / "numbers.zip", bytes);
         },
         (source_ / "numbers.zip").string() + ": package org.example.numbers: its SHA-256 is "},
        {"a missing string pack", [&] { fs::remove(source_ / "shapes-de.zip"); },
         (source_ / "shapes-de.zip").string() + ": string pack shapes-de.zip (de): the file is "
                                                "missing"},
        {"an entry without checksum",
         [&] {
             std::string text = ReadFile(catalogue);
             // The search for the sha256 attribute starts at the shapes entry's id, so the numbers
             // entry keeps its checksum.
             const auto at = text.find(" sha256=", text.find("id=\"org.example.shapes\""));
             // 8 + 2 + 64 is the length of ` sha256=`, its two quotes and a 64-digit hex digest.
             text.erase(at, 8 + 2 + 64);
             WriteFile(catalogue, text);
         },
         "package org.example.shapes: the catalogue gives it no sha256"},
        {"a catalogue that names another package",
         [&] {
             std::string text = ReadFile(catalogue);
             // 24 is the length of `id="org.example.numbers"`: 4 for `id="`, 19 for the identifier
             // and 1 for the closing quote.
             text.replace(text.find("id=\"org.example.numbers\""), 24, "id=\"org.example.nobody\"");
             WriteFile(catalogue, text);
         },
         "package org.example.nobody: the catalogue names package org.example.nobody but its "
         "manifest says org.example.numbers"},
        // Every attribute the publisher works out of the files is worked out again; the seal
        // on the last line covers what the files cannot tell, such as a collection's version.
        {"a changed size",
         [&] { Edit(catalogue, std::regex(" size=\"[0-9]+\""), " size=\"99999\""); },
         "gallery_categories.xml line 4: collection " + std::string(test::kShapesGuid) +
             ": its size says \"99999\" but its package archives hold "},
        {"a changed count", [&] { Edit(catalogue, std::regex(" count=\"2\""), " count=\"3\""); },
         "its count says \"3\" but its packages list 2 objects"},
        {"a changed disksize",
         [&] { Edit(catalogue, std::regex(" disksize=\"[0-9]+\""), " disksize=\"1\""); },
         "its disksize says \"1\" but its packages install 23 bytes"},
        {"a changed strings attribute",
         [&] { Edit(catalogue, std::regex("strings=\"de:1.0\""), "strings=\"de:2.0\""); },
         "package org.example.shapes: its strings attribute says \"de:2.0\" but the string "
         "packs of its collection give \"de:1.0\""},
        {"a changed collection version",
         [&] { Edit(catalogue, std::regex("version=\"2.0\" size="), "version=\"2.1\" size="); },
         catalogue.string() + ": catalogue: it was changed after it was published"},
        {"a catalogue without its seal", [&] { Edit(catalogue, std::regex("<!--.*-->\n"), ""); },
         catalogue.string() + ": catalogue: its last line is not the seal"},
        {"a package holding content named like the installer's working files",
         [&] {
             auto spec = NumbersPackage();
             spec.organizations[0].items[0].resources[0].href = ".curatrix-run-unfinished";
             // The old digest is kept so its text can be found in the catalogue after the archive
             // is rebuilt.
             const std::string old_sha256 = *Sha256OfFile(source_ / "numbers.zip");
             ASSERT_TRUE(CreateArchiveFromFolder(source_ / "numbers.zip",
                                                 test::WritePackage(dir_ / "working-name", spec)));
             // Published so, with its own checksum: only the archive's content is wrong.
             std::string text = ReadFile(catalogue);
             // The new digest goes in place of the old one, so the catalogue agrees with the
             // rebuilt archive and only the reserved entry name can fail the check.
             text.replace(text.find(old_sha256), 64, *Sha256OfFile(source_ / "numbers.zip"));
             WriteFile(catalogue, text);
         },
         (source_ / "numbers.zip").string() + ": package archive: the installer would refuse "
                                              "it: entry .curatrix-run-unfinished uses a name "
                                              "reserved for the installer's working files"},
        {"a catalogue that does not read",
         [&] { WriteFile(catalogue, "<gallery>\n<categories>\n"); },
         catalogue.string() + ": catalogue: the installer cannot read it: "},
    };
    // The cases run in order against one source_ folder, so each run restores it from the pristine
    // copy before altering it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source_);
        fs::copy(pristine, source_, fs::copy_options::recursive);
        // Alter captures source_ and catalogue by reference, so it works on the folder that was
        // just restored.
        c.Alter();
        const auto result = Publish({"--check", source_.string()});
        EXPECT_EQ(result.exit_code, 1);
        // This is a substring search because several expected lines stop before a computed value,
        // such as the archive's actual SHA-256 or size.
        EXPECT_NE(result.err.find(c.line), std::string::npos) << c.line << "\n" << result.err;
        EXPECT_NE(result.err.find("The source " + source_.string() + " fails its check"),
                  std::string::npos);
    }
}

// Runs the check on the bundled demo source directly, without a fixture tree, which is why Publish
// is static.
TEST(PublishedDemoSource, ComesFromThePublisherAndPassesItsCheck) {
    const auto result =
        test::PublishTreeFixture::Publish({"--check", std::string(CURATRIX_DEMO_SOURCE)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Only the counts are matched, since the full line includes the demo source's path.
    EXPECT_NE(result.out.find("3 collections, 4 packages and 6 string packs"), std::string::npos)
        << result.out;
}

}  // namespace
}  // namespace curatrix
