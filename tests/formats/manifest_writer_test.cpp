/*
 * Tests the manifest writer through its in-memory XML text and through saving to disk. Xml renders
 * a document to a string, and Identifiers pulls every id-valued attribute out in file order, so
 * the tests can check how identifiers are numbered across the manifest, its organizations, items
 * and resources. The save tests check that the whole file is replaced, that permissions are kept,
 * that matching bytes leave the inode alone, which error codes bad targets give, and that the
 * own-path save clears the modified mark. SaveAsOrdinaryUser lets the permission check run under
 * root by forking a child that becomes "nobody" and pipes its HResult back.
 */
#include "formats/manifest_writer.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/unique_fd.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// A failed write is recorded as a test failure, but whatever text was written is still returned,
// so the caller's checks still run.
std::string Xml(const ManifestDocument& document) {
    auto writer = CreateXmlMemoryWriter();
    EXPECT_EQ(WriteManifestXml(document, *writer), S_OK);
    return writer->GetText();
}

// The identifier attributes in file order.
std::vector<std::string> Identifiers(const std::string& xml) {
    std::vector<std::string> ids;
    std::size_t at = 0;
    // Each match is the start of a value beginning with "id"; the attribute name runs from just
    // after the preceding space up to the "=", so ` default="id2"` yields "default=id2".
    while ((at = xml.find("=\"id", at)) != std::string::npos) {
        const auto name_start = xml.rfind(' ', at) + 1;
        // at + 2 skips the `="` pair, so end is the closing quote, and the next search resumes
        // from there.
        const auto end = xml.find('"', at + 2);
        ids.push_back(xml.substr(name_start, at - name_start) + "=" +
                      xml.substr(at + 2, end - at - 2));
        at = end;
    }
    return ids;
}

// Even an empty document gets the manifest identifier id1 and an organizations default of id2;
// rfind with start 0 only tests the prefix.
TEST(ManifestWriter, EmptyDocument) {
    const std::string xml = Xml(ManifestDocument{});
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><manifest "
                        "identifier=\"id1\" version=\"2006-01\" "
                        "orvangallery:filesource=\"Orvan Inkfolio Windows Version BUILD_NUMBER\" "
                        "xmlns=\"http://www.imsglobal.org/xsd/imscp_v1p1\" "
                        "xmlns:adlcp=\"http://www.adlnet.org/xsd/adlcp_v1p3\" "
                        "xmlns:lom=\"http://ltsc.ieee.org/xsd/LOM\" xmlns:orvangallery=",
                        0),
              0u)
        << xml;
    EXPECT_NE(
        xml.find(
            "><metadata><schema>ADL SCORM</schema><schemaversion>CAM 1.3</schemaversion><lom:lom>"),
        std::string::npos);
    EXPECT_NE(xml.find("</metadata><organizations default=\"id2\"/><resources/></manifest>"),
              std::string::npos)
        << xml;
    // The writer puts the whole manifest on one line, and it writes no stringversions element when
    // the document has no string versions.
    EXPECT_EQ(xml.find('\n'), std::string::npos);
    EXPECT_EQ(xml.find("stringversions"), std::string::npos);
}

TEST(ManifestWriter, IdentifiersOfOneOrganizationItemAndResource) {
    ManifestDocument document;
    ManifestItem* item = document.NewOrganization()->NewItem();
    item->NewResource()->href = "a b/c&d.png";
    const std::string xml = Xml(document);
    // The item refers to its resource as id5 before the resources list defines it.
    EXPECT_EQ(Identifiers(xml),
              (std::vector<std::string>{"identifier=id1", "default=id2", "identifier=id2",
                                        "identifier=id3", "identifier=id4", "identifierref=id5",
                                        "identifier=id5"}));
    // The href keeps its space and slash, while "&" becomes "&amp;"; the same value is written on
    // the resource and on its file element.
    EXPECT_NE(xml.find("<resource identifier=\"id5\" type=\"webcontent\" adlcp:scormType=\"asset\" "
                       "href=\"a b/c&amp;d.png\">"
                       "<file href=\"a b/c&amp;d.png\"/></resource>"),
              std::string::npos);
    // A node without titles gets U+FEFF as its IMS title.
    EXPECT_NE(xml.find("<organization identifier=\"id2\" "
                       "orvangallery:readonly=\"false\"><title>\xEF\xBB\xBF</title>"),
              std::string::npos);
}

TEST(ManifestWriter, ChildItemsComeBeforeTheResourcesOfTheirParent) {
    ManifestDocument document;
    // A string version with empty text is written with the U+FEFF placeholder, as a node without
    // titles is.
    document.stringVersions.Add("fr", "");
    ManifestOrganization* organization = document.NewOrganization();
    organization->readOnly = true;
    ManifestItem* folder = organization->NewItem();
    folder->metadata.titles.Add("en", "Folder");
    folder->NewResource()->metadata.titles.Add("en", "Own");
    ManifestItem* child = folder->NewChild();
    child->metadata.titles.Add("fr", "Enfant");
    child->NewResource()->href = "child.png";
    // A second, empty organization, so the identifiers of both organizations appear in the list
    // below.
    document.NewOrganization();

    const std::string xml = Xml(document);
    const auto own = xml.find("<title>Own</title>");
    const auto enfant = xml.find("<title>Enfant</title>");
    ASSERT_NE(own, std::string::npos);
    ASSERT_NE(enfant, std::string::npos);
    EXPECT_LT(enfant, own);
    EXPECT_NE(xml.find("<orvangallery:stringversions><lom:string "
                       "language=\"fr\">\xEF\xBB\xBF</lom:string></orvangallery:stringversions>"),
              std::string::npos);
    EXPECT_NE(xml.find("orvangallery:readonly=\"true\""), std::string::npos);
    // Resources are listed children first as well: child.png (id8) before the folder's own (id10).
    EXPECT_EQ(Identifiers(xml),
              (std::vector<std::string>{"identifier=id1", "default=id2", "identifier=id2",
                                        "identifier=id3", "identifier=id4", "identifier=id5",
                                        "identifierref=id6", "identifier=id7", "identifierref=id8",
                                        "identifier=id9", "identifier=id6", "identifier=id8"}));
}

TEST(ManifestWriter, SaveReplacesWholeAndTwiceGivesTheSameBytes) {
    TempDir dir;
    ManifestDocument document;
    document.NewOrganization()->NewItem()->NewResource()->href = "x.png";
    // SaveManifest accepts an existing folder and writes imsmanifest.xml inside it, or it accepts
    // the manifest's own path.
    ASSERT_EQ(SaveManifest(document, dir.path()), S_OK);  // an existing folder
    const std::string first = test::ReadFile(dir / "imsmanifest.xml");
    ASSERT_EQ(SaveManifest(document, dir / "imsmanifest.xml"), S_OK);
    EXPECT_EQ(test::ReadFile(dir / "imsmanifest.xml"), first);
    EXPECT_EQ(first, Xml(document));
    // Only the manifest is left: the temporary file went.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "imsmanifest.xml").c_str(), &info), 0);
    // A newly created manifest gets mode 0644.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // A path whose folder does not exist fails with the system's reason.
    EXPECT_EQ(SaveManifest(document, dir / "fresh"), HResultFromErrno(ENOENT));  // no folder yet
    EXPECT_EQ(SaveManifest(document, dir / "missing" / "imsmanifest.xml"),
              HResultFromErrno(ENOENT));
    // An empty path is refused as an invalid argument, and a .cache name is refused as not
    // implemented.
    EXPECT_EQ(SaveManifest(document, ""), E_INVALIDARG);
    EXPECT_EQ(SaveManifest(document, dir / "x.cache"), E_NOTIMPL);
}

// Runs the save as a user without special rights: directly when this test is one, else (as
// root, who may write any file) in a child that has become "nobody", with the folder handed
// to that user. nullopt when no such user can act in the folder.
std::optional<HResult> SaveAsOrdinaryUser(const ManifestDocument& document, const fs::path& folder,
                                          const fs::path& target) {
    // A user other than root is already ordinary, so the save runs in this process.
    if (::geteuid() != 0) {
        return SaveManifest(document, target);
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        return std::nullopt;
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // lchown changes the owner of symbolic links themselves rather than their targets; the
    // recursive iterator does not visit the folder itself, so the folder is changed afterwards.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (::lchown(entry.path().c_str(), uid, gid) != 0) {
            return std::nullopt;
        }
    }
    if (::chown(folder.c_str(), uid, gid) != 0) {
        return std::nullopt;
    }
    // The pipe carries the child's HResult back to the parent as raw bytes.
    int ends[2];
    if (::pipe(ends) != 0) {
        return std::nullopt;
    }
    UniqueFd from_child(ends[0]);
    UniqueFd to_parent(ends[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        HResult hr = E_NOTIMPL;  // could not become the user or reach the folder
        // Supplementary groups and the group go first, because after setuid the process may no
        // longer change them; the access check confirms that "nobody" can write to and enter the
        // folder.
        if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 &&
            ::access(folder.c_str(), W_OK | X_OK) == 0) {
            hr = SaveManifest(document, target);
        }
        // _exit ends the child without running the exit handlers and destructors it shares with
        // the parent's test process.
        const bool sent = ::write(to_parent.get(), &hr, sizeof hr) == sizeof hr;
        ::_exit(sent ? 0 : 1);
    }
    // The parent closes its copy of the write end, so that a child that dies without writing gives
    // end-of-file instead of a blocked read.
    to_parent.Reset();
    HResult hr = E_NOTIMPL;
    // A failed fork returns a negative pid, which leaves received false and skips the wait.
    const bool received = child > 0 && ::read(from_child.get(), &hr, sizeof hr) == sizeof hr;
    if (child > 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    // E_NOTIMPL is the child's sign that it could not act as the user, so the caller skips the
    // test instead of failing it.
    if (!received || hr == E_NOTIMPL) {
        return std::nullopt;
    }
    return hr;
}

TEST(ManifestWriter, SaveOverAFileKeepsItsPermissionsAndRefusesOneTheUserMayNotWrite) {
    TempDir dir;
    ManifestDocument document;
    const fs::path target = dir / "package.xml";
    test::WriteFile(target, "old");
    // The existing file has mode 0640 rather than the default, so the check afterwards shows that
    // the mode was kept and not reset to 0644.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(SaveManifest(document, target), S_OK);
    EXPECT_EQ(test::ReadFile(target), Xml(document));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // The folder may be written, the file may not: renaming over it would succeed, but the
    // save fails with the reason and leaves the file and the folder as they were.
    const fs::path locked = dir / "locked.xml";
    test::WriteFile(locked, "old");
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    const auto hr = SaveAsOrdinaryUser(document, dir.path(), locked);
    if (!hr) {
        GTEST_SKIP() << "no ordinary user can act in " << dir.path();
    }
    EXPECT_EQ(*hr, HResultFromErrno(EACCES));
    EXPECT_EQ(test::ReadFile(locked), "old");
    // Only package.xml and locked.xml remain, so the failed save left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(ManifestWriter, SavingTheBytesAFileHoldsLeavesTheFileAlone) {
    TempDir dir;
    ManifestDocument document;
    document.NewOrganization()->NewItem()->NewResource()->href = "x.png";
    const fs::path target = dir / "imsmanifest.xml";
    ASSERT_EQ(SaveManifest(document, target), S_OK);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    ASSERT_EQ(SaveManifest(document, target), S_OK);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // An unchanged inode shows that the file was not renamed over, and the directory count shows
    // that no temporary file was left.
    EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Any difference replaces it.
    document.organizations.front()->items.front()->resources.front()->href = "y.png";
    ASSERT_EQ(SaveManifest(document, target), S_OK);
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(test::ReadFile(target), Xml(document));
}

// SaveManifestToOwnPath writes to document.path, clears modified and sets lastWriteTime to the
// file's modification time.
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
