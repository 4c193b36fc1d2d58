#include "engine/installed_manifest.h"

#include <gtest/gtest.h>

#include "formats/gallery_paths.h"
#include "platform/file_util.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
using test::WriteFile;

// A record as a package manifest carries it: string versions first, then the package's LOM
// record, then organizations whose items carry metadata of their own.
std::string Record(const std::string& identifier, const std::string& version,
                   const std::string& string_versions = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<manifest identifier=\"MANIFEST-1\" xmlns:lom=\"http://ltsc.ieee.org/xsd/LOM\">\n"
           "  <orvangallery:stringversions>" +
           string_versions +
           "</orvangallery:stringversions>\n"
           "  <metadata>\n"
           "    <schema>IMS Content</schema>\n"
           "    <lom:lom>\n"
           "      <lom:general>\n"
           "        <lom:identifier><lom:catalog>URI</lom:catalog>"
           "<lom:entry>" +
           identifier +
           "</lom:entry></lom:identifier>\n"
           "        <lom:title><lom:string language=\"en\">Title</lom:string></lom:title>\n"
           "      </lom:general>\n"
           "      <lom:lifeCycle><lom:version><lom:string language=\"x-none\">" +
           version +
           "</lom:string></lom:version></lom:lifeCycle>\n"
           "    </lom:lom>\n"
           "  </metadata>\n"
           "  <organizations/>\n"
           "</manifest>\n";
}

TEST(RecordPathTest, NameFromBothHashesAndFolderCreated) {
    TempDir gallery;
    EXPECT_EQ(RecordFolder(gallery.path()), gallery / "Uninstall");
    EXPECT_FALSE(PathExists(gallery / "Uninstall"));
    EXPECT_EQ(RecordPath("abc", gallery.path()),
              gallery / "Uninstall" / "imsmanifestb885c8bb88650b.xml");
    EXPECT_TRUE(IsFolder(gallery / "Uninstall"));

    // 33 * 'A' + 'b' == 33 * 'B' + 'A': the forward hashes collide, the reversed ones do not.
    ASSERT_EQ(GalleryNameHash(std::string_view("Ab")), GalleryNameHash(std::string_view("BA")));
    EXPECT_NE(RecordFileName("Ab"), RecordFileName("BA"));

    // Hashes run over UTF-16 code units: a character above U+FFFF is two units, reversed
    // one by one (U+1F600 is D83D DE00).
    const std::u16string units = u"x\xD83D\xDE00";
    const std::u16string reversed =
        u"\xDE00\xD83D"
        u"x";
    char expected[64];
    std::snprintf(expected, sizeof expected, "imsmanifest%x%x.xml", GalleryNameHash(units),
                  GalleryNameHash(reversed));
    EXPECT_EQ(RecordFileName("x\xF0\x9F\x98\x80"), expected);
}

TEST(InstalledManifestTest, ReadsIdentifierVersionAndStringVersions) {
    TempDir dir;
    WriteFile(dir / "r.xml", Record("urn:pkg&amp;1", "2.0",
                                    "<lom:string language=\"fr\">1.1</lom:string>"
                                    "<lom:string language=\"de\">1.0</lom:string>"
                                    "<lom:string language=\"fr\">1.2</lom:string>"));
    CGalleryInstalledManifest record;
    EXPECT_EQ(record.Parse(dir / "r.xml"), S_OK);
    EXPECT_EQ(record.path(), dir / "r.xml");
    EXPECT_EQ(record.identifier(), "urn:pkg&1");
    EXPECT_EQ(record.version(), "2.0");
    const std::map<std::string, std::string> strings{{"de", "1.0"}, {"fr", "1.2"}};
    EXPECT_EQ(record.stringVersions(), strings);

    const CGalleryInstalledManifest copy = record;
    EXPECT_EQ(copy.identifier(), "urn:pkg&1");
    EXPECT_EQ(copy.result(), S_OK);
    EXPECT_EQ(copy.stringVersions(), strings);

    // Parsing another file with the same object forgets the first one's values.
    WriteFile(dir / "bare.xml",
              "<manifest><metadata><lom:lom><lom:general><lom:identifier>"
              "<lom:entry>other</lom:entry></lom:identifier></lom:general>"
              "</lom:lom></metadata></manifest>");
    EXPECT_EQ(record.Parse(dir / "bare.xml"), E_FAIL);
    EXPECT_EQ(record.version(), "");
    EXPECT_TRUE(record.stringVersions().empty());
}

TEST(InstalledManifestTest, ValuesMustComeFromThePackagesOwnMetadata) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string xml;
        HResult expected;
    } cases[] = {
        // The version appears only in an item's metadata, after the package's lom:lom ended.
        {"version after lom end",
         "<manifest><metadata><lom:lom><lom:general><lom:identifier><lom:entry>p</lom:entry>"
         "</lom:identifier></lom:general><lom:lifeCycle><lom:status/></lom:lifeCycle></lom:lom>"
         "</metadata><organizations><organization><item><metadata><lom:lom><lom:lifeCycle>"
         "<lom:version><lom:string>1.0</lom:string></lom:version></lom:lifeCycle></lom:lom>"
         "</metadata></item></organization></organizations></manifest>",
         E_FAIL},
        // A lom:string outside lom:version is not a version.
        {"title is not a version",
         "<manifest><metadata><lom:lom><lom:general><lom:identifier><lom:entry>p</lom:entry>"
         "</lom:identifier><lom:title><lom:string>1.0</lom:string></lom:title></lom:general>"
         "</lom:lom></metadata></manifest>",
         E_FAIL},
        // Version first, identifier second: order within lom:lom does not matter, and the
        // broken tail is never reached.
        {"version before identifier",
         "<manifest><metadata><lom:lom><lom:lifeCycle><lom:version><lom:string>3</lom:string>"
         "</lom:version></lom:lifeCycle><lom:general><lom:identifier><lom:entry>p</lom:entry>"
         "</lom:identifier></lom:general></lom:lom><broken",
         S_OK},
        // An empty version string is still a version.
        {"empty version",
         "<manifest><metadata><lom:lom><lom:general><lom:identifier><lom:entry>p</lom:entry>"
         "</lom:identifier></lom:general><lom:lifeCycle><lom:version><lom:string/>"
         "</lom:version></lom:lifeCycle></lom:lom></metadata></manifest>",
         S_OK},
        // The values count only inside a root named manifest.
        {"root is not manifest",
         "<package><metadata><lom:lom><lom:general><lom:identifier><lom:entry>p</lom:entry>"
         "</lom:identifier></lom:general><lom:lifeCycle><lom:version><lom:string>1"
         "</lom:string></lom:version></lom:lifeCycle></lom:lom></metadata></package>",
         E_FAIL},
        {"empty file", "", E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "r.xml", c.xml);
        CGalleryInstalledManifest record;
        EXPECT_EQ(record.Parse(dir / "r.xml"), c.expected);
    }
    CGalleryInstalledManifest missing;
    EXPECT_EQ(missing.Parse(dir / "missing.xml"), E_FAIL);
}

TEST(RecordIndexTest, IndexesReadableRecordsByIdentifier) {
    TempDir gallery;
    RecordIndex index;
    index["stale"] = CGalleryInstalledManifest();
    EXPECT_EQ(LoadRecordIndex(gallery.path(), index), S_OK);  // no record folder at all
    EXPECT_TRUE(index.empty());

    const fs::path folder = RecordFolder(gallery.path());
    WriteFile(RecordPath("a", gallery.path()),
              Record("a", "1.0", "<lom:string language=\"fr\">1.0</lom:string>"));
    WriteFile(folder / "imsmanifest-noversion.xml",
              "<manifest><metadata><lom:lom><lom:general><lom:identifier><lom:entry>b"
              "</lom:entry></lom:identifier></lom:general></lom:lom></metadata></manifest>");
    WriteFile(folder / "imsmanifest-empty.xml", "");
    // Names outside the pattern are never read, even when they hold a valid record.
    WriteFile(folder / "record-c.xml", Record("c", "1.0"));
    WriteFile(folder / "imsmanifest-c.xml.bak", Record("c", "1.0"));
    WriteFile(folder / "gallery_categories.xml", "<categories/>");
    fs::create_directories(folder / "imsmanifest-folder.xml");
    // Two records for one package: the one listed later wins.
    WriteFile(folder / "imsmanifest-d1.xml", Record("d", "1.0"));
    WriteFile(folder / "imsmanifest-d2.xml", Record("d", "2.0"));

    EXPECT_EQ(LoadRecordIndex(gallery.path(), index), S_OK);
    ASSERT_EQ(index.size(), 2u);
    ASSERT_EQ(index.count("a"), 1u);
    EXPECT_EQ(index.at("a").version(), "1.0");
    EXPECT_EQ(index.at("a").path(), RecordPath("a", gallery.path()));
    EXPECT_EQ(index.at("a").stringVersions().at("fr"), "1.0");

    fs::path last_d;
    for (const fs::path& file : ListFiles(folder, "imsmanifest*.xml")) {
        if (file.filename().string().starts_with("imsmanifest-d")) {
            last_d = file;
        }
    }
    ASSERT_EQ(index.count("d"), 1u);
    EXPECT_EQ(index.at("d").path(), last_d);
    EXPECT_EQ(index.at("d").version(), last_d.filename() == "imsmanifest-d2.xml" ? "2.0" : "1.0");
}

// Large folders are read by two threads; the index is the same as one reader's.
TEST(RecordIndexTest, ALargeFolderIsIndexedInListingOrder) {
    TempDir gallery;
    const fs::path folder = RecordFolder(gallery.path());
    constexpr int kRecords = 1200;
    for (int i = 0; i < kRecords; ++i) {
        const std::string id = "pkg-" + std::to_string(i);
        WriteFile(RecordPath(id, gallery.path()), Record(id, std::to_string(i)));
    }
    // Records of one package spread over the whole listing, and unreadable ones.
    for (int i = 0; i < 40; ++i) {
        WriteFile(folder / ("imsmanifest-dup" + std::to_string(i) + ".xml"),
                  Record("dup", std::to_string(i)));
        WriteFile(folder / ("imsmanifest-bad" + std::to_string(i) + ".xml"), "<manifest>");
    }
    std::string last_dup;
    for (const fs::path& file : ListFiles(folder, "imsmanifest*.xml")) {
        if (file.filename().string().starts_with("imsmanifest-dup")) {
            last_dup = file.filename().string();
        }
    }
    RecordIndex index;
    EXPECT_EQ(LoadRecordIndex(gallery.path(), index), S_OK);
    ASSERT_EQ(index.size(), static_cast<std::size_t>(kRecords + 1));
    for (int i = 0; i < kRecords; i += 97) {
        const std::string id = "pkg-" + std::to_string(i);
        ASSERT_EQ(index.count(id), 1u) << id;
        EXPECT_EQ(index.at(id).version(), std::to_string(i));
        EXPECT_EQ(index.at(id).path(), RecordPath(id, gallery.path()));
    }
    EXPECT_EQ(index.at("dup").path(), folder / last_dup);
}

}  // namespace
}  // namespace curatrix
