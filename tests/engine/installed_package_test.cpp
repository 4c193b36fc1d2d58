/*
 * Tests installing packages into a gallery and removing them, through GalleryFixture's Add and
 * Remove and through AddInstalledPackage, RemoveInstalledPackage and CopyFileSafely directly. The
 * two package specs share an organization identifier, a folder identifier and the file
 * shared/logo.png. That overlap lets the tests check that nodes merge by identifier, that a
 * package added again replaces its earlier install, and that a removal keeps files another package
 * still names. Other tests check that refusals leave the files, the record and the in-memory
 * manifest as they were. They also check that each refusal reports its own cause and that a
 * package's record in the Uninstall folder is deleted only after its files.
 */
#include "engine/installed_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "engine/gallery_rebuild.h"
#include "engine/installed_manifest.h"
#include "engine/safe_file_copy.h"
#include "formats/manifest_reader.h"
#include "formats/manifest_writer.h"
#include "formats/package_archive.h"
#include "formats/zip_archive.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "tests/support/gallery_fixture.h"
#include "tests/support/manifest_test_util.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::DumpManifest;
using test::ItemSpec;
using test::PackageSpec;
using test::ResourceSpec;
using test::SnapshotFiles;
using test::TempDir;

using test::GalleryFixture;

// Has a nested folder (folder-birds) and names shared/logo.png through res-shared.
const PackageSpec kAnimals{
    "pkg-animals",
    "1.0",
    {{"org-science",
      "Science",
      {{"folder-animals",
        "Animals",
        {{"res-cat", "animals/cat.png", "cat v1"}, {"res-shared", "shared/logo.png", "logo"}},
        {{"folder-birds", "Birds", {{"res-owl", "animals/birds/owl.png", "owl"}}, {}}}}}}}};

// Reuses the org-science and folder-animals identifiers with different titles. Its res-logo names
// the same href as kAnimals' res-shared under another identifier.
const PackageSpec kPlants{
    "pkg-plants",
    "1.0",
    {{"org-science",
      "Science (plants)",
      {{"folder-plants",
        "Plants",
        {{"res-oak", "plants/oak.png", "oak"}, {"res-logo", "shared/logo.png", "logo"}},
        {}},
       {"folder-animals", "Animals and plants", {{"res-fern", "plants/fern.png", "fern"}}, {}}}}}};

// The record is a byte-for-byte copy of the package's own imsmanifest.xml, and adding marks the
// gallery as modified.
TEST_F(GalleryFixture, AddingCopiesFilesWritesTheRecordAndMergesByIdentifier) {
    ASSERT_EQ(Add(kAnimals), S_OK);
    EXPECT_EQ(test::ReadFile(RecordPath("pkg-animals", location_)),
              test::ReadFile(dir_ / "package-1" / "imsmanifest.xml"));
    EXPECT_EQ(test::ReadFile(location_ / "animals/birds/owl.png"), "owl");
    EXPECT_TRUE(gallery_.modified);

    // The second add merges into the existing organization and folder instead of adding new ones;
    // folder-plants is appended after folder-animals.
    ASSERT_EQ(Add(kPlants), S_OK);
    EXPECT_EQ(test::ReadFile(location_ / "plants/fern.png"), "fern");
    // One organization; the shared folder took the later titles and gained a resource.
    EXPECT_EQ(DumpManifest(gallery_),
              "document sv=[] {id= v= sort= fmt= t=[en:] k=[en:] c=0 o= show= hide=}\n"
              "organization ro=0 {id=org-science v= sort= fmt= t=[en:Science (plants)] k=[en:] c=0 "
              "o= show= hide=}\n"
              "  item {id=folder-animals v= sort= fmt= t=[en:Animals and plants] k=[en:] c=0 o= "
              "show= hide=}\n"
              "    item {id=folder-birds v= sort= fmt= t=[en:Birds] k=[en:] c=0 o= show= hide=}\n"
              "      resource href=animals/birds/owl.png {id=res-owl v= sort= fmt= t=[en:res-owl] "
              "k=[en:] c=0 o= show= hide=}\n"
              "    resource href=animals/cat.png {id=res-cat v= sort= fmt= t=[en:res-cat] k=[en:] "
              "c=0 o= show= hide=}\n"
              "    resource href=shared/logo.png {id=res-shared v= sort= fmt= t=[en:res-shared] "
              "k=[en:] c=0 o= show= hide=}\n"
              "    resource href=plants/fern.png {id=res-fern v= sort= fmt= t=[en:res-fern] "
              "k=[en:] c=0 o= show= hide=}\n"
              "  item {id=folder-plants v= sort= fmt= t=[en:Plants] k=[en:] c=0 o= show= hide=}\n"
              "    resource href=plants/oak.png {id=res-oak v= sort= fmt= t=[en:res-oak] k=[en:] "
              "c=0 o= show= hide=}\n"
              "    resource href=shared/logo.png {id=res-logo v= sort= fmt= t=[en:res-logo] "
              "k=[en:] c=0 o= show= hide=}\n");
}

// Adding a package whose identifier is already installed returns kPackageReplaced rather than
// S_OK.
TEST_F(GalleryFixture, AddingAnInstalledPackageAgainReplacesRecordFilesAndNodes) {
    ASSERT_EQ(Add(kAnimals), S_OK);
    PackageSpec update = kAnimals;
    update.version = "2.0";
    update.organizations[0].items[0].resources[0] = {"res-cat", "animals/cat2.png", "cat v2"};
    ASSERT_EQ(Add(update), kPackageReplaced);

    EXPECT_EQ(test::ReadFile(RecordPath("pkg-animals", location_)),
              test::ReadFile(dir_ / "package-2" / "imsmanifest.xml"));
    // The Uninstall folder still holds a single file, so the record was overwritten in place
    // rather than added.
    EXPECT_EQ(ListFiles(location_ / "Uninstall", "*").size(), 1u);
    EXPECT_EQ(test::ReadFile(location_ / "animals/cat2.png"), "cat v2");
    const ManifestItem* animals = gallery_.organizations.front()->items.front();
    ASSERT_EQ(gallery_.organizations.size(), 1u);
    ASSERT_EQ(animals->resources.size(), 2u);  // replaced in place, not added
    EXPECT_EQ(animals->resources.front()->href, "animals/cat2.png");
    EXPECT_EQ(animals->children.size(), 1u);
    EXPECT_EQ(animals->children.front()->resources.size(), 1u);
}

// notes.txt is named by no package, so no removal may touch it.
TEST_F(GalleryFixture, RemovingKeepsFilesThatAnotherPackageStillUses) {
    ASSERT_EQ(Add(kAnimals), S_OK);
    ASSERT_EQ(Add(kPlants), S_OK);
    test::WriteFile(location_ / "notes.txt", "the user's own");

    ASSERT_EQ(Remove("pkg-animals"), S_OK);
    EXPECT_FALSE(PathExists(RecordPath("pkg-animals", location_)));
    EXPECT_TRUE(PathExists(RecordPath("pkg-plants", location_)));
    EXPECT_FALSE(PathExists(location_ / "animals/cat.png"));
    EXPECT_FALSE(PathExists(location_ / "animals/birds/owl.png"));
    EXPECT_EQ(test::ReadFile(location_ / "shared/logo.png"), "logo");  // res-logo uses it
    EXPECT_EQ(test::ReadFile(location_ / "plants/fern.png"), "fern");
    // The shared folder keeps the plants package's resource; the birds folder went.
    const ManifestOrganization* science = gallery_.organizations.front();
    ASSERT_EQ(science->items.size(), 2u);
    const ManifestItem* animals = science->items.front();
    EXPECT_TRUE(animals->children.empty());
    ASSERT_EQ(animals->resources.size(), 1u);
    EXPECT_EQ(animals->resources.front()->metadata.identifier, "res-fern");

    ASSERT_EQ(Remove("pkg-plants"), S_OK);
    // With both packages gone the organization is dropped. Only the gallery manifest and the
    // user's file remain.
    EXPECT_TRUE(gallery_.organizations.empty());
    EXPECT_EQ(SnapshotFiles(location_),
              "imsmanifest.xml=" + test::ReadFile(location_ / "imsmanifest.xml") +
                  "\nnotes.txt=the user's own\n");
    ManifestDocument without_record;  // its record is gone already
    test::FillPackage(without_record, kPlants);
    without_record.path = RecordPath("pkg-plants", location_);
    // A removal that finds no record for the package returns E_FAIL.
    EXPECT_EQ(RemoveInstalledPackage(gallery_, without_record), E_FAIL);
}

// One GalleryHrefUses is built from the gallery and passed to both removals, so its counts drop
// with each one. shared/logo.png survives the first removal and goes with the second.
TEST_F(GalleryFixture, UseCountsKeptAcrossRemovalsKeepSharedFilesToo) {
    ASSERT_EQ(Add(kAnimals), S_OK);
    ASSERT_EQ(Add(kPlants), S_OK);
    GalleryHrefUses uses;
    uses.AddAll(gallery_);
    ASSERT_EQ(Remove("pkg-animals", &uses), S_OK);
    EXPECT_FALSE(PathExists(location_ / "animals/cat.png"));
    EXPECT_EQ(test::ReadFile(location_ / "shared/logo.png"), "logo");  // res-logo uses it
    ASSERT_EQ(Remove("pkg-plants", &uses), S_OK);
    EXPECT_FALSE(PathExists(location_ / "shared/logo.png"));
    EXPECT_FALSE(PathExists(location_ / "plants/fern.png"));
}

// Escapes through "..", absolute and drive paths, the gallery's own manifest, a record path and an
// empty href must all be refused with E_INVALIDARG. Both the file snapshot and the model dump must
// stay unchanged.
TEST_F(GalleryFixture, UnsafeHrefsAreRefusedBeforeAnythingChanges) {
    ASSERT_EQ(Add(kAnimals), S_OK);
    test::WriteFile(dir_ / "outside.png", "outside");
    const std::string files_before = SnapshotFiles(dir_.path());
    const std::string model_before = DumpManifest(gallery_);

    for (const char* href :
         {"../outside.png", "animals/../../outside.png", "/etc/hostname", "C:\\outside.png",
          "imsmanifest.xml", "uninstall/imsmanifest1.xml", ""}) {
        SCOPED_TRACE(href);
        // The unsafe resource comes last, after a good one that would be copied first.
        PackageSpec bad{"pkg-bad",
                        "1.0",
                        {{"org-science",
                          "",
                          {{"folder-animals",
                            "",
                            {{"res-good", "good.png", "good"}, {"res-bad", href, "", true}},
                            {}}}}}};
        // The folder is removed again after each iteration so that the next snapshot can still
        // equal files_before.
        const fs::path folder = test::WritePackage(dir_ / "bad", bad);
        ManifestDocument package;
        ASSERT_EQ(OpenManifest(folder, package), S_OK);
        EXPECT_EQ(AddInstalledPackage(gallery_, package), E_INVALIDARG);
        RemoveTree(folder);
        EXPECT_EQ(SnapshotFiles(dir_.path()), files_before);
        EXPECT_EQ(DumpManifest(gallery_), model_before);

        // Removing with such a record deletes nothing either, not even the record.
        PackageSpec evil_record = kAnimals;
        // Puts the unsafe href into a record of an installed package; removing with it must also
        // fail with E_INVALIDARG and delete nothing.
        evil_record.organizations[0].items[0].resources[0].href = href;
        ManifestDocument record;
        test::FillPackage(record, evil_record);
        record.path = RecordPath("pkg-animals", location_);
        EXPECT_EQ(RemoveInstalledPackage(gallery_, record), E_INVALIDARG);
        EXPECT_EQ(SnapshotFiles(dir_.path()), files_before);
        EXPECT_EQ(DumpManifest(gallery_), model_before);
    }
}

TEST_F(GalleryFixture, FailedCopyLeavesNoRecordAndNoPartialFiles) {
    ASSERT_EQ(Add(kAnimals), S_OK);
    const std::string model_before = DumpManifest(gallery_);
    PackageSpec missing = kAnimals;
    missing.id = "pkg-missing";
    missing.organizations[0].items[0].resources.push_back(
        {"res-gone", "animals/gone.png", "", true});
    // The folder path returns the errno-based code, whereas the archive test below gets E_FAIL for
    // the same kind of gap.
    EXPECT_EQ(Add(missing), HResultFromErrno(ENOENT));  // the file the manifest lists is not there
    // A record would make the package count as installed with a file missing: none is
    // written, the gallery manifest is as it was, and nothing half-copied or temporary is
    // left behind.
    EXPECT_FALSE(PathExists(RecordPath("pkg-missing", location_)));
    EXPECT_EQ(DumpManifest(gallery_), model_before);
    // Working files in these tests start with a dot (see the .curatrix-partial names below), so a
    // clean gallery has no dot-named entry at any depth.
    for (const auto& entry : fs::recursive_directory_iterator(location_)) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }

    // Updating an installed package with a broken copy keeps its old record.
    const std::string old_record = test::ReadFile(RecordPath("pkg-animals", location_));
    PackageSpec broken_update = kAnimals;
    broken_update.version = "2.0";
    broken_update.organizations[0].items[0].resources.push_back(
        {"res-gone", "animals/gone.png", "", true});
    // The failed update keeps the old record, so the package still counts as installed at its
    // earlier version.
    EXPECT_EQ(Add(broken_update), HResultFromErrno(ENOENT));
    EXPECT_EQ(test::ReadFile(RecordPath("pkg-animals", location_)), old_record);
}

// Each way a package can fail to go in is told by its own cause, whether the package is a
// folder or an archive.
TEST_F(GalleryFixture, EachRefusedPackageNamesItsCause) {
    ASSERT_EQ(Add(kAnimals), S_OK);  // "animals/cat.png" is a file of the gallery now
    auto one_file = [](const std::string& href) {
        return PackageSpec{
            "pkg-one",
            "1.0",
            {{"org-one", "One", {{"folder-one", "One", {{"res-one", href, "one"}}, {}}}}}};
    };
    struct Case {
        const char* name;
        PackageSpec spec;
        std::function<void(const fs::path& folder)> Alter;  // the package folder, before use
        std::string reason;
        bool archive_too = true;  // else the archive refuses it on opening (PackageArchive)
    };
    // For "a working name", archive_too is false, so that case runs only from a folder.
    const Case cases[] = {
        {"missing file", one_file("plants/gone.png"),
         [](const fs::path& folder) { fs::remove(folder / "plants/gone.png"); },
         "the package has no file plants/gone.png"},
        {"name differing in case", one_file("plants/Oak.png"),
         [](const fs::path& folder) {
             // Leaves the manifest naming plants/Oak.png while the file on disk is plants/oak.png,
             // so the match fails only on case.
             fs::rename(folder / "plants/Oak.png", folder / "plants/oak.png");
         },
         "the package has no file plants/Oak.png, only plants/oak.png, whose name differs in "
         "case"},
        {"a tab the reader cannot decode", one_file("plants/o@TAB@ak.png"),
         [](const fs::path& folder) {
             // Replaces the @TAB@ marker with a numeric tab reference after the package is
             // written. Per the expected reason, the href then reads as an empty name.
             const fs::path manifest = folder / "imsmanifest.xml";
             std::string text = test::ReadFile(manifest);
             text.replace(text.find("@TAB@"), 5, "&#9;");
             test::WriteFile(manifest, text);
         },
         "the package names the file \"\", which is refused: it is empty"},
        {"a file where the package needs a folder",
         one_file("animals/cat.png/kitten.png"),
         {},
         "animals/cat.png/kitten.png cannot be written: a folder on its way is a file"},
        {"a working name",
         one_file(".curatrix-run-unfinished"),
         {},
         "the package names the file \".curatrix-run-unfinished\", which is refused: the name "
         "is reserved for the installer's working files",
         false},
    };
    // Each case runs once from a folder and, unless archive_too is false, once from a zip of that
    // folder.
    for (const Case& c : cases) {
        for (const bool packed : {false, true}) {
            if (packed && !c.archive_too) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + (packed ? " (archive)" : " (folder)"));
            // Every case writes to the same dir_/one; RemoveTree at the end of the loop clears it
            // for the next one.
            const fs::path folder = test::WritePackage(dir_ / "one", c.spec);
            if (c.Alter) {
                c.Alter(folder);
            }
            PackageArchive archive;
            ManifestDocument package;
            if (packed) {
                ASSERT_TRUE(CreateArchiveFromFolder(dir_ / "one.zip", folder));
                ASSERT_EQ(OpenManifestFromArchive(archive, dir_ / "one.zip", package), S_OK)
                    << archive.refusal();
            } else {
                ASSERT_EQ(OpenManifest(folder, package), S_OK);
            }
            FailureDetail why;
            // The archive is passed only for the packed run. The reason comes back as a text and
            // its arguments in why, which FormatText joins for the check.
            EXPECT_TRUE(Failed(AddInstalledPackage(gallery_, package, packed ? &archive : nullptr,
                                                   false, nullptr, &why)));
            EXPECT_NE(FormatText(why.text, why.args).find(c.reason), std::string::npos)
                << FormatText(why.text, why.args);
            EXPECT_FALSE(PathExists(RecordPath("pkg-one", location_)));
            RemoveTree(folder);
        }
    }
}

// The record written from an archive equals the manifest text the archive was built from.
TEST_F(GalleryFixture, InstallingFromAnArchiveExtractsFilesAndRecordDirectly) {
    const fs::path folder = test::WritePackage(dir_ / "animals", kAnimals);
    ASSERT_TRUE(CreateArchiveFromFolder(dir_ / "animals.zip", folder));
    PackageArchive archive;
    ManifestDocument package;
    ASSERT_EQ(OpenManifestFromArchive(archive, dir_ / "animals.zip", package), S_OK);
    ASSERT_EQ(AddInstalledPackage(gallery_, package, &archive, false), S_OK);
    EXPECT_EQ(test::ReadFile(RecordPath("pkg-animals", location_)),
              test::ReadFile(folder / "imsmanifest.xml"));
    EXPECT_EQ(test::ReadFile(location_ / "animals/birds/owl.png"), "owl");
    EXPECT_EQ(test::ReadFile(location_ / "shared/logo.png"), "logo");
    EXPECT_NE(gallery_.organizations.front()->items.Find("folder-animals"), nullptr);

    // A file the manifest names but the archive lacks: no record, nothing half written.
    PackageSpec missing = kPlants;
    missing.organizations[0].items[0].resources.push_back(
        {"res-gone", "plants/gone.png", "", true});
    const fs::path plants = test::WritePackage(dir_ / "plants", missing);
    ASSERT_TRUE(CreateArchiveFromFolder(dir_ / "plants.zip", plants));
    ManifestDocument broken;
    ASSERT_EQ(OpenManifestFromArchive(archive, dir_ / "plants.zip", broken), S_OK);
    // The archive lacks plants/gone.png, so the add fails with E_FAIL, writes no record and leaves
    // no dot-named working file.
    EXPECT_EQ(AddInstalledPackage(gallery_, broken, &archive, false), E_FAIL);
    EXPECT_FALSE(PathExists(RecordPath("pkg-plants", location_)));
    for (const auto& entry : fs::recursive_directory_iterator(location_)) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

// While any file of a package may still be there, its record stays: it is what leads a
// repeated removal to the package, and what keeps the package's files counted as used.
TEST_F(GalleryFixture, ARecordGoesOnlyAfterEveryFileOfItsPackage) {
    // The birds folder is made read-only so owl.png cannot be deleted. The test is skipped when
    // that cannot be set up, and it reports the reason.
    ASSERT_EQ(Add(kAnimals), S_OK);
    ASSERT_EQ(Add(kPlants), S_OK);
    GalleryHrefUses uses;
    uses.AddAll(gallery_);
    {
        test::ReadOnlyTree birds(location_ / "animals/birds");
        if (!birds.active()) {
            GTEST_SKIP() << birds.reason();
        }
        FailureDetail why;
        ManifestDocument animals;
        ASSERT_EQ(OpenManifest(RecordPath("pkg-animals", location_), animals), S_OK);
        // The removal fails, naming owl.png as the first argument, but it still deletes cat.png;
        // only the record stays.
        EXPECT_TRUE(Failed(RemoveInstalledPackage(gallery_, animals, &uses, &why)));
        EXPECT_EQ(why.args.front(), "animals/birds/owl.png");
        EXPECT_TRUE(PathExists(RecordPath("pkg-animals", location_)));
        EXPECT_TRUE(PathExists(location_ / "animals/birds/owl.png"));
        EXPECT_FALSE(PathExists(location_ / "animals/cat.png"));  // every file was tried
        // The animals package is still installed: the logo it shares stays.
        ASSERT_EQ(Remove("pkg-plants", &uses), S_OK);
        EXPECT_EQ(test::ReadFile(location_ / "shared/logo.png"), "logo");
    }
    // The run brings the manifest back in step with the records; a repeat finishes the job,
    // the file already gone included, even from a record the manifest no longer lists.
    ASSERT_EQ(RebuildGalleryManifest(gallery_), S_OK);
    ASSERT_EQ(Remove("pkg-animals"), S_OK);
    // The rebuild after the repeated removal leaves only the gallery manifest in the location.
    ASSERT_EQ(RebuildGalleryManifest(gallery_), S_OK);
    EXPECT_EQ(SnapshotFiles(location_),
              "imsmanifest.xml=" + test::ReadFile(location_ / "imsmanifest.xml") + "\n");

    // A record that cannot be deleted fails the removal, after the files.
    ASSERT_EQ(Add(kAnimals), S_OK);
    ManifestDocument package;
    ASSERT_EQ(OpenManifest(RecordPath("pkg-animals", location_), package), S_OK);
    package.path = dir_ / "elsewhere.xml";  // so the record is found by its identifier
    // Something that unlink refuses even to root: a folder where the record should be.
    const fs::path record = RecordPath("pkg-animals", location_);
    // A folder holding an entry now sits where the record file was. The removal must fail and
    // leave that folder in place.
    ASSERT_TRUE(DeleteFileForce(record));
    ASSERT_TRUE(CreateFolderWithParents(record / "inside"));
    EXPECT_EQ(RemoveInstalledPackage(gallery_, package), E_FAIL);
    EXPECT_TRUE(IsFolder(record / "inside"));
}

// CopyFileSafely replaces a target even when it is read-only (0400); afterwards the target has
// mode 0644.
TEST(SafeFileCopy, ReplacesWholeAndLeavesTheOldFileWhenItCannotCopy) {
    TempDir dir;
    test::WriteFile(dir / "new.png", "new bytes");
    test::WriteFile(dir / "old.png", "old bytes");
    ASSERT_EQ(::chmod((dir / "old.png").c_str(), 0400), 0);
    ASSERT_EQ(CopyFileSafely(dir / "new.png", dir.path(), dir / "old.png"), S_OK);
    EXPECT_EQ(test::ReadFile(dir / "old.png"), "new bytes");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "old.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // Missing parent folders of the target are created.
    ASSERT_EQ(CopyFileSafely(dir / "new.png", dir.path(), dir / "deep/er/copy.png"), S_OK);
    EXPECT_EQ(test::ReadFile(dir / "deep/er/copy.png"), "new bytes");

    // A missing source or a folder as the source gives a negative result and leaves the old
    // target's contents unchanged.
    EXPECT_LT(CopyFileSafely(dir / "absent.png", dir.path(), dir / "old.png"), 0);
    EXPECT_LT(CopyFileSafely(dir / "deep", dir.path(), dir / "old.png"), 0);  // a folder is no file
    EXPECT_EQ(test::ReadFile(dir / "old.png"), "new bytes");
    EXPECT_EQ(SnapshotFiles(dir.path()),
              "deep/er/copy.png=new bytes\nnew.png=new bytes\nold.png=new bytes\n");
}

// A leftover ".<name>.curatrix-partial" next to the target is taken over and gone after the copy,
// so the folder holds only the finished file.
TEST(SafeFileCopy, TakesOverThePartialFileOfAnInterruptedCopyButNeverALink) {
    TempDir dir;
    test::WriteFile(dir / "new.png", "new bytes");
    // What a copy killed half way leaves: the next copy to that target consumes it.
    test::WriteFile(dir / ".copy.png.curatrix-partial", "half of an older co");
    ASSERT_EQ(CopyFileSafely(dir / "new.png", dir.path(), dir / "copy.png", false), S_OK);
    EXPECT_EQ(SnapshotFiles(dir.path()), "copy.png=new bytes\nnew.png=new bytes\n");

    // A link planted in its place is not followed.
    test::WriteFile(dir / "elsewhere.txt", "not to be touched");
    // When the partial name is a symbolic link, the copy fails, the linked file is untouched and
    // no target is created.
    fs::create_symlink(dir / "elsewhere.txt", dir / ".other.png.curatrix-partial");
    EXPECT_LT(CopyFileSafely(dir / "new.png", dir.path(), dir / "other.png"), 0);
    EXPECT_EQ(test::ReadFile(dir / "elsewhere.txt"), "not to be touched");
    EXPECT_FALSE(PathExists(dir / "other.png"));
}

}  // namespace
}  // namespace curatrix
