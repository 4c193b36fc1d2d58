#include "platform/file_contents.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kReused = FileContents::kReusedBufferLimit;
constexpr std::size_t kMapped = std::size_t{4} << 20;  // mapped from this size on
constexpr std::size_t kLarge = std::size_t{64} << 20;

// Bytes that differ from one position to the next, so that a piece read twice or out of
// place shows.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    }
    return bytes;
}

std::string_view View(const FileContents& contents) {
    return {contents.data(), contents.size()};
}

TEST(FileContents, LoadsFilesOfEverySizeOneAfterAnother) {
    TempDir dir;
    // Small files share the thread's buffer, larger ones get their own, and files from
    // kMapped on are mapped (one not a whole number of pages among them); the order checks
    // that the shared buffer still serves after a larger file, a mapped one and an empty one.
    const std::size_t sizes[] = {100,     0,    kReused,     kReused + 1,     1,   kMapped - 1,
                                 kMapped, 4095, kMapped + 5, 3 * kReused + 5, 4095};
    for (const std::size_t size : sizes) {
        const std::string bytes = Pattern(size);
        test::WriteFile(dir / "file", bytes);
        FileContents contents;
        ASSERT_EQ(contents.Load(dir / "file", kNoLimit), S_OK) << size;
        EXPECT_EQ(contents.size(), size);
        EXPECT_TRUE(View(contents) == bytes) << size;
    }
}

TEST(FileContents, TwoLoadedFilesKeepTheirOwnBytes) {
    TempDir dir;
    test::WriteFile(dir / "first", Pattern(5000));
    test::WriteFile(dir / "second", std::string(300, 'z'));
    FileContents first;
    ASSERT_EQ(first.Load(dir / "first", kNoLimit), S_OK);
    {
        // Loaded while the first one's bytes are in use, as a parse handler may do.
        FileContents second;
        ASSERT_EQ(second.Load(dir / "second", kNoLimit), S_OK);
        EXPECT_EQ(View(second), std::string(300, 'z'));
    }
    EXPECT_TRUE(View(first) == Pattern(5000));
    // Loading again into the same object gives the new file.
    ASSERT_EQ(first.Load(dir / "second", kNoLimit), S_OK);
    EXPECT_EQ(View(first), std::string(300, 'z'));
}

// A file that grew or shrank between the look at its size and the reading: what counts is
// what reading gives up to the end.
TEST(FileContents, ReadsToTheEndWhateverSizeWasExpected) {
    TempDir dir;
    struct Case {
        std::size_t actual;
        std::uint64_t expected;
    } cases[] = {
        {3 * kReused, 10},  // grew past the thread's buffer
        {kReused, 0},       // grew to fill it
        {100, 5000},        // shrank
        {0, 700},           // emptied
        {2 * kReused, 4 * kReused},
        // Files this large are read by two threads, a half each.
        {kLarge + (1 << 20) + 7, kLarge + (1 << 20) + 7},
        {kLarge + 5000, kLarge},           // grew after the halves
        {kLarge + 3, kLarge + (6 << 20)},  // shrank: the second half falls short
    };
    for (const Case& c : cases) {
        const std::string bytes = Pattern(c.actual);
        test::WriteFile(dir / "file", bytes);
        const UniqueFd fd(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        FileContents contents;
        ASSERT_EQ(contents.ReadToEnd(fd.get(), c.expected, kNoLimit), S_OK) << c.actual;
        EXPECT_TRUE(View(contents) == bytes) << c.actual << " expected " << c.expected;
    }
    // The shared buffer, grown on the way, still reads small files.
    test::WriteFile(dir / "small", "<a/>");
    FileContents small;
    ASSERT_EQ(small.Load(dir / "small", kNoLimit), S_OK);
    EXPECT_EQ(View(small), "<a/>");
}

TEST(FileContents, RefusesFilesAtTheLimitAndReportsFileErrors) {
    TempDir dir;
    test::WriteFile(dir / "file", Pattern(100));
    FileContents contents;
    EXPECT_EQ(contents.Load(dir / "file", 101), S_OK);
    EXPECT_EQ(contents.Load(dir / "file", 100), E_OUTOFMEMORY);
    EXPECT_EQ(contents.size(), 0u);
    // A file that grew past the limit after its size was looked at.
    const UniqueFd fd(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    EXPECT_EQ(contents.ReadToEnd(fd.get(), 10, 50), E_OUTOFMEMORY);

    EXPECT_EQ(contents.Load(dir / "missing", kNoLimit), HResultFromErrno(ENOENT));
    EXPECT_EQ(contents.Load(dir.path(), kNoLimit), HResultFromErrno(EISDIR));
}

// Files named in a folder listing: opened relative to the folder, one read for small ones.
TEST(FileContents, LoadsFilesOfAnOpenFolder) {
    TempDir dir;
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    for (const std::size_t size : {std::size_t{0}, std::size_t{7000}, kReused - 1, kReused + 4096,
                                   3 * kReused + 5, std::size_t{4095}}) {
        const std::string bytes = Pattern(size);
        test::WriteFile(dir / "file", bytes);
        FileContents contents;
        ASSERT_EQ(contents.LoadAt(folder.get(), "file", kNoLimit), S_OK) << size;
        EXPECT_TRUE(View(contents) == bytes) << size;
        // A second file while the first one's bytes are in use.
        test::WriteFile(dir / "other", "<b/>");
        FileContents other;
        ASSERT_EQ(other.LoadAt(folder.get(), "other", kNoLimit), S_OK);
        EXPECT_EQ(View(other), "<b/>");
        EXPECT_TRUE(View(contents) == bytes) << size;
    }
    FileContents contents;
    EXPECT_EQ(contents.LoadAt(folder.get(), "file", 100), E_OUTOFMEMORY);
    test::WriteFile(dir / "file", Pattern(100));
    EXPECT_EQ(contents.LoadAt(folder.get(), "file", 100), E_OUTOFMEMORY);
    EXPECT_EQ(contents.LoadAt(folder.get(), "file", 101), S_OK);
    EXPECT_EQ(contents.LoadAt(folder.get(), "missing", kNoLimit), HResultFromErrno(ENOENT));
}

}  // namespace
}  // namespace curatrix
