#include "formats/manifest_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::string Xml(const ManifestDocument& document) {
    auto writer = CreateXmlMemoryWriter();
    EXPECT_EQ(WriteManifestXml(document, *writer), S_OK);
    return writer->GetText();
}

// The identifier attributes in file order.
std::vector<std::string> Identifiers(const std::string& xml) {
    std::vector<std::string> ids;
    std::size_t at = 0;
    while ((at = xml.find("=\"id", at)) != std::string::npos) {
        const auto name_start = xml.rfind(' ', at) + 1;
        const auto end = xml.find('"', at + 2);
        ids.push_back(xml.substr(name_start, at - name_start) + "=" + xml.substr(at + 2, end - at - 2));
        at = end;
    }
    return ids;
}

TEST(ManifestWriter, EmptyDocument) {
    const std::string xml = Xml(ManifestDocument{});
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><manifest identifier=\"id1\" version=\"2006-01\" "
                        "orvangallery:filesource=\"Orvan Inkfolio Windows Version BUILD_NUMBER\" xmlns=\"http://www.imsglobal.org/xsd/imscp_v1p1\" "
                        "xmlns:adlcp=\"http://www.adlnet.org/xsd/adlcp_v1p3\" xmlns:lom=\"http://ltsc.ieee.org/xsd/LOM\" xmlns:orvangallery=",
                        0),
              0u)
        << xml;
    EXPECT_NE(xml.find("><metadata><schema>ADL SCORM</schema><schemaversion>CAM 1.3</schemaversion><lom:lom>"), std::string::npos);
    EXPECT_NE(xml.find("</metadata><organizations default=\"id2\"/><resources/></manifest>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find('\n'), std::string::npos);
    EXPECT_EQ(xml.find("stringversions"), std::string::npos);
}

TEST(ManifestWriter, IdentifiersOfOneOrganizationItemAndResource) {
    ManifestDocument document;
    ManifestItem* item = document.NewOrganization()->NewItem();
    item->NewResource()->href = "a b/c&d.png";
    const std::string xml = Xml(document);
    EXPECT_EQ(Identifiers(xml),
              (std::vector<std::string>{"identifier=id1", "default=id2", "identifier=id2", "identifier=id3",
                                        "identifier=id4", "identifierref=id5", "identifier=id5"}));
    EXPECT_NE(xml.find("<resource identifier=\"id5\" type=\"webcontent\" adlcp:scormType=\"asset\" href=\"a b/c&amp;d.png\">"
                       "<file href=\"a b/c&amp;d.png\"/></resource>"),
              std::string::npos);
    // A node without titles gets U+FEFF as its IMS title.
    EXPECT_NE(xml.find("<organization identifier=\"id2\" orvangallery:readonly=\"false\"><title>\xEF\xBB\xBF</title>"), std::string::npos);
}

TEST(ManifestWriter, ChildItemsComeBeforeTheResourcesOfTheirParent) {
    ManifestDocument document;
    document.stringVersions.Add("fr", "");
    ManifestOrganization* organization = document.NewOrganization();
    organization->readOnly = true;
    ManifestItem* folder = organization->NewItem();
    folder->metadata.titles.Add("en", "Folder");
    folder->NewResource()->metadata.titles.Add("en", "Own");
    ManifestItem* child = folder->NewChild();
    child->metadata.titles.Add("fr", "Enfant");
    child->NewResource()->href = "child.png";
    document.NewOrganization();

    const std::string xml = Xml(document);
    const auto own = xml.find("<title>Own</title>");
    const auto enfant = xml.find("<title>Enfant</title>");
    ASSERT_NE(own, std::string::npos);
    ASSERT_NE(enfant, std::string::npos);
    EXPECT_LT(enfant, own);
    EXPECT_NE(xml.find("<orvangallery:stringversions><lom:string language=\"fr\">\xEF\xBB\xBF</lom:string></orvangallery:stringversions>"),
              std::string::npos);
    EXPECT_NE(xml.find("orvangallery:readonly=\"true\""), std::string::npos);
    // Resources are listed children first as well: child.png (id8) before the folder's own (id10).
    EXPECT_EQ(Identifiers(xml),
              (std::vector<std::string>{"identifier=id1", "default=id2", "identifier=id2", "identifier=id3",
                                        "identifier=id4", "identifier=id5", "identifierref=id6",
                                        "identifier=id7", "identifierref=id8", "identifier=id9",
                                        "identifier=id6", "identifier=id8"}));
}

TEST(ManifestWriter, SaveReplacesWholeAndTwiceGivesTheSameBytes) {
    TempDir dir;
    ManifestDocument document;
    document.NewOrganization()->NewItem()->NewResource()->href = "x.png";
    ASSERT_EQ(SaveManifest(document, dir.path()), S_OK);  // an existing folder
    const std::string first = test::ReadFile(dir / "imsmanifest.xml");
    ASSERT_EQ(SaveManifest(document, dir / "imsmanifest.xml"), S_OK);
    EXPECT_EQ(test::ReadFile(dir / "imsmanifest.xml"), first);
    EXPECT_EQ(first, Xml(document));
    // Only the manifest is left: the temporary file went.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "imsmanifest.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    EXPECT_EQ(SaveManifest(document, dir / "fresh"), E_FAIL);  // names no folder yet
    EXPECT_EQ(SaveManifest(document, dir / "missing" / "imsmanifest.xml"), E_FAIL);
    EXPECT_EQ(SaveManifest(document, ""), E_INVALIDARG);
    EXPECT_EQ(SaveManifest(document, dir / "x.cache"), E_NOTIMPL);
}

TEST(ManifestWriter, SaveToOwnPathRecordsTheTimeAndClearsTheMark) {
    TempDir dir;
    ManifestDocument document;
    document.path = dir / "imsmanifest.xml";
    document.modified = true;
    ASSERT_EQ(SaveManifestToOwnPath(document), S_OK);
    EXPECT_FALSE(document.modified);
    EXPECT_EQ(document.lastWriteTime, fs::last_write_time(document.path));
}

}  // namespace
}  // namespace curatrix
