#include "platform/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

TEST(SafeRelativePath, RefusesNamesThatLeaveTheFolder) {
    struct Case {
        const char* name;
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"a/b.txt", "a/b.txt"},
        {"a\\b\\c.png", "a/b/c.png"},
        {"./a//b", "a/b"},
        {"..", nullptr},
        {"a/../b", nullptr},
        {"a\\..\\..\\etc", nullptr},
        {"/etc/passwd", nullptr},
        {"\\server\\x", nullptr},
        {"C:\\Windows", nullptr},
        {"c:relative", nullptr},
        {"", nullptr},
        {"./", nullptr},
        {"..hidden/x", "..hidden/x"},
    };
    for (const auto& c : cases) {
        const auto got = SafeRelativePath(c.name);
        if (c.expected == nullptr) {
            EXPECT_FALSE(got.has_value()) << c.name;
        } else {
            ASSERT_TRUE(got.has_value()) << c.name;
            EXPECT_EQ(got->generic_string(), c.expected);
        }
    }
}

TEST(MatchesPattern, WildcardsIgnoreAsciiCase) {
    EXPECT_TRUE(MatchesPattern("imsmanifestb885c8bb88650b.xml", "imsmanifest*.xml"));
    EXPECT_TRUE(MatchesPattern("IMSMANIFEST.XML", "imsmanifest*.xml"));
    EXPECT_FALSE(MatchesPattern("imsmanifest.xml.bak", "imsmanifest*.xml"));
    EXPECT_FALSE(MatchesPattern("myimsmanifest.xml", "imsmanifest*.xml"));
    EXPECT_TRUE(MatchesPattern("a.b", "?.?"));
}

TEST(FileHelpers, ListDeleteCopyAndUniqueNames) {
    TempDir dir;
    test::WriteFile(dir / "imsmanifest1.xml", "1");
    test::WriteFile(dir / "other.txt", "2");
    fs::create_directories(dir / "imsmanifest_folder.xml");
    fs::create_symlink(dir / "missing", dir / "imsmanifest-dangling.xml");
    fs::create_symlink(dir / "imsmanifest-loop.xml", dir / "imsmanifest-loop.xml");
    std::vector<fs::path> listed;
    ASSERT_EQ(ListFiles(dir.path(), "imsmanifest*.xml", listed), S_OK);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].filename(), "imsmanifest1.xml");
    EXPECT_EQ(ListFiles(dir / "missing", "*", listed), S_OK);
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(ListFiles(dir / "imsmanifest1.xml", "*", listed), HResultFromErrno(ENOTDIR));

    // A read-only file still goes.
    ::chmod((dir / "other.txt").c_str(), 0444);
    EXPECT_TRUE(DeleteFileForce(dir / "other.txt"));
    EXPECT_FALSE(PathExists(dir / "other.txt"));
    EXPECT_FALSE(DeleteFileForce(dir / "other.txt"));

    EXPECT_TRUE(CopyFileOverwrite(dir / "imsmanifest1.xml", dir / "copy.xml"));
    test::WriteFile(dir / "imsmanifest1.xml", "new");
    EXPECT_TRUE(CopyFileOverwrite(dir / "imsmanifest1.xml", dir / "copy.xml"));
    EXPECT_EQ(test::ReadFile(dir / "copy.xml"), "new");

    fs::create_directories(dir / "gallery");
    fs::create_directories(dir / "gallery1");
    EXPECT_EQ(UniqueNameWithSuffix(dir / "gallery"), dir / "gallery2");
    EXPECT_EQ(UniqueNameWithSuffix(dir / "fresh"), dir / "fresh");
    EXPECT_EQ(UniqueNameWithSuffix(dir / "copy.xml", true), dir / "copy1.xml");
    EXPECT_TRUE(CreateFolderWithParents(dir / "x" / "y" / "z"));
}

TEST(FileHelpers, AtomicWriteReplacesWholeAndPrivateTempsArePrivate) {
    TempDir dir;
    const auto target = dir / "file.ini";
    ASSERT_EQ(WriteFileAtomic(target, "first"), S_OK);
    ASSERT_EQ(WriteFileAtomic(target, "second"), S_OK);
    EXPECT_EQ(test::ReadFile(target), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_LT(WriteFileAtomic(dir / "missing" / "x", "y"), 0);

    const auto temp = CreatePrivateTempFile(dir.path(), "IKFTemp", ".xml");
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.extension(), ".xml");
    EXPECT_EQ(fs::status(temp).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const auto folder = CreatePrivateTempFolder(dir.path(), "gallery");
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Callers report errno when a folder cannot be made: it must be the cause, not the ENOENT of
// the check that follows the attempt.
TEST(FileHelpers, AFolderThatCannotBeMadeLeavesItsCauseInErrno) {
    TempDir dir;
    const test::ScopedTmpfs read_only(dir / "read-only", "ro,size=64k");
    const test::ScopedTmpfs no_inodes(dir / "full", "size=64k,nr_inodes=1");
    if (!read_only.mounted() || !no_inodes.mounted()) {
        GTEST_SKIP() << "needs root to mount a tmpfs";
    }
    test::WriteFile(dir / "file", "a file, not a folder");
    const std::pair<fs::path, int> cases[] = {
        {dir / "read-only" / "a" / "b", EROFS},
        {dir / "full" / "a", ENOSPC},
        {dir / "file" / "sub", ENOTDIR},
    };
    for (const auto& [folder, error] : cases) {
        SCOPED_TRACE(folder.string());
        errno = 0;
        EXPECT_FALSE(CreateFolderWithParents(folder));
        EXPECT_EQ(errno, error) << std::strerror(errno);
    }
}

TEST(FileHelpers, SameFileBytesComparesEveryByte) {
    TempDir dir;
    // Past the comparison's 256 KiB pieces, so that a difference in a later piece counts.
    const std::string big(600 * 1024, 'x');
    std::string big_changed = big;
    big_changed.back() = 'y';
    struct Case {
        std::string first, second;
        bool same;
    } cases[] = {
        {"<a/>", "<a/>", true},    {"", "", true},          {big, big, true},
        {big, big_changed, false}, {"<a/>", "<b/>", false}, {"<a/>", "<a/> ", false},
    };
    for (const Case& c : cases) {
        test::WriteFile(dir / "first", c.first);
        test::WriteFile(dir / "second", c.second);
        EXPECT_EQ(SameFileBytes(dir / "first", dir / "second"), c.same)
            << c.first.size() << " " << c.second.size();
    }
    EXPECT_FALSE(SameFileBytes(dir / "first", dir / "missing"));
    EXPECT_FALSE(SameFileBytes(dir.path(), dir.path()));  // folders are not files
}

TEST(ResultCodes, ErrnoMapsIntoFacilitySeven) {
    EXPECT_EQ(static_cast<std::uint32_t>(HResultFromErrno(2)), 0x80070002u);
    EXPECT_EQ(HResultFromErrno(0), E_FAIL);
    EXPECT_TRUE(Failed(E_ABORT));
    EXPECT_TRUE(Succeeded(S_FALSE));
}

}  // namespace
}  // namespace curatrix
