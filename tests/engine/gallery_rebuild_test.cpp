#include "engine/gallery_rebuild.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/manifest_merge.h"
#include "formats/gallery_paths.h"
#include "formats/manifest_writer.h"
#include "platform/folder_listing.h"
#include "tests/support/gallery_fixture.h"
#include "tests/support/manifest_test_util.h"
#include "tests/support/recording_open_observer.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::GalleryFixture;
using test::PackageSpec;
using test::SnapshotFiles;

// Records are read in the order the file system lists them, so shared nodes carry the same
// titles in every package and the model is compared as sorted paths of identifiers.
const PackageSpec kAnimals{
    "pkg-animals",
    "1.0",
    {{"org-science",
      "Science",
      {{"folder-nature",
        "Nature",
        {{"res-cat", "nature/cat.png", "cat"}, {"res-logo-a", "shared/logo.png", "logo"}},
        {{"folder-birds", "Birds", {{"res-owl", "nature/birds/owl.png", "owl"}}, {}}}}}}}};
const PackageSpec kPlants{
    "pkg-plants",
    "1.0",
    {{"org-science",
      "Science",
      {{"folder-nature",
        "Nature",
        {{"res-oak", "nature/oak.png", "oak"}, {"res-logo-p", "shared/logo.png", "logo"}},
        {{"folder-birds", "Birds", {{"res-nest", "nature/birds/nest.png", "nest"}}, {}}}},
       {"folder-garden", "Garden", {{"res-rose", "garden/rose.png", "rose"}}, {}}}}}};
const PackageSpec kMusic{
    "pkg-music",
    "1.0",
    {{"org-arts",
      "Arts",
      {{"folder-music", "Music", {{"res-song", "music/song.mp3", "la la"}}, {}}}}}};

std::vector<std::string> NodePaths(const ManifestDocument& document) {
    std::vector<std::string> paths;
    std::function<void(const ManifestItem&, const std::string&)> walk =
        [&](const ManifestItem& item, const std::string& above) {
            const std::string here = above + "/" + item.metadata.identifier;
            paths.push_back(here);
            for (const ManifestItem* child : item.children) {
                walk(*child, here);
            }
            for (const ManifestResource* resource : item.resources) {
                paths.push_back(here + "/" + resource->metadata.identifier + "=" + resource->href);
            }
        };
    for (const ManifestOrganization* organization : document.organizations) {
        paths.push_back(organization->metadata.identifier);
        for (const ManifestItem* item : organization->items) {
            walk(*item, organization->metadata.identifier);
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class GalleryRebuild : public GalleryFixture {
  protected:
    void SetUp() override {
        GalleryFixture::SetUp();
        ASSERT_EQ(Add(kAnimals), S_OK);
        ASSERT_EQ(Add(kPlants), S_OK);
        ASSERT_EQ(Add(kMusic), S_OK);
        // The user's own files, inside and beside content folders and beside the gallery.
        test::WriteFile(location_ / "notes.txt", "mine");
        test::WriteFile(location_ / "nature" / "mine.png", "mine too");
        test::WriteFile(dir_ / "outside.png", "outside");
        // A file of a record the caller dropped in the same run.
        ASSERT_TRUE(CreateFolderWithParents(location_ / "legacy"));
        test::WriteFile(location_ / "legacy" / "old.png", "old");
        // A damaged record is left out like a missing one.
        test::WriteFile(location_ / "Uninstall" / "imsmanifestdamaged.xml", "<manifest><organ");
    }
};

TEST_F(GalleryRebuild, MergesRecordsByIdentifierAndDeletesExactlyTheOrphanedFiles) {
    // The music package's record goes; its file is listed by the gallery manifest.
    ASSERT_TRUE(DeleteFileForce(RecordPath("pkg-music", location_)));
    // A hand-edited gallery manifest that points outside the gallery deletes nothing there.
    ManifestItem* stray = gallery_.NewOrganization()->NewItem();
    stray->organization->metadata.identifier = "org-stray";
    stray->metadata.identifier = "folder-stray";
    stray->NewResource()->href = "../outside.png";
    stray->resources.front()->metadata.identifier = "res-stray";

    test::RecordingOpenObserver progress;
    ASSERT_EQ(RebuildGalleryManifest(gallery_, &progress, {"legacy/old.png", "../outside.png"}),
              S_OK);

    EXPECT_EQ(NodePaths(gallery_),
              (std::vector<std::string>{
                  "org-science",
                  "org-science/folder-garden",
                  "org-science/folder-garden/res-rose=garden/rose.png",
                  "org-science/folder-nature",
                  "org-science/folder-nature/folder-birds",
                  "org-science/folder-nature/folder-birds/res-nest=nature/birds/nest.png",
                  "org-science/folder-nature/folder-birds/res-owl=nature/birds/owl.png",
                  "org-science/folder-nature/res-cat=nature/cat.png",
                  "org-science/folder-nature/res-logo-a=shared/logo.png",
                  "org-science/folder-nature/res-logo-p=shared/logo.png",
                  "org-science/folder-nature/res-oak=nature/oak.png",
              }));
    EXPECT_FALSE(gallery_.modified);
    EXPECT_EQ(gallery_.lastWriteTime, fs::last_write_time(location_ / "imsmanifest.xml"));
    ManifestDocument saved;
    ASSERT_EQ(OpenManifest(location_, saved), S_OK);
    EXPECT_EQ(test::DumpManifest(saved), test::DumpManifest(gallery_));

    const std::string manifest = test::ReadFile(location_ / "imsmanifest.xml");
    auto record = [&](const char* identifier) {
        const fs::path path = RecordPath(identifier, location_);
        return "Uninstall/" + path.filename().string() + "=" + test::ReadFile(path) + "\n";
    };
    std::vector<std::string> expected_lines = {
        "Uninstall/imsmanifestdamaged.xml=<manifest><organ\n",
        "garden/rose.png=rose\n",
        "imsmanifest.xml=" + manifest + "\n",
        "nature/birds/nest.png=nest\n",
        "nature/birds/owl.png=owl\n",
        "nature/cat.png=cat\n",
        "nature/mine.png=mine too\n",
        "nature/oak.png=oak\n",
        "notes.txt=mine\n",
        "shared/logo.png=logo\n",
        record("pkg-animals"),
        record("pkg-plants"),
    };
    std::sort(expected_lines.begin(), expected_lines.end());
    std::string expected;
    for (const std::string& line : expected_lines) {
        expected += line;
    }
    EXPECT_EQ(SnapshotFiles(location_), expected);
    EXPECT_EQ(test::ReadFile(dir_ / "outside.png"), "outside");

    // One report per record (animals, plants, the damaged one), then one at the end.
    EXPECT_EQ(progress.fractions.size(), 4u);
    EXPECT_TRUE(std::is_sorted(progress.fractions.begin(), progress.fractions.end()));
    EXPECT_EQ(progress.fractions.back(), 1.0f);
}

TEST_F(GalleryRebuild, CancelChangesNothing) {
    ASSERT_TRUE(DeleteFileForce(RecordPath("pkg-music", location_)));
    const std::string before = SnapshotFiles(dir_.path());
    test::RecordingOpenObserver cancel(E_ABORT);
    EXPECT_EQ(RebuildGalleryManifest(gallery_, &cancel, {"legacy/old.png"}), E_ABORT);
    EXPECT_EQ(cancel.fractions.size(), 1u);
    EXPECT_EQ(SnapshotFiles(dir_.path()), before);
    EXPECT_EQ(gallery_.organizations.size(), 2u);  // the science and arts organizations
}

// Files are deleted only once the manifest that no longer lists them is saved.
TEST_F(GalleryRebuild, AManifestThatCannotBeSavedDeletesNothingAndKeepsTheModel) {
    ASSERT_TRUE(DeleteFileForce(RecordPath("pkg-music", location_)));
    // Only root's immutable attribute keeps the manifest from being replaced by a rename.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can keep the gallery manifest from being replaced";
    }
    const test::ReadOnlyTree manifest(location_ / "imsmanifest.xml");
    if (!manifest.active()) {
        GTEST_SKIP() << manifest.reason();
    }
    const std::string before = SnapshotFiles(dir_.path());
    const std::vector<std::string> model_before = NodePaths(gallery_);

    EXPECT_TRUE(Failed(RebuildGalleryManifest(gallery_, nullptr, {"legacy/old.png"})));
    EXPECT_EQ(SnapshotFiles(dir_.path()), before);
    EXPECT_EQ(NodePaths(gallery_), model_before);
}

TEST_F(GalleryRebuild, WithoutRecordsTheGalleryEmptiesItsOwnFilesOnly) {
    RemoveTree(location_ / "Uninstall");
    ASSERT_EQ(RebuildGalleryManifest(gallery_), S_OK);
    EXPECT_TRUE(gallery_.organizations.empty());
    EXPECT_EQ(SnapshotFiles(location_),
              "imsmanifest.xml=" + test::ReadFile(location_ / "imsmanifest.xml") +
                  "\nlegacy/old.png=old\nnature/mine.png=mine too\nnotes.txt=mine\n");
}

// Enough records for a second thread to open records ahead of the merge. Merging them
// in listing order one by one, as a single thread would, must give the same model: shared
// folders whose titles differ from record to record show any record merged out of turn.
// A package with one organization, one folder and one resource, all named after `tag` for
// their texts and href; the identifiers are shared, so two such packages match node for node.
void FillPackage(ManifestDocument& package, const std::string& tag, const std::string& extra) {
    ManifestOrganization* organization = package.NewOrganization();
    organization->metadata.identifier = "org";
    organization->metadata.titles.Add("en", "Organization " + tag);
    ManifestItem* folder = organization->NewItem();
    folder->metadata.identifier = "folder";
    folder->metadata.titles.Add("en", "Folder " + tag);
    ManifestItem* child = folder->NewChild();
    child->metadata.identifier = "child-" + extra;
    ManifestResource* resource = folder->NewResource();
    resource->metadata.identifier = "res";
    resource->metadata.titles.Add("en", "Picture " + tag);
    resource->metadata.format = "image/" + tag;
    resource->href = "content/" + tag + ".png";
}

TEST(ManifestMergeRemains, KeptNodesHoldTheFormerTextsAndTheTargetIsAsWithoutThem) {
    ManifestDocument plain;
    ManifestDocument kept;
    for (ManifestDocument* target : {&plain, &kept}) {
        FillPackage(*target, "old", "a");
    }
    ManifestDocument source;
    FillPackage(source, "new", "b");
    ASSERT_EQ(MergeManifestNodes(plain, source), S_OK);
    ManifestDocument again;
    FillPackage(again, "new", "b");
    std::vector<std::unique_ptr<ManifestNode>> remains;
    ASSERT_EQ(MergeManifestNodes(kept, again, &remains), S_OK);

    EXPECT_EQ(test::DumpManifest(kept), test::DumpManifest(plain));
    // The matched organization, folder and resource; the new child moved over.
    ASSERT_EQ(remains.size(), 3u);
    std::vector<std::string> former;
    for (const auto& node : remains) {
        former.emplace_back(*node->metadata.titles.Pick("en"));
        if (node->kind() == ManifestNodeKind::Resource) {
            const auto& resource = static_cast<const ManifestResource&>(*node);
            EXPECT_EQ(resource.href, "content/old.png");
            EXPECT_EQ(resource.metadata.format, "image/old");
        }
    }
    std::sort(former.begin(), former.end());
    EXPECT_EQ(former, (std::vector<std::string>{"Folder old", "Organization old", "Picture old"}));
    EXPECT_TRUE(again.organizations.empty());
}

TEST(GalleryRebuildOfManyRecords, MergesInListingOrderWhileASecondThreadReadsAhead) {
    test::TempDir dir;
    const fs::path location = dir / "gallery";
    const fs::path records = RecordFolder(location);
    ASSERT_TRUE(CreateFolderWithParents(records));
    std::size_t damaged = 0;
    for (int package = 0; package < 700; ++package) {
        const std::string serial = std::to_string(package);
        if (package % 97 == 13) {
            ++damaged;
            test::WriteFile(records / ("imsmanifestdamaged" + serial + ".xml"), "<manifest><org");
        }
        ManifestDocument record;
        record.metadata.identifier = "pkg-" + serial;
        ManifestOrganization* organization = record.NewOrganization();
        organization->metadata.identifier = "org-shared";
        organization->metadata.titles.Add("en", "Shared " + serial);
        ManifestItem* folder = organization->NewItem();
        folder->metadata.identifier = "folder-common";
        folder->metadata.titles.Add("en", "Common " + serial);
        ManifestResource* resource = folder->NewResource();
        resource->metadata.identifier = "res-" + serial;
        resource->href = "content/" + serial + ".png";
        ASSERT_EQ(SaveManifest(record, RecordPath(record.metadata.identifier, location)), S_OK);
    }
    ManifestDocument expected;
    const UniqueFd folder_fd = OpenFolderForReading(records);
    std::vector<std::string> names;
    ASSERT_EQ(ListFileNamesAt(folder_fd.get(), "imsmanifest*.xml", names), S_OK);
    for (const std::string& name : names) {
        ManifestDocument record;
        if (Succeeded(OpenManifestAt(folder_fd.get(), records, name, record))) {
            ASSERT_EQ(MergeManifestNodes(expected, record), S_OK);
        }
    }

    ManifestDocument gallery;
    gallery.path = location / "imsmanifest.xml";
    test::RecordingOpenObserver progress;
    ASSERT_EQ(RebuildGalleryManifest(gallery, &progress), S_OK);
    EXPECT_EQ(test::DumpManifest(gallery), test::DumpManifest(expected));
    EXPECT_EQ(progress.fractions.size(), 700u + damaged + 1u);  // every record, then the end

    // A cancel halfway stops the reading thread too and changes nothing.
    const std::string before = test::SnapshotFiles(location);
    class CancelHalfway : public IGalleryManifestOpenObserver {
      public:
        HResult OnManifestOpenProgress(float fraction) override {
            return fraction > 0.5f ? E_ABORT : S_OK;
        }
    } cancel;
    EXPECT_EQ(RebuildGalleryManifest(gallery, &cancel), E_ABORT);
    EXPECT_EQ(test::SnapshotFiles(location), before);
}

}  // namespace
}  // namespace curatrix
