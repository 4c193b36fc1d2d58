/*
 * Tests PackageArchive: opening a zip from a file or from a copy in memory, reading and extracting
 * entries by normalised name, refusing unsafe or damaged archives with a stated reason, and
 * finding names that differ only in case. Fixtures come from the archives folder under
 * CURATRIX_TEST_DATA_DIR, and a few archives are built during the test with
 * CreateArchiveFromFolder. A failed Open sets refusal() and leaves nothing readable, while a
 * successful Open replaces whatever archive the object held before. Extract creates missing parent
 * folders, and on damaged data it leaves the target untouched and creates no other files.
 */
#include "formats/package_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "formats/zip_archive.h"
#include "platform/file_util.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

const fs::path kArchives = fs::path(CURATRIX_TEST_DATA_DIR) / "archives";

// Lists every file and folder below the folder as a relative path with "/" separators, sorted so
// that comparisons do not depend on the order of iteration.
std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PackageArchive, ReadsAndExtractsEntriesByNormalisedName) {
    PackageArchive archive;
    ASSERT_TRUE(archive.Open(kArchives / "good.zip"));
    std::string bytes;
    ASSERT_TRUE(archive.Read("folder/a.txt", bytes));
    // "Gallery content line.\n" has 22 bytes and is repeated 200 times, so the entry holds 4400
    // bytes.
    EXPECT_EQ(bytes.size(), 22u * 200);
    // Names from manifests may use "\" and "." parts.
    ASSERT_TRUE(archive.Read(".\\folder\\a.txt", bytes));
    EXPECT_EQ(bytes.size(), 22u * 200);
    EXPECT_FALSE(archive.Read("folder", bytes));  // a folder entry has no data
    EXPECT_FALSE(archive.Read("missing.txt", bytes));

    TempDir dir;
    test::WriteFile(dir / "out/b.bin", "old");
    // The existing "old" file is overwritten with the 256-byte entry.
    EXPECT_EQ(archive.Extract("b.bin", dir.path(), dir / "out/b.bin", true), S_OK);
    // The missing folder new/ is created on the way to the target.
    EXPECT_EQ(archive.Extract("folder/a.txt", dir.path(), dir / "out/new/a.txt", false), S_OK);
    EXPECT_EQ(test::ReadFile(dir / "out/b.bin").size(), 256u);
    EXPECT_EQ(test::ReadFile(dir / "out/new/a.txt"), bytes);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "out/new/a.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // An entry that does not exist fails with E_FAIL and creates nothing; the listing below still
    // has only the three expected paths.
    EXPECT_EQ(archive.Extract("missing.txt", dir.path(), dir / "out/missing.txt", false), E_FAIL);
    EXPECT_EQ(FilesBelow(dir / "out"), (std::vector<std::string>{"b.bin", "new", "new/a.txt"}));

    // The same object serves the next archive.
    ASSERT_TRUE(archive.Open(kArchives / "zip64.zip"));
    EXPECT_TRUE(archive.Read("big/a.txt", bytes));
    EXPECT_FALSE(archive.Read("folder/a.txt", bytes));
}

TEST(PackageArchive, RefusesWhatWholeExtractionRefusesAndSaysWhy) {
    TempDir dir;
    // Content named like the installer's working files, which a run deletes again.
    test::WriteFile(dir / "working/arts/.circle.svg.curatrix-partial", "x");
    ASSERT_TRUE(CreateArchiveFromFolder(dir / "working.zip", dir / "working"));
    const std::pair<fs::path, const char*> cases[] = {
        {kArchives / "path_traversal.zip", "is outside the gallery"},
        {kArchives / "path_traversal_backslash.zip", "is outside the gallery"},
        {kArchives / "absolute_name.zip", "has an absolute name"},
        {kArchives / "drive_letter.zip", "begins with a drive letter"},
        {kArchives / "symlink_entry.zip", "is a symbolic link"},
        {kArchives / "bomb.zip", "is compressed more than 1000 to 1"},
        {kArchives / "truncated.zip", "not a readable zip archive"},
        {kArchives / "zero_length.zip", "not a readable zip archive"},
        {kArchives / "bad_central_directory.zip", "not a readable zip archive"},
        {dir / "working.zip",
         "arts/.circle.svg.curatrix-partial uses a name reserved for the "
         "installer's working files"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file.filename().string() + ": " + reason);
        PackageArchive archive;
        EXPECT_FALSE(archive.Open(file));
        EXPECT_NE(archive.refusal().find(reason), std::string::npos) << archive.refusal();
        std::string bytes;
        // Reading any name after a refused Open fails, because no archive stays open.
        EXPECT_FALSE(archive.Read("ok.txt", bytes));  // nothing stays open
    }
    PackageArchive archive;
    ArchiveLimits small;
    small.max_total_bytes = 1000;
    // good.zip holds 4400 bytes in folder/a.txt alone, which is more than the 1000-byte limit on
    // unpacked bytes.
    EXPECT_FALSE(archive.Open(kArchives / "good.zip", small));
    EXPECT_NE(archive.refusal().find("would take the archive beyond 1000 bytes unpacked"),
              std::string::npos)
        << archive.refusal();
}

TEST(PackageArchive, TellsAMissingFileFromOneWhoseNameDiffersInCase) {
    PackageArchive archive;
    ASSERT_TRUE(archive.Open(kArchives / "good.zip"));
    // HasFile matches case exactly; FileDifferingInCase returns the stored name that matches apart
    // from case, or an empty string when no name matches.
    EXPECT_TRUE(archive.HasFile("folder/a.txt"));
    EXPECT_FALSE(archive.HasFile("Folder/A.txt"));
    EXPECT_EQ(archive.FileDifferingInCase("Folder/A.txt"), "folder/a.txt");
    EXPECT_FALSE(archive.HasFile("folder/missing.txt"));
    EXPECT_EQ(archive.FileDifferingInCase("folder/missing.txt"), "");
}

// Most archives are read straight from their directory; a name that is not plain ASCII or a
// method other than stored and deflated sends the archive through libzip. Both must read the
// same entries, let the later of two same-named entries win and catch a damaged header.
TEST(PackageArchive, EveryKindOfArchiveReadsItsEntries) {
    // The same 4400 bytes that good.zip and bzip2.zip store as a.txt.
    const std::string text = [] {
        std::string lines;
        for (int i = 0; i < 200; ++i) {
            lines += "Gallery content line.\n";
        }
        return lines;
    }();
    // The bytes 0 through 255 in order, which are the contents of b.bin.
    std::string every_byte;
    for (int i = 0; i < 256; ++i) {
        every_byte += static_cast<char>(i);
    }
    struct Case {
        const char* file;
        const char* entry;
        std::optional<std::string> bytes;  // nullopt: the entry cannot be read
    } cases[] = {
        {"non_ascii.zip", "Ärger/日本語.txt", "Ärger/日本語.txt"},
        {"bzip2.zip", "docs/a.txt", text},
        {"bzip2.zip", "b.txt", "plain"},
        {"repeated_name.zip", "dup.txt", "last"},
        {"good.zip", "folder/a.txt", text},
        {"bad_local_header.zip", "folder/a.txt", std::nullopt},
        {"bad_local_header.zip", "b.bin", every_byte},
        {"empty.zip", "a.txt", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.entry);
        PackageArchive archive;
        ASSERT_TRUE(archive.Open(kArchives / c.file)) << archive.refusal();
        std::string bytes;
        // Read and Extract must both succeed exactly when the entry is expected to be readable; in
        // bad_local_header.zip one entry is damaged while the other still reads.
        EXPECT_EQ(archive.Read(c.entry, bytes), c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(bytes, *c.bytes);
        }
        TempDir dir;
        EXPECT_EQ(archive.Extract(c.entry, dir.path(), dir / "out", false) == S_OK,
                  c.bytes.has_value());
    }
}

TEST(PackageArchive, DamagedDataLeavesTheTargetAsItWas) {
    TempDir dir;
    for (const auto& [name, entry] : std::vector<std::pair<const char*, const char*>>{
             {"crc_mismatch.zip", "a.txt"}, {"lying_size.zip", "zeros.bin"}}) {
        SCOPED_TRACE(name);
        PackageArchive archive;
        ASSERT_TRUE(archive.Open(kArchives / name));
        test::WriteFile(dir / "out/target", "old");
        // A CRC mismatch and a size that does not match the data are both caught, and the listing
        // shows that no partial file was left beside the target.
        EXPECT_EQ(archive.Extract(entry, dir.path(), dir / "out/target", false), E_FAIL);
        EXPECT_EQ(test::ReadFile(dir / "out/target"), "old");
        EXPECT_EQ(FilesBelow(dir / "out"), std::vector<std::string>{"target"});
    }
}

// A copy of the archive in memory reads as the file does: the same entries, the same
// refusals, damaged data caught alike, whether an entry is preloaded or streamed.
TEST(PackageArchive, ACopyInMemoryReadsAsTheFileDoes) {
    struct Case {
        const char* file;
        std::vector<const char*> entries;
    } cases[] = {
        {"good.zip", {"folder/a.txt", ".\\folder\\a.txt", "b.bin", "folder", "missing.txt"}},
        {"zip64.zip", {"big/a.txt"}},
        {"repeated_name.zip", {"dup.txt"}},
        {"bad_local_header.zip", {"folder/a.txt", "b.bin"}},
        {"crc_mismatch.zip", {"a.txt"}},
        {"lying_size.zip", {"zeros.bin"}},
        {"empty.zip", {"a.txt"}},
        {"path_traversal.zip", {}},
        {"symlink_entry.zip", {}},
        {"bomb.zip", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PackageArchive file;
        PackageArchive memory;
        const bool opened = file.Open(kArchives / c.file);
        // The memory copy must open exactly when the file opens, and it must give the same refusal
        // text.
        ASSERT_EQ(memory.OpenInMemory(test::ReadFile(kArchives / c.file)), opened);
        EXPECT_EQ(memory.refusal(), file.refusal());
        for (const char* entry : c.entries) {
            SCOPED_TRACE(entry);
            std::string from_file;
            std::string from_memory;
            const bool read = file.Read(entry, from_file);
            EXPECT_EQ(memory.Read(entry, from_memory), read);
            EXPECT_EQ(from_memory, from_file);
            // DeclaredSize has a value exactly for the names that HasFile finds in the file.
            EXPECT_EQ(memory.DeclaredSize(entry).has_value(), file.HasFile(entry));
            // Preloading fails where reading does and changes nothing of what comes out.
            EXPECT_EQ(memory.Preload(entry), read);
            TempDir dir;
            test::WriteFile(dir / "out", "old");
            // The memory archive extracts over an existing "old" file while the file archive
            // writes a fresh one; both must return the same result.
            EXPECT_EQ(memory.Extract(entry, dir.path(), dir / "out", false),
                      file.Extract(entry, dir.path(), dir / "file-out", false));
            // The target is replaced only when the entry could be read; otherwise it keeps "old".
            EXPECT_EQ(test::ReadFile(dir / "out"), read ? from_file : "old");
            from_memory.clear();
            // Reading again after Preload and Extract gives the same bytes as the first read.
            EXPECT_EQ(memory.Read(entry, from_memory), read);
            EXPECT_EQ(from_memory, from_file);
        }
    }
    // Archives that only libzip reads (names that are not plain ASCII, bzip2) are not opened
    // from memory, and nothing stays open.
    for (const char* name : {"non_ascii.zip", "bzip2.zip"}) {
        SCOPED_TRACE(name);
        PackageArchive archive;
        EXPECT_FALSE(archive.OpenInMemory(test::ReadFile(kArchives / name)));
        EXPECT_FALSE(archive.IsOpen());
    }
}

// A target that already holds exactly the entry's bytes, as a regular file readable by
// everyone, is left as it is; anything else is written as Extract writes it.
TEST(PackageArchive, ExtractUnlessSameLeavesOnlyAnIdenticalTargetAlone) {
    PackageArchive archive;
    // The archive is opened in memory and b.bin is preloaded, so ExtractUnlessSame compares
    // against bytes that are already held.
    ASSERT_TRUE(archive.OpenInMemory(test::ReadFile(kArchives / "good.zip")));
    ASSERT_TRUE(archive.Preload("b.bin"));
    std::string bytes;
    ASSERT_TRUE(archive.Read("b.bin", bytes));
    TempDir dir;
    // lstat reports the inode of a symbolic link itself, not of the file it points to.
    const auto inode = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_ino;
    };
    const fs::path target = dir / "out/b.bin";
    ASSERT_EQ(archive.Extract("b.bin", dir.path(), target, false), S_OK);
    const ino_t written = inode(target);
    // The target already holds these bytes with mode 0644, so it is kept; the inode is unchanged.
    EXPECT_EQ(archive.ExtractUnlessSame("b.bin", dir.path(), target, false), S_OK);
    EXPECT_EQ(inode(target), written);  // the same file: nothing was written

    struct Case {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"other bytes", [&] { test::WriteFile(target, std::string(bytes.size(), 'x')); }},
        {"more bytes", [&] { test::WriteFile(target, bytes + "x"); }},
        {"another mode", [&] { ASSERT_EQ(::chmod(target.c_str(), 0600), 0); }},
        {"a link to the same bytes",
         [&] {
             test::WriteFile(dir / "elsewhere", bytes);
             ASSERT_EQ(::chmod((dir / "elsewhere").c_str(), 0644), 0);
             fs::remove(target);
             fs::create_symlink(dir / "elsewhere", target);
         }},
        {"no file", [&] { fs::remove(target); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a freshly extracted target before changing it.
        ASSERT_EQ(archive.Extract("b.bin", dir.path(), target, false), S_OK);
        c.arrange();
        EXPECT_EQ(archive.ExtractUnlessSame("b.bin", dir.path(), target, false), S_OK);
        // Whatever the case, the result is a regular file, not a link, holding the entry's bytes
        // with mode 0644.
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(test::ReadFile(target), bytes);
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u);
    }
    EXPECT_EQ(test::ReadFile(dir / "elsewhere"), bytes);  // the link was replaced, not followed
}

TEST(PackageArchive, OpensTheManifestWithoutUnpacking) {
    TempDir dir;
    test::WriteFile(dir / "package/imsmanifest.xml",
                    "<manifest><metadata><lom:lom xmlns:lom=\"http://ltsc.ieee.org/xsd/LOM\">"
                    "<lom:general><lom:identifier><lom:entry>pkg-one</lom:entry></lom:identifier>"
                    "</lom:general></lom:lom></metadata></manifest>");
    test::WriteFile(dir / "package/a/file.txt", "content");
    ASSERT_TRUE(CreateArchiveFromFolder(dir / "one.zip", dir / "package"));
    PackageArchive archive;
    ManifestDocument document;
    // The manifest is read straight out of the archive: unpackedFolder stays empty, path is the
    // zip, and the archive is left open.
    ASSERT_EQ(OpenManifestFromArchive(archive, dir / "one.zip", document), S_OK);
    EXPECT_EQ(document.metadata.identifier, "pkg-one");
    EXPECT_EQ(document.path, dir / "one.zip");
    EXPECT_TRUE(document.unpackedFolder.empty());
    EXPECT_TRUE(archive.IsOpen());

    ManifestDocument without;
    EXPECT_EQ(OpenManifestFromArchive(archive, kArchives / "good.zip", without), E_FAIL);
    // The check ignores case and folders in the name and accepts both .zip and .gallery.
    EXPECT_TRUE(IsPackageArchiveName("x/Package.ZIP"));
    EXPECT_TRUE(IsPackageArchiveName("a.gallery"));
    EXPECT_FALSE(IsPackageArchiveName("imsmanifest.xml"));
}

}  // namespace
}  // namespace curatrix
