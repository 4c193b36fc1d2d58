/*
 * Tests OpenManifest and OpenManifestAt. These read an imsmanifest.xml from a file, a folder, or
 * an archive unpacked to a temporary folder into a ManifestDocument. FillModel builds a model
 * using every field the file keeps. ExpectReadForm then reshapes that model into what a read
 * returns, so DumpManifest strings of the two can be compared. Other tests cover path forms,
 * read-only files, reads relative to a folder descriptor, small hand-written manifests with
 * structural errors, and an observer that is told the progress at each end tag and can cancel.
 */
#include "formats/manifest_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "formats/gallery_paths.h"
#include "formats/lom_date.h"
#include "formats/manifest_writer.h"
#include "formats/zip_archive.h"
#include "platform/file_util.h"
#include "platform/unique_fd.h"
#include "tests/support/manifest_test_util.h"
#include "tests/support/recording_open_observer.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::DumpManifest;
using test::TempDir;

// A model that uses every field the file keeps, at three levels of folders.
void FillModel(ManifestDocument& document) {
    // The French entry has an empty version string, so empty values must survive the round trip.
    document.stringVersions = {{"en", "1.2"}, {"fr", ""}};
    document.metadata.identifier = "urn:gallery";
    document.metadata.version = "3.0";
    document.metadata.titles = {{"en", "Gallery"}, {"fr", "Galerie"}};
    document.metadata.keywords = {{"en", "all"}};

    ManifestOrganization* animals = document.NewOrganization();
    animals->readOnly = true;
    animals->metadata.identifier = "org-animals";
    animals->metadata.titles = {{"en", "Animals"}, {"de", "Tiere"}};
    // The & in the French keyword must be escaped when written.
    animals->metadata.keywords = {{"en", "zoo"}, {"fr", "zoo & ferme"}};
    animals->metadata.sortOverride = "A";

    ManifestItem* mammals = animals->NewItem();
    mammals->metadata.identifier = "folder-mammals";
    mammals->metadata.titles = {{"en", "Mammals"}};
    mammals->metadata.creationTime = ParseLomDate("2008-02-29T10:20:30");
    mammals->metadata.originalId = "orig-7";
    mammals->metadata.version = "1.0.4";

    ManifestItem* cats = mammals->NewChild();
    cats->metadata.identifier = "folder-cats";
    cats->metadata.titles = {{"fr", "Chats"}, {"zh-TW", "\xE8\xB2\x93 \xF0\x9F\x98\x80"}};
    ManifestResource* cat = cats->NewResource();
    // The space and & in the href test attribute escaping.
    cat->href = "mammals/cat & dog.png";
    cat->metadata.identifier = "res-cat";
    cat->metadata.format = "image/png";
    cat->metadata.titles = {{"en", "Cat <1>"}};
    cat->metadata.keywords = {{"en", "pet"}, {"en", "feline"}};
    cat->metadata.sortOverride = "cat";
    cat->metadata.version = "2";
    // kittens is nested under cats, which makes the third level of folders.
    ManifestItem* kittens = cats->NewChild();
    kittens->metadata.identifier = "folder-kittens";
    ManifestResource* kitten = kittens->NewResource();
    kitten->href = "mammals/kittens/k\xC3\xA4tzchen.swf";
    kitten->metadata.identifier = "res-kitten";
    kitten->metadata.format = "application/x-shockwave-flash";

    // No titles, no keywords: comes back with ("en", "") in both lists.
    ManifestResource* own = mammals->NewResource();
    own->href = "mammals/own.png";
    own->metadata.identifier = "res-own";

    // This folder has no children and no resources.
    ManifestItem* empty_folder = animals->NewItem();
    empty_folder->metadata.identifier = "folder-empty";
    empty_folder->metadata.titles = {{"en", "Empty"}};

    ManifestOrganization* plants = document.NewOrganization();
    plants->metadata.identifier = "org-plants";
    ManifestItem* trees = plants->NewItem();
    trees->metadata.identifier = "folder-trees";
    // The href is set through resources.back(), the resource NewResource just added.
    trees->NewResource()->metadata.identifier = "res-oak";
    trees->resources.back()->href = "oak.jpg";
}

// What a read gives back for a model: lists of titles and keywords are never empty.
void ExpectReadForm(ManifestDocument& document) {
    // A read always returns at least ("en", "") in the titles and in the keywords, so empty lists
    // get that entry here.
    auto fix = [](LomRecord& metadata) {
        if (metadata.titles.IsEmpty()) {
            metadata.titles.Add("en", "");
        }
        if (metadata.keywords.IsEmpty()) {
            metadata.keywords.Add("en", "");
        }
    };
    // The lambda is held in a std::function so it can call itself for child folders.
    std::function<void(ManifestItem&)> fix_item = [&](ManifestItem& item) {
        fix(item.metadata);
        for (ManifestItem* child : item.children) {
            fix_item(*child);
        }
        for (ManifestResource* resource : item.resources) {
            fix(resource->metadata);
        }
    };
    fix(document.metadata);
    for (ManifestOrganization* organization : document.organizations) {
        fix(organization->metadata);
        for (ManifestItem* item : organization->items) {
            fix_item(*item);
        }
    }
}

TEST(ManifestReader, WrittenModelReadsBackAndWritesTheSameBytes) {
    TempDir dir;
    ManifestDocument original;
    FillModel(original);
    ASSERT_EQ(SaveManifest(original, dir / "imsmanifest.xml"), S_OK);

    ManifestDocument read;
    ASSERT_EQ(OpenManifest(dir / "imsmanifest.xml", read), S_OK);
    // The original is adjusted only after it has been saved, so the file was written from the
    // empty lists.
    ExpectReadForm(original);
    EXPECT_EQ(DumpManifest(read), DumpManifest(original));
    // A read records the path it opened and the file's modification time. For a plain file it
    // leaves unpackedFolder empty.
    EXPECT_EQ(read.path, dir / "imsmanifest.xml");
    EXPECT_EQ(read.lastWriteTime, fs::last_write_time(dir / "imsmanifest.xml"));
    EXPECT_TRUE(read.unpackedFolder.empty());

    // Writing what was read gives the same file, and so does writing it once more.
    ASSERT_EQ(SaveManifest(read, dir / "again.xml"), S_OK);
    EXPECT_EQ(test::ReadFile(dir / "again.xml"), test::ReadFile(dir / "imsmanifest.xml"));
    ASSERT_EQ(SaveManifest(read, dir / "again.xml"), S_OK);
    EXPECT_EQ(test::ReadFile(dir / "again.xml"), test::ReadFile(dir / "imsmanifest.xml"));
}

TEST(ManifestReader, PathForms) {
    TempDir dir;
    ManifestDocument original;
    FillModel(original);
    // Given a folder, SaveManifest writes imsmanifest.xml inside it.
    ASSERT_EQ(SaveManifest(original, dir.path()), S_OK);
    const std::string expected = [&] {
        ManifestDocument read;
        EXPECT_EQ(OpenManifest(dir / "imsmanifest.xml", read), S_OK);
        return DumpManifest(read);
    }();

    ManifestDocument from_folder;
    ASSERT_EQ(OpenManifest(dir.path(), from_folder), S_OK);
    EXPECT_EQ(DumpManifest(from_folder), expected);
    EXPECT_EQ(from_folder.path, dir / "imsmanifest.xml");

    // The path is set to the manifest inside that folder even though the open fails.
    ManifestDocument nothing_there;  // no extension, names nothing: a folder to be
    EXPECT_LT(OpenManifest(dir / "missing", nothing_there), 0);
    EXPECT_EQ(nothing_there.path, dir / "missing" / "imsmanifest.xml");

    ManifestDocument other;
    // A .cache file gives E_NOTIMPL and an empty path gives E_INVALIDARG. A missing .xml only has
    // to give some failure.
    EXPECT_EQ(OpenManifest(dir / "imsmanifest_1234.cache", other), E_NOTIMPL);
    EXPECT_EQ(OpenManifest("", other), E_INVALIDARG);
    EXPECT_LT(OpenManifest(dir / "absent.xml", other), 0);
}

TEST(ManifestReader, ArchivePackageIsReadFromItsUnpackedFolder) {
    TempDir dir;
    const fs::path source = dir / "source";
    ASSERT_TRUE(CreateFolderWithParents(source / "mammals"));
    ManifestDocument original;
    FillModel(original);
    ASSERT_EQ(SaveManifest(original, source), S_OK);
    test::WriteFile(source / "mammals" / "own.png", "own bytes");
    test::WriteFile(source / "oak.jpg", "oak bytes");

    // Both .zip and an upper-case .GALLERY are opened as archives, so the extension match ignores
    // case.
    for (const char* name : {"package.zip", "package.GALLERY"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(CreateArchiveFromFolder(dir / name, source));
        fs::path unpacked;
        {
            ManifestDocument package;
            ASSERT_EQ(OpenManifest(dir / name, package), S_OK);
            unpacked = package.unpackedFolder;
            ASSERT_FALSE(unpacked.empty());
            EXPECT_EQ(package.path, unpacked / "imsmanifest.xml");
            // The unpacked folder must be open to its owner only.
            EXPECT_EQ(fs::status(unpacked).permissions() & fs::perms::all, fs::perms::owner_all);
            EXPECT_EQ(package.organizations.size(), 2u);
            // Resource hrefs are relative to the unpacked folder.
            EXPECT_EQ(test::ReadFile(
                          unpacked /
                          package.organizations.back()->items.front()->resources.front()->href),
                      "oak bytes");
            EXPECT_EQ(test::ReadFile(unpacked / "mammals/own.png"), "own bytes");
            EXPECT_TRUE(package.organizations.front()->readOnly);  // as written
            EXPECT_FALSE(package.organizations.back()->readOnly);
        }
        EXPECT_FALSE(fs::exists(unpacked));  // went with the document
    }

    test::WriteFile(dir / "broken.zip", "not an archive");
    ManifestDocument broken;
    // A .zip whose bytes are not an archive gives E_FAIL.
    EXPECT_EQ(OpenManifest(dir / "broken.zip", broken), E_FAIL);
}

TEST(ManifestReader, ReadOnlyFileOpensEveryOrganizationReadOnly) {
    TempDir dir;
    ManifestDocument original;
    original.NewOrganization()->metadata.identifier = "a";
    original.organizations.back()->readOnly = false;
    original.NewOrganization()->metadata.identifier = "b";
    original.organizations.back()->readOnly = true;
    ASSERT_EQ(SaveManifest(original, dir.path()), S_OK);

    ManifestDocument writable;
    ASSERT_EQ(OpenManifest(dir.path(), writable), S_OK);
    EXPECT_FALSE(writable.organizations.front()->readOnly);
    EXPECT_TRUE(writable.organizations.back()->readOnly);

    // Once the file is read-only, every organization opens read-only whatever flag was stored for
    // it.
    ASSERT_EQ(::chmod((dir / "imsmanifest.xml").c_str(), 0444), 0);
    ManifestDocument read_only;
    ASSERT_EQ(OpenManifest(dir.path(), read_only), S_OK);
    EXPECT_TRUE(read_only.organizations.front()->readOnly);
    EXPECT_TRUE(read_only.organizations.back()->readOnly);
}

// The same file read relative to its folder's descriptor gives the same document.
TEST(ManifestReader, AFileOfAnOpenFolderReadsAsByItsPath) {
    TempDir dir;
    ManifestDocument original;
    original.metadata.identifier = "pkg";
    original.NewOrganization()->metadata.identifier = "a";
    ASSERT_EQ(SaveManifest(original, dir / "record.xml"), S_OK);
    // One folder descriptor serves both modes. OpenManifestAt takes it together with the folder
    // path used to build the document's path.
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    for (const mode_t mode : {0644, 0444}) {
        ASSERT_EQ(::chmod((dir / "record.xml").c_str(), mode), 0);
        ManifestDocument by_path;
        ManifestDocument at;
        ASSERT_EQ(OpenManifest(dir / "record.xml", by_path), S_OK);
        ASSERT_EQ(OpenManifestAt(folder.get(), dir.path(), "record.xml", at), S_OK);
        EXPECT_EQ(at.path, by_path.path);
        EXPECT_EQ(at.lastWriteTime, by_path.lastWriteTime);
        EXPECT_EQ(at.metadata.identifier, "pkg");
        ASSERT_EQ(at.organizations.size(), 1u);
        EXPECT_EQ(at.organizations.front()->readOnly, by_path.organizations.front()->readOnly)
            << mode;
    }
    ManifestDocument missing;
    // A missing name gives the HResult made from ENOENT.
    EXPECT_EQ(OpenManifestAt(folder.get(), dir.path(), "missing.xml", missing),
              HResultFromErrno(ENOENT));
}

// Small manifests: the parts a writer would put around the organizations and resources.
std::string Lom(const std::string& entry, const std::string& inside_general = {}) {
    return "<lom:lom><lom:metaMetadata><lom:identifier><lom:entry>meta</lom:entry>"
           "</lom:identifier></lom:metaMetadata><lom:general><lom:identifier><lom:catalog>URI"
           "</lom:catalog><lom:entry>" +
           entry + "</lom:entry></lom:identifier>" + inside_general + "</lom:general></lom:lom>";
}
std::string Metadata(const std::string& entry, const std::string& inside_general = {}) {
    return "<metadata>" + Lom(entry, inside_general) + "</metadata>";
}
std::string Manifest(const std::string& organizations, const std::string& resources) {
    return "<?xml version=\"1.0\"?><manifest identifier=\"id1\"><metadata><schema>ADL SCORM"
           "</schema></metadata><organizations default=\"o\">" +
           organizations + "</organizations><resources>" + resources + "</resources></manifest>";
}
// This item refers by identifierref to the resource "x" declared in kResources.
const std::string kResourceRef =
    "<item identifier=\"r\" identifierref=\"x\"><title>IMS title</title>" + Metadata("R") +
    "</item>";
const std::string kResources =
    "<resource identifier=\"x\" href=\"a.png\"><file href=\"a.png\"/></resource>";
std::string Organization(const std::string& items) {
    return "<organization identifier=\"o\"><title>Org</title>" + items + Metadata("O") +
           "</organization>";
}
std::string Folder(const std::string& inside) {
    return "<item identifier=\"f\"><title>Folder</title>" + inside + Metadata("F") + "</item>";
}

// Each case gives the XML, the expected result and an optional check. The check runs only when the
// expected result is S_OK.
TEST(ManifestReader, SmallManifests) {
    struct Case {
        const char* name;
        std::string xml;
        HResult expected;
        std::function<void(const ManifestDocument&)> check;
    };
    auto first_resource = [](const ManifestDocument& d) -> const ManifestResource& {
        return *d.organizations.front()->items.front()->resources.front();
    };
    const std::vector<Case> cases = {
        {"well formed", Manifest(Organization(Folder(kResourceRef)), kResources), S_OK,
         [&](const ManifestDocument& d) {
             const ManifestResource& resource = first_resource(d);
             EXPECT_EQ(resource.href, "a.png");
             // The identifier comes from the general entry, and the IMS title stands in because
             // the LOM has no title.
             EXPECT_EQ(resource.metadata.identifier, "R");  // the LOM entry, not "meta" or "r"
             EXPECT_EQ(test::DumpStrings(resource.metadata.titles), "[en:IMS title]");
             EXPECT_EQ(d.organizations.front()->metadata.identifier, "O");
         }},
        {"identifierref directly under organization",
         Manifest(Organization(kResourceRef), kResources), E_FAIL, nullptr},
        {"item without metadata",
         Manifest(Organization(
                      Folder("<item identifier=\"r\" identifierref=\"x\"><title>T</title></item>")),
                  kResources),
         E_FAIL, nullptr},
        {"organization without metadata",
         Manifest("<organization identifier=\"o\"><title>Org</title></organization>", ""), E_FAIL,
         nullptr},
        {"pending resource at the end of resources",
         Manifest(Organization(Folder(kResourceRef)),
                  "<resource identifier=\"y\" href=\"b.png\"/>"),
         E_FAIL, nullptr},
        {"resource entry nobody refers to",
         Manifest(Organization(Folder(kResourceRef)),
                  "<resource identifier=\"y\" href=\"b.png\"/>" + kResources),
         S_OK, [&](const ManifestDocument& d) { EXPECT_EQ(first_resource(d).href, "a.png"); }},
        {"two references to one resource entry",
         Manifest(Organization(Folder(kResourceRef + kResourceRef)), kResources), S_OK,
         [](const ManifestDocument& d) {
             for (const ManifestResource* r : d.organizations.front()->items.front()->resources) {
                 EXPECT_EQ(r->href, "a.png");
             }
         }},
        {"folder item without identifier",
         Manifest(Organization("<item><title>F</title>" + kResourceRef + "<metadata/></item>"),
                  kResources),
         E_FAIL, nullptr},
        {"folder inside a resource reference",
         Manifest(Organization(Folder("<item identifier=\"r\" identifierref=\"x\">" + Folder("") +
                                      Metadata("R") + "</item>")),
                  kResources),
         E_FAIL, nullptr},
        {"resources inside an organization",
         Manifest("<organization identifier=\"o\"><resources/>" + Metadata("O") + "</organization>",
                  ""),
         E_FAIL, nullptr},
        {"organization inside an organization",
         Manifest("<organization identifier=\"o\">" + Organization("") + Metadata("O") +
                      "</organization>",
                  ""),
         E_FAIL, nullptr},
        {"lom:title outside metadata",
         Manifest("<lom:title><lom:string>x</lom:string></lom:title>", ""), E_FAIL, nullptr},
        {"lom:string without language is English; IMS title fills an empty lom:title",
         Manifest(Organization(Folder(
                      "<item identifier=\"r\" identifierref=\"x\"><title> IMS title </title>" +
                      Metadata("R",
                               "<lom:title></lom:title><lom:keyword><lom:string>  kw  "
                               "</lom:string></lom:keyword><lom:keyword><lom:string "
                               "language=\"de\">\xEF\xBB\xBF</lom:string></lom:keyword>") +
                      "</item>")),
                  kResources),
         S_OK,
         [&](const ManifestDocument& d) {
             const ManifestResource& resource = first_resource(d);
             EXPECT_EQ(test::DumpStrings(resource.metadata.titles), "[en:IMS title]");
             EXPECT_EQ(test::DumpStrings(resource.metadata.keywords), "[en:kw|de:]");
         }},
        {"older element names of sort key and creation date",
         Manifest(Organization(
                      Folder("<item identifier=\"r\" identifierref=\"x\">" +
                             Metadata("R",
                                      "<gallery:sortkey><lom:string language=\"fr\">fr</lom:string>"
                                      "<lom:string language=\"en-GB\">gb</lom:string>"
                                      "</gallery:sortkey>") +
                             "<metadata><lom:lom><lom:lifeCycle><gallery:creationdate>2008-02-29"
                             "</gallery:creationdate><lom:version><lom:string>  4.1 </lom:string>"
                             "</lom:version></lom:lifeCycle></lom:lom></metadata></item>")),
                  kResources),
         S_OK,
         [&](const ManifestDocument& d) {
             const LomRecord& metadata = first_resource(d).metadata;
             EXPECT_EQ(metadata.sortOverride, "gb");
             EXPECT_EQ(metadata.creationTime, ParseLomDate("2008-02-29"));
             EXPECT_EQ(metadata.version, "4.1");
         }},
        {"string versions and the document's metadata",
         "<manifest><orvangallery:stringversions><lom:string language=\"fr\">2</lom:string>"
         "<lom:string>1</lom:string></orvangallery:stringversions>" +
             Metadata("DOC") + "<organizations/><resources/></manifest>",
         S_OK,
         [](const ManifestDocument& d) {
             EXPECT_EQ(test::DumpStrings(d.stringVersions), "[fr:2|en:1]");
             EXPECT_EQ(d.metadata.identifier, "DOC");
         }},
        {"folder started inside a title list",
         Manifest(Organization("<item identifier=\"f\"><metadata><lom:lom><lom:general><lom:title>"
                               "<item identifier=\"g\"><lom:string>x</lom:string></item>"
                               "</lom:title></lom:general></lom:lom></metadata></item>"),
                  ""),
         E_FAIL, nullptr},
        {"not XML", "<manifest><organizations>", E_FAIL, nullptr},
    };

    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(dir / "imsmanifest.xml", c.xml);
        ManifestDocument document;
        EXPECT_EQ(OpenManifest(dir / "imsmanifest.xml", document), c.expected);
        if (c.check && c.expected == S_OK) {
            c.check(document);
        }
    }
}

TEST(ManifestReader, ObserverSeesEveryEndTagAndCanCancel) {
    TempDir dir;
    const std::string xml = Manifest(Organization(Folder(kResourceRef)), kResources);
    test::WriteFile(dir / "imsmanifest.xml", xml);

    // With S_OK the read goes on. The E_ABORT observer below stops the read after its first
    // report.
    test::RecordingOpenObserver watching(S_OK);
    ManifestDocument read;
    ASSERT_EQ(OpenManifest(dir / "imsmanifest.xml", read, &watching), S_OK);
    std::size_t end_tags = 0;
    // This counts the closing tags in the source, which is the number of reports expected. The
    // self-closing file element adds one more.
    for (std::size_t at = 0; (at = xml.find("</", at)) != std::string::npos; ++at) {
        ++end_tags;
    }
    end_tags += 1;  // <file .../> ends too
    EXPECT_EQ(watching.fractions.size(), end_tags);
    EXPECT_TRUE(std::is_sorted(watching.fractions.begin(), watching.fractions.end()));
    // Reported fractions must rise, start above zero and end within 0.01 of 1.
    EXPECT_GT(watching.fractions.front(), 0.0f);
    EXPECT_GT(watching.fractions.back(), 0.99f);
    EXPECT_LE(watching.fractions.back(), 1.0f);

    test::RecordingOpenObserver canceling(E_ABORT);
    ManifestDocument canceled;
    EXPECT_EQ(OpenManifest(dir / "imsmanifest.xml", canceled, &canceling), E_ABORT);
    // Cancelling at the first report stops the read, so only one fraction is recorded.
    EXPECT_EQ(canceling.fractions.size(), 1u);
}

}  // namespace
}  // namespace curatrix
