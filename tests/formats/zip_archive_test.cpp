/*
 * Tests the zip archive functions by writing folder trees to disk, archiving and extracting them,
 * and comparing the results as Tree maps. A Tree maps a relative path to its bytes, with folders
 * marked by a trailing "/" and an empty value. WriteTree turns such a map into files, and ReadTree
 * reads a folder back into one, passing contents through Digest so large files compare by size and
 * hash. The tests cover round trips through this library and the system unzip, many entries,
 * overwriting, empty archives, prebuilt broken fixtures, size and ratio limits, a symlink in the
 * destination, single-entry access, and adding or replacing entries.
 */
#include "formats/zip_archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>

#include "platform/file_util.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

using Tree = std::map<std::string, std::string>;  // relative path ("/" for folders) -> bytes

// Large contents are compared by size and hash, so that a failure prints a readable diff.
std::string Digest(const std::string& bytes) {
    // Contents of 64 bytes or less stay literal; anything longer becomes, for example, "700000
    // bytes, hash H". std::hash is stable within one run, which is all a comparison needs.
    if (bytes.size() <= 64) {
        return bytes;
    }
    return std::to_string(bytes.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string>{}(bytes));
}

// Expected trees pass through the same Digest so they can equal ReadTree output.
Tree Digested(const Tree& tree) {
    Tree out;
    for (const auto& [name, bytes] : tree) {
        out[name] = Digest(bytes);
    }
    return out;
}

// Folders are recorded as "name/" with empty contents so empty folders count too. generic_string
// gives forward slashes on every platform, to match the archive-style names.
Tree ReadTree(const fs::path& root) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) {
            tree[relative + "/"] = "";
        } else {
            tree[relative] = Digest(test::ReadFile(entry.path()));
        }
    }
    return tree;
}

// Each file creates its parent folders first, so folders need no entry of their own and map order
// does not matter.
void WriteTree(const fs::path& root, const Tree& tree) {
    for (const auto& [name, bytes] : tree) {
        if (name.back() == '/') {
            fs::create_directories(root / name);
        } else {
            fs::create_directories((root / name).parent_path());
            test::WriteFile(root / name, bytes);
        }
    }
}

// The same seed always gives the same bytes. Each 32-bit draw is cut down to one char, which gives
// data that barely compresses.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

// Gives highly compressible data, unlike RandomBytes.
std::string Repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

fs::path Fixture(const std::string& name) {
    return test::TestDataDir() / "archives" / name;
}

// A package-like tree: subfolders, non-ASCII names, an empty file, and files larger than the
// copy buffers, compressible and not.
Tree SampleTree() {
    // lesson.html is 19 bytes times 60000 (1,140,000 bytes), and noise.bin is 700,000 random
    // bytes, so both sizes pass well above 64 bytes and go through Digest.
    return {
        {"imsmanifest.xml", "<manifest/>"},
        {"empty.txt", ""},
        {"Ärger/", ""},
        {"Ärger/日本語 файл.txt", "non-ASCII names"},
        {"media/", ""},
        {"media/clips/", ""},
        {"media/clips/noise.bin", RandomBytes(700'000, 1)},
        {"media/lesson.html", Repeated("<p>Lesson text</p>\n", 60'000)},
    };
}

// The archive must extract to the same tree through both this library and /usr/bin/unzip, so it
// must follow the common ZIP layout, including UTF-8 names.
TEST(ZipArchive, FolderRoundTripsThroughOwnAndSystemExtraction) {
    TempDir dir;
    WriteTree(dir / "source", SampleTree());
    const fs::path archive = dir / "package.zip";
    ASSERT_TRUE(CreateArchiveFromFolder(archive, dir / "source"));

    ASSERT_TRUE(ExtractArchive(archive, dir / "ours"));
    EXPECT_EQ(ReadTree(dir / "ours"), Digested(SampleTree()));

    fs::create_directories(dir / "system");
    const auto result = test::RunProgram(
        {"/usr/bin/unzip", "-q", archive.string(), "-d", (dir / "system").string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadTree(dir / "system"), Digested(SampleTree()));

    // Names carry the subfolder part.
    std::string bytes;
    // Entries are looked up by their full stored name, so the bare "lesson.html" is not found.
    ASSERT_TRUE(ReadArchiveEntry(archive, "media/lesson.html", bytes));
    EXPECT_EQ(bytes, SampleTree().at("media/lesson.html"));
    EXPECT_FALSE(ReadArchiveEntry(archive, "lesson.html", bytes));
}

// Enough entries for the work to be shared between threads.
TEST(ZipArchive, ManyEntriesRoundTripAndDamageAnywhereFails) {
    TempDir dir;
    Tree tree;
    // Builds 900 files, 50 per folder across f0 to f17. Every third file is 3000 random bytes, and
    // the rest repeat "entry i" 300 times.
    for (int i = 0; i < 900; ++i) {
        const std::string folder = "f" + std::to_string(i / 50) + "/";
        tree[folder] = "";
        tree[folder + "file" + std::to_string(i) + ".txt"] =
            i % 3 == 0 ? RandomBytes(3000, i) : Repeated("entry " + std::to_string(i), 300);
    }
    WriteTree(dir / "source", tree);
    const fs::path archive = dir / "many.zip";
    ASSERT_TRUE(CreateArchiveFromFolder(archive, dir / "source"));
    ASSERT_TRUE(ExtractArchive(archive, dir / "out"));
    EXPECT_EQ(ReadTree(dir / "out"), Digested(tree));

    // A damaged byte in the data of one entry fails the whole extraction, wherever it is.
    std::string bytes = test::ReadFile(archive);
    for (const double where : {0.1, 0.5, 0.9}) {
        std::string damaged = bytes;
        // XOR with 0x55 always changes the byte. The extra factor of 0.9 keeps the damage in the
        // first 90% of the file; for example, 0.5 lands at 45% of its size.
        damaged[static_cast<std::size_t>(where * 0.9 * damaged.size())] ^= 0x55;
        test::WriteFile(dir / "damaged.zip", damaged);
        TempDir out;
        // Each attempt extracts into a fresh folder, so earlier output cannot mask a failure.
        EXPECT_FALSE(ExtractArchive(dir / "damaged.zip", out.path())) << where;
    }
}

TEST(ZipArchive, ExtractionOverwritesAndKeepsOtherFiles) {
    TempDir dir;
    WriteTree(dir / "source", {{"a.txt", "new"}});
    ASSERT_TRUE(CreateArchiveFromFolder(dir / "p.zip", dir / "source"));
    WriteTree(dir / "out", {{"a.txt", "old and longer"}, {"keep.txt", "k"}});
    ASSERT_TRUE(ExtractArchive(dir / "p.zip", dir / "out"));
    // The shorter "new" fully replaces "old and longer" with no leftover tail, and keep.txt, which
    // is not in the archive, survives.
    EXPECT_EQ(ReadTree(dir / "out"), (Tree{{"a.txt", "new"}, {"keep.txt", "k"}}));
}

TEST(ZipArchive, EmptyFolderMakesAnEmptyArchiveThatExtractsNothing) {
    TempDir dir;
    fs::create_directories(dir / "source" / "only-folders");
    ASSERT_TRUE(CreateArchiveFromFolder(dir / "empty.zip", dir / "source"));
    // 22 bytes is the size of a ZIP end-of-central-directory record with no entries, so the empty
    // subfolder is not stored.
    EXPECT_EQ(fs::file_size(dir / "empty.zip"), 22u);
    ASSERT_TRUE(ExtractArchive(dir / "empty.zip", dir / "out"));
    // The destination exists after extraction but stays empty, since ReadTree would throw on a
    // missing folder.
    EXPECT_TRUE(ReadTree(dir / "out").empty());
}

// The tree expected from repeated_name.zip. dup.txt holds "last" alongside 600 one-byte files,
// where "%03d" pads names such as f/n007.txt.
Tree RepeatedNameTree() {
    Tree tree{{"dup.txt", "last"}, {"f/", ""}};
    for (int i = 0; i < 600; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f/n%03d.txt", i);
        tree[name] = "n";
    }
    return tree;
}

// Hand-broken archives (tests/data/archives/make_archives.py). On failure nothing may exist
// outside the destination, and where every name is checked first, nothing inside it either.
TEST(ZipArchive, BrokenArchivesGiveTheirExpectedResults) {
    // text is 200 lines of 22 bytes (4400 bytes), so it gets digested. all_bytes holds every byte
    // value from 0 to 255 once.
    const std::string text = Repeated("Gallery content line.\n", 200);
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) {
        all_bytes += static_cast<char>(i);
    }
    struct Case {
        const char* file;
        bool ok;
        Tree after;
    } cases[] = {
        {"good.zip", true,
         Digested({{"folder/", ""}, {"folder/a.txt", text}, {"b.bin", all_bytes}})},
        {"empty.zip", true, {}},
        {"non_ascii.zip", true, {{"Ärger/", ""}, {"Ärger/日本語.txt", "Ärger/日本語.txt"}}},
        {"bzip2.zip", true, Digested({{"docs/", ""}, {"docs/a.txt", text}, {"b.txt", "plain"}})},
        {"zip64.zip", true, Digested({{"big/", ""}, {"big/a.txt", text}})},
        {"repeated_name.zip", true, RepeatedNameTree()},
        {"zero_length.zip", false, {}},
        {"bad_local_header.zip", false, {{"folder/", ""}}},  // what came before stays
        {"truncated.zip", false, {}},
        {"bad_central_directory.zip", false, {}},
        {"crc_mismatch.zip", false, {}},  // the damaged file is not left behind
        {"path_traversal.zip", false, {}},
        {"path_traversal_backslash.zip", false, {}},
        {"absolute_name.zip", false, {}},
        {"drive_letter.zip", false, {}},
        {"symlink_entry.zip", false, {}},
        {"bomb.zip", false, {}},        // declared ratio above the limit
        {"lying_size.zip", false, {}},  // inflates past its declared size
    };
    // Each case gets its own folder. out sits two levels down, so an entry that escapes one level
    // would show up as work/evil.txt. /tmp/evil.txt is checked for absolute names.
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path out = dir / "work" / "out";
        EXPECT_EQ(ExtractArchive(Fixture(c.file), out), c.ok) << c.file;
        // A failed extraction may never create out, so a missing folder counts as an empty tree.
        EXPECT_EQ(PathExists(out) ? ReadTree(out) : Tree{}, c.after) << c.file;
        EXPECT_EQ(ReadTree(dir.path()).count("work/evil.txt"), 0u) << c.file;
        EXPECT_FALSE(PathExists("/tmp/evil.txt")) << c.file;
    }
}

TEST(ZipArchive, EntryReadsRefuseBombsAndLinks) {
    TempDir dir;
    // The preset value shows that every refused read leaves the output string unchanged.
    std::string bytes = "unchanged";
    for (const char* file : {"bomb.zip", "lying_size.zip"}) {
        EXPECT_FALSE(ReadArchiveEntry(Fixture(file), "zeros.bin", bytes)) << file;
        EXPECT_FALSE(ExtractArchiveEntry(Fixture(file), "zeros.bin", dir / "z.bin")) << file;
    }
    EXPECT_FALSE(ReadArchiveEntry(Fixture("symlink_entry.zip"), "link", bytes));
    EXPECT_FALSE(ReadArchiveEntry(Fixture("crc_mismatch.zip"), "a.txt", bytes));
    EXPECT_EQ(bytes, "unchanged");
    // The target folder stays empty after the refused ExtractArchiveEntry calls.
    EXPECT_TRUE(ReadTree(dir.path()).empty());  // no temporary file stays behind
}

TEST(ZipArchive, LimitsApplyToDeclaredSizes) {
    TempDir dir;
    // 8 bytes times 512 Ki is 4,194,304 bytes, exactly 4 << 20. With small.txt, the archive
    // declares 4 << 20 plus 1 bytes in total.
    const std::string text = Repeated("abcdefgh", 512 * 1024);  // 4 MiB, compresses well
    WriteTree(dir / "source", {{"big.txt", text}, {"small.txt", "s"}});
    ASSERT_TRUE(CreateArchiveFromFolder(dir / "p.zip", dir / "source"));

    struct Case {
        ArchiveLimits limits;
        bool ok;
        bool read_ok;  // reading big.txt alone
    } cases[] = {
        {{}, true, true},
        {{.max_total_bytes = 4 << 20}, false, true},  // one byte too many in total
        {{.max_total_bytes = (4 << 20) + 1}, true, true},
        {{.max_total_bytes = 1 << 20}, false, false},
        {{.max_ratio = 10, .ratio_floor_bytes = 64 << 10}, false, false},
        {{.max_ratio = 10, .ratio_floor_bytes = 8 << 20}, true, true},  // small entries exempt
    };
    for (const auto& c : cases) {
        TempDir out;
        EXPECT_EQ(ExtractArchive(dir / "p.zip", out.path(), c.limits), c.ok)
            << c.limits.max_total_bytes << " " << c.limits.max_ratio;
        if (!c.ok) {
            // Limits are checked against declared sizes before anything is written, so a refused
            // extraction leaves out empty.
            EXPECT_TRUE(ReadTree(out.path()).empty());  // refused before writing
        }
        std::string bytes;
        EXPECT_EQ(ReadArchiveEntry(dir / "p.zip", "big.txt", bytes, c.limits), c.read_ok);
    }
}

TEST(ZipArchive, LinkAlreadyInTheDestinationIsNotFollowed) {
    TempDir dir;
    WriteTree(dir / "source", {{"link/file.txt", "x"}});
    ASSERT_TRUE(CreateArchiveFromFolder(dir / "p.zip", dir / "source"));
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "out");
    // The destination already holds "link" as a symlink to a folder outside it, which is the same
    // name the archive uses as a folder.
    fs::create_directory_symlink(dir / "outside", dir / "out" / "link");
    EXPECT_FALSE(ExtractArchive(dir / "p.zip", dir / "out"));
    // Extraction fails instead of writing file.txt through the link, so nothing reaches outside.
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST(ZipArchive, SingleEntriesByName) {
    TempDir dir;
    WriteTree(dir / "source", {{"metadata.xml", "<lom/>"}, {"sub/metadata.xml", "<other/>"}});
    ASSERT_TRUE(CreateArchiveFromFolder(dir / "p.zip", dir / "source"));

    std::string bytes;
    // Two entries share the base name metadata.xml, and only the full name picks the one under
    // sub/.
    ASSERT_TRUE(ReadArchiveEntry(dir / "p.zip", "sub/metadata.xml", bytes));
    EXPECT_EQ(bytes, "<other/>");
    EXPECT_FALSE(ReadArchiveEntry(dir / "p.zip", "missing.xml", bytes));
    EXPECT_FALSE(ReadArchiveEntry(dir / "missing.zip", "metadata.xml", bytes));

    // The folder part of the entry is not used; an existing target is replaced.
    test::WriteFile(dir / "target.xml", "previous, longer content");
    ASSERT_TRUE(ExtractArchiveEntry(dir / "p.zip", "sub/metadata.xml", dir / "target.xml"));
    EXPECT_EQ(test::ReadFile(dir / "target.xml"), "<other/>");
    EXPECT_FALSE(ExtractArchiveEntry(dir / "p.zip", "missing.xml", dir / "target.xml"));
    EXPECT_EQ(test::ReadFile(dir / "target.xml"), "<other/>");
    // Six paths remain: source/, source/metadata.xml, source/sub/, source/sub/metadata.xml, p.zip
    // and target.xml.
    EXPECT_EQ(ReadTree(dir.path()).size(), 6u);  // no temporary files
}

TEST(ZipArchive, AddingFilesReplacesEntriesOfTheSameName) {
    TempDir dir;
    test::WriteFile(dir / "metadata1234.xml", "first");
    // The third argument sets the stored name, so metadata1234.xml is stored as metadata.xml;
    // without it, as for item.png, the file's own name is used.
    ASSERT_TRUE(CreateArchiveWithFile(dir / "p.gallery", dir / "metadata1234.xml", "metadata.xml"));
    test::WriteFile(dir / "item.png", "png bytes");
    ASSERT_TRUE(AddFileToArchive(dir / "p.gallery", dir / "item.png"));
    test::WriteFile(dir / "metadata1234.xml", "second");
    // Adding under an existing name replaces that entry, so extraction yields "second" and just
    // one metadata.xml.
    ASSERT_TRUE(AddFileToArchive(dir / "p.gallery", dir / "metadata1234.xml", "metadata.xml"));

    ASSERT_TRUE(ExtractArchive(dir / "p.gallery", dir / "out"));
    EXPECT_EQ(ReadTree(dir / "out"), (Tree{{"metadata.xml", "second"}, {"item.png", "png bytes"}}));

    // Adding to an archive that does not exist fails without creating it.
    EXPECT_FALSE(AddFileToArchive(dir / "missing.zip", dir / "item.png"));
    EXPECT_FALSE(PathExists(dir / "missing.zip"));
    EXPECT_FALSE(AddFileToArchive(dir / "p.gallery", dir / "missing.png"));
    EXPECT_FALSE(CreateArchiveWithFile(dir / "p.gallery", dir / "missing.png"));
    // A failed creation leaves the previous archive as it was.
    EXPECT_FALSE(CreateArchiveFromFolder(dir / "p.gallery", dir / "no-such-folder"));
    std::string bytes;
    ASSERT_TRUE(ReadArchiveEntry(dir / "p.gallery", "metadata.xml", bytes));
    EXPECT_EQ(bytes, "second");
}

}  // namespace
}  // namespace curatrix
