#include "platform/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_support.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;

// A folder as a run that is gone leaves it: private, with its lock file, locked by no one.
void MakeAbandoned(const fs::path& folder, fs::perms permissions = fs::perms::owner_all) {
    fs::create_directories(folder);
    test::WriteFile(folder / WorkFolder::kLockName, "");
    test::WriteFile(folder / "partial-download.zip", "half");
    fs::permissions(folder, permissions);
}

TEST(WorkFolder, OnlyTheFoldersOfRunsThatAreGoneAreRemoved) {
    test::TempDir dir;
    const fs::path temp = dir / "tmp";
    WorkFolder live;
    ASSERT_EQ(live.Create(temp, "gallery"), S_OK);
    EXPECT_EQ(live.path(), temp / "gallery");
    EXPECT_EQ(fs::status(live.path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_regular_file(live.path() / WorkFolder::kLockName));

    MakeAbandoned(temp / "gallery1");
    MakeAbandoned(temp / "gallery12");
    MakeAbandoned(temp / "gallery1x");  // not a name of ours
    MakeAbandoned(temp / "gallery007");
    MakeAbandoned(temp / "gallery2", fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec);  // not private
    fs::create_directories(temp / "gallery3");                    // the user's own: no lock file
    test::WriteFile(temp / "gallery3" / "mine.txt", "kept");
    MakeAbandoned(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", temp / "gallery4");
    test::WriteFile(temp / "gallery5", "a file");

    EXPECT_EQ(RemoveAbandonedWorkFolders(temp, "gallery"), 2u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"gallery", "gallery007", "gallery1x", "gallery2",
                                              "gallery3", "gallery4", "gallery5"}));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / WorkFolder::kLockName));

    // The next folder takes the first free name; each goes with its owner.
    WorkFolder next;
    ASSERT_EQ(next.Create(temp, "gallery"), S_OK);
    EXPECT_EQ(next.path(), temp / "gallery1");
    live.Remove();
    EXPECT_FALSE(fs::exists(temp / "gallery"));
    EXPECT_EQ(RemoveAbandonedWorkFolders(temp, "gallery"), 0u);
    EXPECT_TRUE(fs::exists(next.path()));
}

TEST(WorkFolder, AnEmptyFolderThatARunCouldNotRemoveGoesWithTheNextCleanUp) {
    // A removal that failed once after the lock file had gone leaves the folder empty and
    // without a lock file; no later run took it.
    test::TempDir dir;
    const fs::path temp = dir / "tmp";
    fs::create_directories(temp / "gallery");
    fs::permissions(temp / "gallery", fs::perms::owner_all);
    fs::create_directories(temp / "gallery1");  // not private: not one of ours
    fs::permissions(temp / "gallery1",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(RemoveAbandonedWorkFolders(temp, "gallery"), 1u);
    EXPECT_FALSE(fs::exists(temp / "gallery"));
    EXPECT_TRUE(fs::exists(temp / "gallery1"));

    // A live run's folder always holds its lock file, so it is never taken for one.
    WorkFolder live;
    ASSERT_EQ(live.Create(temp, "gallery"), S_OK);
    EXPECT_EQ(RemoveAbandonedWorkFolders(temp, "gallery"), 0u);
    EXPECT_TRUE(fs::exists(live.path() / WorkFolder::kLockName));
}

}  // namespace
}  // namespace curatrix
