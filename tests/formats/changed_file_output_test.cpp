/*
 * Checks that ChangedFileOutput, fed through Take in pieces and closed by Finish, reports a change
 * only when the bytes differ from the existing target. When they differ, it holds the whole new
 * content in a temporary file, and in every case the target stays as it was. Calls run in order:
 * every Take, then Finish, then changed() and temporary(). A second test checks that the temporary
 * file is gone once the output object is destroyed.
 */
#include "formats/changed_file_output.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_util.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

// The content arrives in pieces of `piece` bytes; the target holds old_bytes when has_old.
struct Case {
    const char* name;
    std::string old_bytes;
    bool has_old;
    std::string new_bytes;
    std::size_t piece;
    bool changed;
};

// Byte i is 'a' + (i * 7) % 26, so the start reads "aho...". Two calls with the same size give
// equal bytes, and a nonzero tweak_at_end replaces only the final byte, leaving an empty string
// empty.
std::string Pattern(std::size_t size, char tweak_at_end = 0) {
    std::string bytes(size, 'x');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    if (tweak_at_end != 0 && size > 0) {
        bytes.back() = tweak_at_end;
    }
    return bytes;
}

TEST(ChangedFileOutput, WritesOnlyWhenTheContentDiffersAndThenTheWholeContent) {
    // Three full pieces plus 123 bytes, so a difference in the last byte is met only after three
    // pieces that agreed.
    const std::size_t big = 3 * XmlOutput::kPieceSize + 123;
    const Case cases[] = {
        {"same bytes", Pattern(big), true, Pattern(big), XmlOutput::kPieceSize, false},
        {"no target", {}, false, Pattern(1000), 300, true},
        {"last byte differs, after pieces that agreed", Pattern(big), true, Pattern(big, '!'),
         XmlOutput::kPieceSize, true},
        {"content shorter than the target", Pattern(big), true, Pattern(big - 5), 4096, true},
        {"content longer than the target", Pattern(1000), true, Pattern(1500), 300, true},
        {"empty content over a target", Pattern(10), true, {}, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = dir.path() / "imsmanifest.xml";
        if (c.has_old) {
            ASSERT_EQ(WriteFileAtomic(target, c.old_bytes), S_OK);
        }
        ChangedFileOutput output(target);
        // The final piece may be shorter than piece, and empty content makes no Take call at all.
        for (std::size_t at = 0; at < c.new_bytes.size(); at += c.piece) {
            ASSERT_EQ(output.Take(std::string_view(c.new_bytes).substr(at, c.piece)), S_OK);
        }
        ASSERT_EQ(output.Finish(), S_OK);
        EXPECT_EQ(output.changed(), c.changed);
        if (c.changed) {
            EXPECT_EQ(ReadFileBytes(output.temporary()), c.new_bytes);
        } else {
            EXPECT_TRUE(output.temporary().empty());
        }
        // The target itself is never written.
        if (c.has_old) {
            EXPECT_EQ(ReadFileBytes(target), c.old_bytes);
        }
    }
}

TEST(ChangedFileOutput, AnUnreleasedTemporaryFileGoesAway) {
    TempDir dir;
    fs::path temporary;
    {
        ChangedFileOutput output(dir.path() / "imsmanifest.xml");
        ASSERT_EQ(output.Take("<a/>"), S_OK);
        ASSERT_EQ(output.Finish(), S_OK);
        temporary = output.temporary();
        ASSERT_TRUE(PathExists(temporary));
    }
    EXPECT_FALSE(PathExists(temporary));
}

}  // namespace
}  // namespace curatrix
