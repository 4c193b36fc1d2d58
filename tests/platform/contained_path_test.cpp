#include "platform/contained_path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/gallery_lock.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

TEST(ContainedPath, RelativeBelowAcceptsOnlyPathsInsideTheRoot) {
    const struct {
        const char* root;
        const char* path;
        std::optional<std::string> relative;
    } cases[] = {
        {"/g", "/g/a/b.png", "a/b.png"},    {"/g/", "/g/./a//b.png", "a/b.png"},
        {"/g", "/g/a/../b.png", "b.png"},   {"/g", "/g", std::nullopt},
        {"/g", "/g/../h/x", std::nullopt},  {"/g", "/gallery/x", std::nullopt},
        {"/g", "relative/x", std::nullopt}, {"", "/g/x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.path);
        EXPECT_EQ(RelativeBelow(c.root, c.path), c.relative);
    }
}

TEST(ContainedPath, ChangesNeverPassThroughALinkBelowTheRoot) {
    TempDir dir;
    const fs::path root = dir / "gallery";
    const fs::path outside = dir / "outside";
    test::WriteFile(outside / "a.png", "outside");
    fs::create_directories(root);
    fs::create_directory_symlink(outside, root / "linked");
    test::WriteFile(root / "file", "a file, not a folder");

    // A file in the way is refused too, and told from a link.
    const std::pair<const char*, HResult> cases[] = {{"linked/a.png", kPathThroughLink},
                                                     {"linked/new/b.png", kPathThroughLink},
                                                     {"file/c.png", kPathThroughFile}};
    for (const auto& [path, refusal] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(WriteContainedFileAtomic(root, root / path, "x"), refusal);
        EXPECT_EQ(DeleteContainedFile(root, root / path), refusal);
    }
    test::WriteFile(dir / "moved", "m");
    EXPECT_EQ(MoveIntoContainedFolder(dir / "moved", root, root / "linked/a.png"),
              kPathThroughLink);
    EXPECT_EQ(test::ReadFile(outside / "a.png"), "outside");
    EXPECT_FALSE(fs::exists(outside / "new"));
    EXPECT_EQ(WriteContainedFileAtomic(root, dir / "elsewhere", "x"), E_INVALIDARG);

    // A link in the file's own place is replaced or deleted itself, never followed.
    fs::create_symlink(outside / "a.png", root / "leaf.png");
    EXPECT_EQ(WriteContainedFileAtomic(root, root / "leaf.png", "inside"), S_OK);
    EXPECT_FALSE(fs::is_symlink(root / "leaf.png"));
    fs::create_symlink(outside / "a.png", root / "leaf2.png");
    EXPECT_EQ(DeleteContainedFile(root, root / "leaf2.png"), S_OK);
    EXPECT_EQ(test::ReadFile(outside / "a.png"), "outside");

    // Missing folders are made on the way in, and a missing file is no failure on the way out.
    EXPECT_EQ(WriteContainedFileAtomic(root, root / "x/y/z.png", "deep"), S_OK);
    EXPECT_EQ(test::ReadFile(root / "x/y/z.png"), "deep");
    EXPECT_EQ(DeleteContainedFile(root, root / "x/y/z.png"), S_OK);
    EXPECT_EQ(DeleteContainedFile(root, root / "x/y/z.png"), S_FALSE);
    EXPECT_EQ(DeleteContainedFile(root, root / "none/z.png"), S_FALSE);

    // The root itself may be a link: it is the folder the user named.
    fs::create_directory_symlink(root, dir / "root-link");
    EXPECT_EQ(WriteContainedFileAtomic(dir / "root-link", dir / "root-link" / "r.png", "r"), S_OK);
    EXPECT_EQ(test::ReadFile(root / "r.png"), "r");
}

// Every folder and file below a root, "/" after folders; links are listed, not followed.
std::string TreeBelow(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        names.insert(entry.path().lexically_relative(root).generic_string() +
                     (entry.is_directory() && !entry.is_symlink() ? "/" : ""));
    }
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

TEST(ContainedPath, EmptiedFoldersGoUpToTheFirstThatHoldsSomething) {
    const struct {
        const char* name;
        bool link;           // "linked" leads to an empty folder outside the root
        const char* folder;  // handed over
        const char* left;    // what stays below the root
    } cases[] = {
        {"a chain of empty folders", false, "a/b/c", "keep/ keep/file keep/sub/ "},
        {"up to a folder that holds a file", false, "keep/sub", "a/ a/b/ a/b/c/ keep/ keep/file "},
        {"one already gone", false, "a/b/c/gone", "keep/ keep/file keep/sub/ "},
        {"a link in the folder's place", true, "linked",
         "a/ a/b/ a/b/c/ keep/ keep/file keep/sub/ linked "},
        {"a folder beyond a link", true, "linked/empty",
         "a/ a/b/ a/b/c/ keep/ keep/file keep/sub/ linked "},
        {"a file in the folder's place", false, "keep/file",
         "a/ a/b/ a/b/c/ keep/ keep/file keep/sub/ "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path root = dir / "gallery";
        fs::create_directories(root / "a/b/c");
        fs::create_directories(root / "keep/sub");
        test::WriteFile(root / "keep/file", "mine");
        fs::create_directories(dir / "outside/empty");
        if (c.link) {
            fs::create_directory_symlink(dir / "outside", root / "linked");
        }
        UniqueFd root_fd;
        ASSERT_EQ(OpenRootFolder(root, false, root_fd), S_OK);
        std::string failed;
        EXPECT_EQ(RemoveEmptiedFolders(root_fd.get(), c.folder, failed), S_OK);
        EXPECT_EQ(failed, "");
        EXPECT_EQ(TreeBelow(root), c.left);
        EXPECT_TRUE(fs::exists(dir / "outside/empty"));  // never beyond the link
    }
    // The root itself stays, even when it is left empty.
    TempDir dir;
    fs::create_directories(dir / "gallery/only");
    UniqueFd root_fd;
    ASSERT_EQ(OpenRootFolder(dir / "gallery", false, root_fd), S_OK);
    std::string failed;
    EXPECT_EQ(RemoveEmptiedFolders(root_fd.get(), "only", failed), S_OK);
    EXPECT_TRUE(fs::is_empty(dir / "gallery"));
}

TEST(GalleryLock, OneRunAtATimeAndNothingLeftBehind) {
    TempDir dir;
    const fs::path gallery = dir / "gallery";
    GalleryLock first;
    ASSERT_EQ(first.Acquire(gallery, "Uninstall", std::chrono::milliseconds(0)), S_OK);
    EXPECT_TRUE(fs::exists(gallery / "Uninstall" / GalleryLock::kFileName));

    GalleryLock second;
    EXPECT_EQ(second.Acquire(gallery, "Uninstall", std::chrono::milliseconds(120)),
              GalleryLock::kHeldByAnotherRun);

    // A run that waits gets the lock once the first one ends, even though the first one
    // deleted the file it was waiting on.
    HResult waited = E_FAIL;
    std::thread waiter(
        [&] { waited = second.Acquire(gallery, "Uninstall", std::chrono::seconds(60)); });
    EXPECT_EQ(first.ReleaseAndDelete(), S_OK);
    waiter.join();
    EXPECT_EQ(waited, S_OK);
    GalleryLock third;
    EXPECT_EQ(third.Acquire(gallery, "Uninstall", std::chrono::milliseconds(0)),
              GalleryLock::kHeldByAnotherRun);
    EXPECT_EQ(second.ReleaseAndDelete(), S_OK);
    EXPECT_FALSE(fs::exists(gallery / "Uninstall" / GalleryLock::kFileName));

    // The lock folder is never reached through a link.
    fs::remove_all(gallery / "Uninstall");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", gallery / "Uninstall");
    EXPECT_EQ(third.Acquire(gallery, "Uninstall", std::chrono::milliseconds(0)), kPathThroughLink);
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST(ContainedPath, FileHoldsOnlyWhatAnAtomicWriteWouldLeave) {
    TempDir dir;
    const fs::path file = dir / "sub" / "copy.xml";
    ASSERT_EQ(WriteContainedFileAtomic(dir.path(), file, "<catalogue/>"), S_OK);
    EXPECT_TRUE(ContainedFileHolds(dir.path(), file, "<catalogue/>"));
    EXPECT_FALSE(ContainedFileHolds(dir.path(), file, "<catalogue />"));
    EXPECT_FALSE(ContainedFileHolds(dir.path(), file, "<catalogue/>\n"));
    EXPECT_FALSE(ContainedFileHolds(dir.path(), dir / "sub" / "missing.xml", ""));
    EXPECT_FALSE(ContainedFileHolds(dir.path(), dir / "elsewhere.xml", "<catalogue/>"));
    // Other permissions than the write gives: written again, to get them.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(ContainedFileHolds(dir.path(), file, "<catalogue/>"));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    // A link in the file's place, or on the way to it, is not the file.
    fs::rename(file, dir / "target.xml");
    fs::create_symlink(dir / "target.xml", file);
    EXPECT_FALSE(ContainedFileHolds(dir.path(), file, "<catalogue/>"));
    fs::remove(file);
    fs::rename(dir / "sub", dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "sub");
    fs::rename(dir / "target.xml", dir / "real" / "copy.xml");
    EXPECT_FALSE(ContainedFileHolds(dir.path(), file, "<catalogue/>"));
}

}  // namespace
}  // namespace curatrix
