// Packages read, checked and inflated on a thread of their own ahead of their installation,
// and the runner that installs them from memory or, when they could not be read ahead, from
// their files.
#include "engine/package_read_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "engine/gallery_installation.h"
#include "engine/installed_manifest.h"
#include "formats/gallery_paths.h"
#include "formats/zip_archive.h"
#include "platform/sha256.h"
#include "tests/support/manifest_test_util.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

constexpr const char* kCollection = "{0D1C2B3A-0001-4000-8000-00000000000B}";

test::PackageSpec Package(const std::string& id, const std::vector<test::ResourceSpec>& files) {
    test::ItemSpec item{id + ".item", "Item", files, {}};
    return {id, "1.0", {{"org", "Organization", {item}}}};
}

std::string RandomBytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

class PackageReadAheadTest : public ::testing::Test {
  protected:
    // Writes the package as an archive named `name` below the test folder; returns its path.
    fs::path AddPackage(const std::string& name, const test::PackageSpec& spec) {
        const fs::path folder = test::WritePackage(dir_ / "packages" / name, spec);
        const fs::path archive = dir_ / "source" / name;
        fs::create_directories(archive.parent_path());
        EXPECT_TRUE(CreateArchiveFromFolder(archive, folder));
        return archive;
    }
    fs::path AddSmallPackage(const std::string& id, const std::string& content) {
        return AddPackage(id + ".zip", Package(id, {{id + ":a", id + "/a.txt", content}}));
    }

    TempDir dir_;
};

TEST_F(PackageReadAheadTest, HandsOverOfferedPackagesInOrderAndDropsThosePassedOver) {
    const fs::path one = AddSmallPackage("one", "first");
    const fs::path two = AddSmallPackage("two", "second");
    const fs::path three = AddSmallPackage("three", "third");
    PackageReadAhead ahead;
    ahead.Offer("one.zip", one, true);
    ahead.Offer("two.zip", two, false);
    ahead.Offer("three.zip", three, false);

    std::unique_ptr<PreparedPackage> first = ahead.Take("one.zip");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->path, one);
    ASSERT_TRUE(first->manifest.has_value());
    EXPECT_EQ(first->manifest->metadata.identifier, "one");
    EXPECT_EQ(first->manifest->path, one);
    // The digest is of the bytes that were read, which are the file's.
    EXPECT_EQ(first->sha256, Sha256OfFile(one).value());
    // The listed file and the manifest (the record) come out of memory.
    TempDir out;
    EXPECT_EQ(first->archive.Extract("one/a.txt", out.path(), out / "one/a.txt", false), S_OK);
    EXPECT_EQ(test::ReadFile(out / "one/a.txt"), "first");
    EXPECT_EQ(first->archive.Extract(kGalleryManifestName, out.path(), out / "record.xml", false),
              S_OK);
    EXPECT_NE(test::ReadFile(out / "record.xml").find("one"), std::string::npos);
    ahead.Recycle(std::move(first));

    // "two" is passed over: dropped, and not to be had later.
    std::unique_ptr<PreparedPackage> third = ahead.Take("three.zip");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->manifest->metadata.identifier, "three");
    EXPECT_TRUE(third->sha256.empty());  // not asked for
    EXPECT_EQ(ahead.Take("two.zip"), nullptr);
    EXPECT_EQ(ahead.Take("never-offered.zip"), nullptr);
}

// A package that cannot be read ahead whole is not prepared: the run then installs it from
// its file, whose reading says what is wrong with it.
TEST_F(PackageReadAheadTest, PreparesNothingThatItCannotReadWholeWithinItsLimit) {
    const fs::path small = AddSmallPackage("small", "fits");
    // 64 KB of text in an archive of a few hundred bytes: its files pass the limit, not its
    // archive.
    const fs::path inflating = AddPackage(
        "inflating.zip", Package("inflating", {{"i:a", "i/a.txt", std::string(65536, 'x')}}));
    const fs::path large =
        AddPackage("large.zip", Package("large", {{"l:a", "l/a.bin", RandomBytes(40000)}}));
    test::WriteFile(dir_ / "packages" / "bare" / "a.txt", "no manifest");
    ASSERT_TRUE(CreateArchiveFromFolder(dir_ / "source" / "bare.zip", dir_ / "packages" / "bare"));
    test::WriteFile(dir_ / "packages" / "broken" / "imsmanifest.xml", "<manifest><metadata>");
    ASSERT_TRUE(
        CreateArchiveFromFolder(dir_ / "source" / "broken.zip", dir_ / "packages" / "broken"));
    test::WriteFile(dir_ / "source" / "not-a-zip.zip", "PK but not really");
    fs::create_directories(dir_ / "source" / "folder.zip");

    const std::pair<const char*, fs::path> cases[] = {
        {"a file too large", large},
        {"files too large", inflating},
        {"no manifest", dir_ / "source" / "bare.zip"},
        {"a malformed manifest", dir_ / "source" / "broken.zip"},
        {"no zip archive", dir_ / "source" / "not-a-zip.zip"},
        {"a folder", dir_ / "source" / "folder.zip"},
        {"a missing file", dir_ / "source" / "missing.zip"},
        {"an unpacked package", dir_ / "packages" / "small.zip" / "imsmanifest.xml"},
    };
    PackageReadAhead ahead(30000);
    for (const auto& [what, path] : cases) {
        SCOPED_TRACE(what);
        ahead.Offer("package", path, true);
        EXPECT_EQ(ahead.Take("package"), nullptr);
    }
    // The limit is per package: one that fits after all of them is prepared.
    ahead.Offer("small.zip", small, false);
    EXPECT_NE(ahead.Take("small.zip"), nullptr);
}

// Packages are prepared ahead only while those waiting hold less than the limit: with a
// limit of one byte, the second package is read once the first has been taken, so a change
// made to it before then is what the run gets.
TEST_F(PackageReadAheadTest, ReadsAheadOnlyWhileThoseWaitingHoldLessThanItsLimit) {
    const fs::path one = AddSmallPackage("one", "first");
    const fs::path two = AddSmallPackage("two", "old");
    PackageReadAhead ahead(PackageReadAhead::kPackageLimit, 1);
    ahead.Offer("one.zip", one, false);
    ahead.Offer("two.zip", two, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time to read both
    const fs::path replacement = AddSmallPackage("two-new", "new");
    fs::rename(replacement, two);

    ASSERT_NE(ahead.Take("one.zip"), nullptr);
    std::unique_ptr<PreparedPackage> second = ahead.Take("two.zip");
    ASSERT_NE(second, nullptr);
    std::string bytes;
    ASSERT_TRUE(second->archive.Read("two-new/a.txt", bytes));
    EXPECT_EQ(bytes, "new");
}

TEST_F(PackageReadAheadTest, StopsWithWorkLeftWithoutWaitingForIt) {
    std::vector<fs::path> packages;
    for (int i = 0; i < 20; ++i) {
        packages.push_back(AddSmallPackage("p" + std::to_string(i), "content"));
    }
    const auto started = std::chrono::steady_clock::now();
    {
        PackageReadAhead ahead;
        for (std::size_t i = 0; i < packages.size(); ++i) {
            ahead.Offer("p" + std::to_string(i), packages[i], true);
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The runner: packages read ahead and a package too large for that go in alike, in
// catalogue order, each checked against its sha256; one whose bytes are not the publisher's
// fails with its reason while the others go in.
TEST_F(PackageReadAheadTest, TheRunnerInstallsPackagesReadAheadOrNotAndChecksEveryDigest) {
    struct Entry {
        std::string id;
        fs::path archive;
        std::string sha256;
    };
    std::vector<Entry> entries;
    const auto add = [&](const std::string& id, const std::string& content) {
        const fs::path archive =
            AddPackage(id + ".zip", Package(id, {{id + ":a", id + "/a.bin", content}}));
        entries.push_back({id, archive, Sha256OfFile(archive).value()});
    };
    add("first", "small");
    const std::string big = RandomBytes((PackageReadAhead::kPackageLimit) + (1 << 20));
    add("big", big);
    add("forged", "as published");
    add("last", "small too");
    // The forged package's file changes after it was published.
    const fs::path forged = dir_ / "source" / "forged.zip";
    const fs::path other =
        AddPackage("other.zip", Package("forged", {{"f:a", "forged/a.bin", "forged"}}));
    fs::rename(other, forged);

    std::string catalogue = std::string("<gallery><categories><category id=\"") + kCollection +
                            "\" version=\"1.0\"><title><string language=\"en\">Arts</string>"
                            "</title><files>";
    for (const Entry& entry : entries) {
        catalogue += "<file id=\"" + entry.id + "\" version=\"1.0\" sha256=\"" + entry.sha256 +
                     "\">" + entry.archive.filename().string() + "</file>";
    }
    catalogue += "</files></category></categories></gallery>";
    test::WriteFile(dir_ / "source" / "gallery_categories.xml", catalogue);

    fs::create_directories(dir_ / "tmp");
    test::ScopedEnv temp("CURATRIX_TEMP_DIR", (dir_ / "tmp").string());
    std::unique_ptr<CGalleryInstallation> engine;
    ASSERT_EQ(CGalleryInstallation::Create(engine), S_OK);
    const fs::path gallery = dir_ / "gallery";
    ASSERT_EQ(engine->Open(gallery, (dir_ / "source").string(), true), S_OK);
    CGalleryCollection* collection = engine->FindCollection(kCollection);
    ASSERT_NE(collection, nullptr);
    collection->SetAction(CollectionAction::Install);
    EXPECT_EQ(engine->Run(), S_FALSE);

    EXPECT_EQ(collection->lastFailedPackage(), "forged.zip");
    EXPECT_NE(collection->lastFailure().text.find("do not match the catalogue's sha256"),
              std::string::npos)
        << collection->lastFailure().text;
    EXPECT_EQ(test::ReadFile(gallery / "first/a.bin"), "small");
    EXPECT_EQ(test::ReadFile(gallery / "big/a.bin"), big);
    EXPECT_EQ(test::ReadFile(gallery / "last/a.bin"), "small too");
    EXPECT_FALSE(fs::exists(gallery / "forged"));
    for (const char* id : {"first", "big", "last"}) {
        EXPECT_TRUE(fs::exists(RecordPath(id, gallery))) << id;
    }
    EXPECT_FALSE(fs::exists(RecordPath("forged", gallery)));
}

}  // namespace
}  // namespace curatrix
