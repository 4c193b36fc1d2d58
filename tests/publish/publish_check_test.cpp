// "curatrix-publish --check": a published source passes, and a source whose files no longer
// match its catalogue fails with the package named.
#include <gtest/gtest.h>

#include <functional>

#include "platform/sha256.h"
#include "tests/publish/publish_tree_fixture.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

class PublishCheckTest : public test::PublishTreeFixture {};

TEST_F(PublishCheckTest, APublishedSourcePassesAndEveryAlterationIsNamed) {
    ASSERT_EQ(Publish({tree_.string(), source_.string()}).exit_code, 0);
    const auto good = Publish({"--check", source_.string()});
    EXPECT_EQ(good.exit_code, 0) << good.err;
    EXPECT_EQ(good.out, "The source " + source_.string() +
                            " checks out: 2 collections, 2 packages and 1 string packs.\n");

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
             const auto at = text.find(" sha256=", text.find("id=\"org.example.shapes\""));
             text.erase(at, 8 + 2 + 64);
             WriteFile(catalogue, text);
         },
         "package org.example.shapes: the catalogue gives it no sha256"},
        {"a catalogue that names another package",
         [&] {
             std::string text = ReadFile(catalogue);
             text.replace(text.find("id=\"org.example.numbers\""), 24, "id=\"org.example.nobody\"");
             WriteFile(catalogue, text);
         },
         "package org.example.nobody: the catalogue names package org.example.nobody but its "
         "manifest says org.example.numbers"},
        {"a package holding content named like the installer's working files",
         [&] {
             auto spec = NumbersPackage();
             spec.organizations[0].items[0].resources[0].href = ".curatrix-run-unfinished";
             const std::string old_sha256 = *Sha256OfFile(source_ / "numbers.zip");
             ASSERT_TRUE(CreateArchiveFromFolder(
                 source_ / "numbers.zip", test::WritePackage(dir_ / "working-name", spec)));
             // Published so, with its own checksum: only the archive's content is wrong.
             std::string text = ReadFile(catalogue);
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source_);
        fs::copy(pristine, source_, fs::copy_options::recursive);
        c.Alter();
        const auto result = Publish({"--check", source_.string()});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find(c.line), std::string::npos) << c.line << "\n" << result.err;
        EXPECT_NE(result.err.find("The source " + source_.string() + " fails its check"),
                  std::string::npos);
    }
}

TEST(PublishedDemoSource, ComesFromThePublisherAndPassesItsCheck) {
    const auto result =
        test::PublishTreeFixture::Publish({"--check", std::string(CURATRIX_DEMO_SOURCE)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("3 collections, 4 packages and 6 string packs"), std::string::npos)
        << result.out;
}

}  // namespace
}  // namespace curatrix
