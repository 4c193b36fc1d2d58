/*
 * Tests the reader that turns a gallery_categories.xml catalogue into collections joined with the
 * installed records, plus the removal identifiers listed under mandatory. Install writes a record
 * for a package, and Read writes the catalogue text, reloads the record index and parses it, so
 * each test installs the records it needs before it reads. The cases cover document order,
 * attribute and element rules with their error codes and line details, how installed versions
 * decide needsUpdate, how collection flags fold over their packages, and the standalone number and
 * string-version parsers.
 */
#include "engine/catalogue_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
using test::WriteFile;

// Builds a minimal record manifest: the identifier goes into lom:entry, the package version into
// an x-none lom:string under lifeCycle, and each map entry becomes a language-tagged string
// version, written in the map's key order.
std::string Record(const std::string& identifier, const std::string& version,
                   const std::map<std::string, std::string>& string_versions = {}) {
    std::string strings;
    for (const auto& [language, text] : string_versions) {
        strings += "<lom:string language=\"" + language + "\">" + text + "</lom:string>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest>\n"
           "<orvangallery:stringversions>" +
           strings +
           "</orvangallery:stringversions>\n"
           "<metadata><lom:lom><lom:general><lom:identifier><lom:entry>" +
           identifier +
           "</lom:entry></lom:identifier></lom:general><lom:lifeCycle><lom:version>"
           "<lom:string language=\"x-none\">" +
           version +
           "</lom:string></lom:version></lom:lifeCycle></lom:lom></metadata>\n</manifest>\n";
}

class CatalogueReaderTest : public ::testing::Test {
  protected:
    // Writes the record where RecordPath puts it, so the next Read's LoadRecordIndex sees the
    // package as installed.
    void Install(const std::string& identifier, const std::string& version,
                 const std::map<std::string, std::string>& string_versions = {}) {
        WriteFile(RecordPath(identifier, gallery_.path()),
                  Record(identifier, version, string_versions));
    }

    // The index is reloaded on every call, so records installed between two reads are seen; the
    // per-case counts in the failure test show that each read replaces what collections_ held
    // before.
    HResult Read(const std::string& xml, std::string* detail = nullptr) {
        WriteFile(catalogue_, xml);
        EXPECT_EQ(LoadRecordIndex(gallery_.path(), records_), S_OK);
        return ReadCatalogueFile(catalogue_, records_, collections_, removals_, detail);
    }

    TempDir gallery_;
    // The detail strings checked below name this file only by its file name,
    // gallery_categories.xml.
    fs::path catalogue_ = RecordFolder(gallery_.path()) / "gallery_categories.xml";
    RecordIndex records_;
    CollectionList collections_;
    std::vector<std::string> removals_;
};

TEST_F(CatalogueReaderTest, ReadsCollectionsInDocumentOrder) {
    // Title() without a language, and with a language the title lacks such as de, falls back to
    // this language, so both calls give Art.
    SetCurrentLibraryLanguage("en");
    // Only pkg.b gets a record, at the same 1.0 the catalogue offers, so pkg.b is installed and
    // current while pkg.a is neither.
    Install("pkg.b", "1.0");
    const HResult hr = Read(R"(<?xml version="1.0" encoding="UTF-8"?>
<anything>
  <categories>
    <category id="art" version="2.0" size="5368709120" count=" 12 " disksize="3000000000">
      <title>
        <t language="fr">Arts &amp; dessins</t>
        <t language="en">Art</t>
      </title>
      <files>
        <file id="pkg.a" version="1.0" strings="fr:1.0;de">
          art/a.zip
        </file>
        <file id="pkg.b" version="1.0">art\b.zip</file>
      </files>
      <strings>
        <pack language="fr">strings/art_fr.zip</pack>
        <pack language="de">../de.zip</pack>
      </strings>
    </category>
    <whatever id="Music" version="1"><title/><files/></whatever>
  </categories>
  <mandatory>
    <removals><r id="old.1"/><r/><r id="old.2"/></removals>
  </mandatory>
</anything>)");
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(collections_.size(), 2u);

    const CGalleryCollection& art = *collections_[0];
    EXPECT_EQ(art.identifier(), "art");
    EXPECT_EQ(art.version(), "2.0");
    EXPECT_EQ(art.size(), 5368709120u);  // 5 GiB: sizes are not cut to 32 bits
    // The count attribute is written as " 12 " and still reads as 12, so surrounding spaces are
    // trimmed.
    EXPECT_EQ(art.count(), 12u);
    EXPECT_EQ(art.diskSize(), 3000000000u);
    // fr_CA has no title of its own and takes the fr one, with the &amp; entity decoded.
    EXPECT_EQ(art.Title("fr_CA"), "Arts & dessins");
    EXPECT_EQ(art.Title(), "Art");
    EXPECT_EQ(art.Title("de"), "Art");
    ASSERT_EQ(art.fileCount(), 2u);
    // file() checks its index: with two files, index 2 gives nullptr.
    EXPECT_EQ(art.file(2), nullptr);
    const CGalleryCollectionFile& a = *art.file(0);
    EXPECT_EQ(a.name, "art/a.zip");  // laid out over lines, trimmed
    EXPECT_EQ(a.identifier, "pkg.a");
    EXPECT_EQ(a.availableVersion, "1.0");
    // In strings="fr:1.0;de" the de entry has no version, so only fr is kept.
    EXPECT_EQ(a.availableStringVersions, (std::map<std::string, std::string>{{"fr", "1.0"}}));
    EXPECT_FALSE(a.installed);
    EXPECT_TRUE(a.needsUpdate);
    EXPECT_TRUE(a.recordPath.empty());
    const CGalleryCollectionFile& b = *art.file(1);
    EXPECT_EQ(b.name, "art\\b.zip");  // names are kept as written; the runner checks them
    EXPECT_TRUE(b.installed);
    EXPECT_FALSE(b.needsUpdate);
    EXPECT_EQ(b.recordPath, RecordPath("pkg.b", gallery_.path()));
    // Packs are keyed by language in map order, and ../de.zip is kept as written, like the file
    // names.
    EXPECT_EQ(art.stringPacks(), (std::map<std::string, std::string>{
                                     {"de", "../de.zip"}, {"fr", "strings/art_fr.zip"}}));
    EXPECT_TRUE(art.anyInstalled());
    // anyInstalled holds because of pkg.b, and updateAvailable holds because pkg.a needs an
    // update.
    EXPECT_TRUE(art.updateAvailable());
    EXPECT_EQ(art.installedVersion(), "1.0");
    // A collection that was just read has no action, an S_FALSE result and is not finished.
    EXPECT_EQ(art.action(), CollectionAction::None);
    EXPECT_EQ(art.result(), S_FALSE);
    EXPECT_FALSE(art.finished());

    // With false, every package is listed in document order; with true, only those needing an
    // update are listed, here art/a.zip.
    EXPECT_EQ(art.PackagesToFetch(false), (std::vector<std::string>{"art/a.zip", "art\\b.zip"}));
    EXPECT_EQ(art.PackagesToFetch(true), std::vector<std::string>{"art/a.zip"});
    // Only installed packages have a record path, so only the path of pkg.b is listed.
    EXPECT_EQ(art.InstalledRecordPaths(),
              std::vector<fs::path>{RecordPath("pkg.b", gallery_.path())});

    // Any element name is a collection; an empty files element gives no packages, and such
    // a collection is neither installed nor updatable.
    const CGalleryCollection& music = *collections_[1];
    EXPECT_EQ(music.identifier(), "Music");
    EXPECT_EQ(music.size(), 0u);
    EXPECT_EQ(music.fileCount(), 0u);
    EXPECT_EQ(music.Title(), "");
    EXPECT_FALSE(music.anyInstalled());
    EXPECT_FALSE(music.updateAvailable());
    EXPECT_EQ(music.installedVersion(), "");

    // The r element without an id is skipped, leaving the two named removals in document order.
    EXPECT_EQ(removals_, (std::vector<std::string>{"old.1", "old.2"}));

    // Lookup is exact; the index answers like the scan.
    const CollectionIndex index(collections_);
    EXPECT_EQ(FindCollection(collections_, "Music"), collections_[1].get());
    EXPECT_EQ(index.Find("Music"), collections_[1].get());
    EXPECT_EQ(FindCollection(collections_, "music"), nullptr);
    EXPECT_EQ(index.Find("music"), nullptr);
    EXPECT_EQ(index.Find("art"), collections_[0].get());
}

// A missing attribute or title language gives E_INVALIDARG, while a missing categories, title or
// files element gives E_FAIL.
TEST_F(CatalogueReaderTest, FailuresGiveTheirCodesAndKeepWhatWasRead) {
    const std::string good = R"(<c id="ok" version="1"><title/><files/></c>)";
    struct Case {
        const char* name;
        std::string categories;  // children of categories; nullptr-like "-" for none
        HResult expected;
        // Collections left after the read: reading stops at the first bad collection but keeps it,
        // so good, then x without files, then good leaves 2.
        std::size_t collections;
    } cases[] = {
        {"no categories", "-", E_FAIL, 0},
        {"collection without id", good + R"(<c version="1"><title/><files/></c>)", E_INVALIDARG, 2},
        {"collection without version", R"(<c id="x"><title/><files/></c>)", E_INVALIDARG, 1},
        {"collection without title", good + R"(<c id="x" version="1"><files/></c>)", E_FAIL, 2},
        {"title without language",
         R"(<c id="x" version="1"><title><t language="en">A</t><t>B</t></title><files/></c>)",
         E_INVALIDARG, 1},
        {"collection without files", good + R"(<c id="x" version="1"><title/></c>)" + good, E_FAIL,
         2},
        {"package without id",
         R"(<c id="x" version="1"><title/><files><f version="1">a.zip</f></files></c>)",
         E_INVALIDARG, 1},
        {"package without version",
         R"(<c id="x" version="1"><title/><files><f id="p">a.zip</f></files></c>)", E_INVALIDARG,
         1},
        {"string pack without language",
         R"(<c id="x" version="1"><title/><files/><strings><s>fr.zip</s></strings></c>)",
         E_INVALIDARG, 1},
        // A title under the wrong name is not a title, and files after strings still count.
        {"names are case-sensitive", R"(<c id="x" version="1"><Title/><files/></c>)", E_FAIL, 1},
        {"elements in any order", R"(<c id="x" version="1"><strings/><files/><title/></c>)", S_OK,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "-" body has a category element but no categories element, so the exact-name lookup
        // finds nothing and the read fails with E_FAIL.
        const std::string body = c.categories == "-"
                                     ? "<root><category/></root>"
                                     : "<root><categories>" + c.categories +
                                           "</categories><mandatory><removals><r id=\"z\"/>"
                                           "</removals></mandatory></root>";
        // The test clears removals_ itself, so each case counts only what its own read added.
        removals_.clear();
        EXPECT_EQ(Read(body), c.expected);
        EXPECT_EQ(collections_.size(), c.collections);
        // Removals are read only after every collection was.
        EXPECT_EQ(removals_.size(), c.expected == S_OK ? 1u : 0u);
    }

    std::string detail;
    EXPECT_EQ(
        Read("<root>\n<categories>\n<c id=\"x\"><title/><files/></c></categories></root>", &detail),
        E_INVALIDARG);
    EXPECT_EQ(detail, "gallery_categories.xml line 3: \"c\" lacks the attribute \"version\"");

    // Malformed XML with an unclosed categories element fails with E_FAIL, and the detail still
    // names the file.
    EXPECT_EQ(Read("<root><categories></root>", &detail), E_FAIL);
    EXPECT_NE(detail.find("gallery_categories.xml"), std::string::npos);
    // Empty text and a declaration with no root element both fail with E_FAIL.
    EXPECT_EQ(Read(""), E_FAIL);
    EXPECT_EQ(Read("<?xml version=\"1.0\"?>"), E_FAIL);

    // A collection pushed in beforehand is gone after reading a missing file, which fails with the
    // errno-based code for ENOENT.
    collections_.push_back(std::make_unique<CGalleryCollection>());
    EXPECT_EQ(ReadCatalogueFile(gallery_ / "missing.xml", records_, collections_, removals_),
              HResultFromErrno(ENOENT));
    EXPECT_TRUE(collections_.empty());
}

// Each case is one package in a single collection. The package needs an update when it has no
// record, when its installed version is older in text order, or when an offered string language is
// missing; at equal package versions, an older string version also counts, and a language key must
// match exactly, so fr_CA does not stand for fr.
TEST_F(CatalogueReaderTest, JoinWithRecordsDecidesWhatNeedsAnUpdate) {
    struct Case {
        const char* id;
        const char* installed;  // nullptr: no record
        std::map<std::string, std::string> installed_strings;
        const char* available;
        const char* strings_attribute;  // nullptr: none
        bool needs_update;
    } cases[] = {
        {"not-installed", nullptr, {}, "1.0", nullptr, true},
        {"same", "1.0", {}, "1.0", nullptr, false},
        {"same-strings-current", "1.0", {{"fr", "1.0"}}, "1.0", "fr:1.0", false},
        {"same-language-missing", "1.0", {}, "1.0", "fr:1.0", true},
        {"same-strings-older", "1.0", {{"fr", "0.9"}}, "1.0", "fr:1.0", true},
        {"same-strings-newer", "1.0", {{"fr", "1.1"}, {"de", "1"}}, "1.0", "fr:1.0", false},
        {"older-whatever-strings", "0.9", {{"fr", "9"}}, "1.0", "fr:1.0", true},
        {"newer-language-missing", "2.0", {}, "1.0", "de:1.0", true},
        {"languages-are-keys", "1.0", {{"fr_CA", "1.0"}}, "1.0", "fr:1.0", true},
        // Plain text order: "2.0" is greater than "10.0".
        {"text-order", "2.0", {}, "10.0", nullptr, false},
        {"text-order-strings", "1.0", {{"fr", "9"}}, "1.0", "fr:10", false},
        {"empty-versions", "", {}, "", "", false},
    };
    std::string files;
    for (const Case& c : cases) {
        if (c.installed != nullptr) {
            Install(c.id, c.installed, c.installed_strings);
        }
        // Packages are appended in case order, so file(i) below belongs to cases[i].
        files += std::string("<f id=\"") + c.id + "\" version=\"" + c.available + "\"" +
                 (c.strings_attribute != nullptr
                      ? std::string(" strings=\"") + c.strings_attribute + "\""
                      : std::string()) +
                 ">" + c.id + ".zip</f>";
    }
    ASSERT_EQ(Read("<r><categories><c id=\"all\" version=\"1\"><title/><files>" + files +
                   "</files></c></categories></r>"),
              S_OK);
    const CGalleryCollection& all = *collections_.at(0);
    ASSERT_EQ(all.fileCount(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].id);
        const CGalleryCollectionFile& file = *all.file(i);
        EXPECT_EQ(file.installed, cases[i].installed != nullptr);
        EXPECT_EQ(file.needsUpdate, cases[i].needs_update);
        EXPECT_EQ(file.installedVersion, cases[i].installed != nullptr ? cases[i].installed : "");
        EXPECT_EQ(file.installedStringVersions, cases[i].installed_strings);
    }
    // The greatest installed version in text order.
    EXPECT_EQ(all.installedVersion(), "2.0");
}

// With records a1, b1 and b2, the three collections are fully current, partly installed with one
// package missing, and not installed at all.
TEST_F(CatalogueReaderTest, CollectionFlagsFoldOverItsPackages) {
    Install("a1", "1.0");
    Install("b1", "1.0");
    Install("b2", "1.5");
    ASSERT_EQ(Read(R"(<r><categories>
        <c id="installed-current" version="1"><title/><files>
            <f id="a1" version="1.0">a1.zip</f></files></c>
        <c id="partly" version="1"><title/><files>
            <f id="b2" version="1.5">b2.zip</f><f id="b1" version="1.0">b1.zip</f>
            <f id="b3" version="1.0">b3.zip</f></files></c>
        <c id="absent" version="1"><title/><files><f id="c1" version="1">c1.zip</f></files></c>
        </categories></r>)"),
              S_OK);
    ASSERT_EQ(collections_.size(), 3u);
    const auto& current = *collections_[0];
    EXPECT_TRUE(current.anyInstalled());
    EXPECT_FALSE(current.updateAvailable());
    // Every package is current, so nothing is left to fetch when only updates are asked for.
    EXPECT_TRUE(current.PackagesToFetch(true).empty());

    const auto& partly = *collections_[1];
    EXPECT_TRUE(partly.anyInstalled());
    EXPECT_TRUE(partly.updateAvailable());
    EXPECT_EQ(partly.installedVersion(), "1.5");  // the greatest, not the last
    // b3 has no record and is the only update, because b2 and b1 match their offered versions.
    EXPECT_EQ(partly.PackagesToFetch(true), std::vector<std::string>{"b3.zip"});
    // Record paths follow the document order of the installed packages, so b2 comes before b1.
    EXPECT_EQ(partly.InstalledRecordPaths(),
              (std::vector<fs::path>{RecordPath("b2", gallery_.path()),
                                     RecordPath("b1", gallery_.path())}));

    // Not installed at all still shows an update: consumers test anyInstalled first.
    const auto& absent = *collections_[2];
    EXPECT_FALSE(absent.anyInstalled());
    EXPECT_TRUE(absent.updateAvailable());
    EXPECT_TRUE(absent.InstalledRecordPaths().empty());
}

// A number that does not read, or that 64 bits cannot hold, and an identifier used twice
// are faults of the catalogue, told with their line.
TEST_F(CatalogueReaderTest, BadNumbersAndRepeatedIdentifiersAreRefusedWithTheirLine) {
    // This package line appears once in collection a, or twice when the second line is empty, and
    // it also appears in b in the two-collections case, which is what sets off the
    // repeated-identifier checks.
    const std::string package = R"(<f id="p1" version="1">p1.zip</f>)";
    struct Case {
        const char* name;
        std::string second;  // the second line of categories; the first is a good collection
        std::string detail;
    } cases[] = {
        {"overflowing size",
         R"(<c id="b" version="1" size="99999999999999999999999"><title/><files/></c>)",
         "line 3: the attribute \"size\" of \"c\" is \"99999999999999999999999\", not a whole "
         "number"},
        {"negative count", R"(<c id="b" version="1" count="-5"><title/><files/></c>)",
         "line 3: the attribute \"count\" of \"c\" is \"-5\""},
        {"words in disksize", R"(<c id="b" version="1" disksize="12 objects"><title/><files/></c>)",
         "line 3: the attribute \"disksize\" of \"c\" is \"12 objects\""},
        {"empty size", R"(<c id="b" version="1" size=""><title/><files/></c>)",
         "line 3: the attribute \"size\""},
        {"collection identifier twice", R"(<c id="a" version="2"><title/><files/></c>)",
         "line 3: the collection identifier \"a\" is also used at line 2"},
        {"package in two collections",
         R"(<c id="b" version="1"><title/><files>)" + package + "</files></c>",
         "line 3: the package identifier \"p1\" is also used at line 2"},
        {"package twice in one collection", "",
         "line 2: the package identifier \"p1\" is also used at line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first =
            c.second.empty()
                ? R"(<c id="a" version="1"><title/><files>)" + package + package + "</files></c>"
                : R"(<c id="a" version="1"><title/><files>)" + package + "</files></c>";
        std::string detail;
        EXPECT_EQ(
            Read("<r><categories>\n" + first + "\n" + c.second + "\n</categories></r>", &detail),
            E_INVALIDARG);
        // rfind at position 0 checks that detail starts with the file name and the expected text,
        // and allows more text after it.
        EXPECT_EQ(detail.rfind("gallery_categories.xml " + c.detail, 0), 0u) << detail;
    }
}

// Only decimal digits are accepted, with surrounding whitespace allowed; signs, inner spaces and
// trailing letters are refused, and the full 64-bit range is read, while one past
// 18446744073709551615 fails.
TEST(CatalogueAttributeTest, NumbersAndStringVersionPairs) {
    const std::pair<const char*, std::optional<std::uint64_t>> numbers[] = {
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"12", 12},
        {"  7\n", 7},
        {"12abc", std::nullopt},
        {"12 13", std::nullopt},
        {"+5", std::nullopt},
        {"-1", std::nullopt},
        {"4294967296", 4294967296u},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& [text, expected] : numbers) {
        std::uint64_t value = 0;
        const bool read = ParseCatalogueNumber(text, value);
        // value is compared only when the parse succeeded, so what it holds after a failure is not
        // tested.
        EXPECT_EQ(read ? std::optional<std::uint64_t>(value) : std::nullopt, expected) << text;
    }

    using Pairs = std::map<std::string, std::string>;
    // Every case agrees with splitting at either ; or :, dropping empty tokens, and taking the
    // rest two at a time as language and version: a language left without a version is dropped,
    // and a later pair for the same language wins.
    const std::pair<const char*, Pairs> strings[] = {
        {"fr:1.0;de", {{"fr", "1.0"}}},
        {"fr:1.0;de:2.1", {{"fr", "1.0"}, {"de", "2.1"}}},
        {";;fr::1.0;;", {{"fr", "1.0"}}},
        {"fr;1.0:de;2", {{"fr", "1.0"}, {"de", "2"}}},  // either separator anywhere
        {"fr:1;fr:2", {{"fr", "2"}}},
        {"", {}},
        {"fr", {}},
    };
    for (const auto& [text, pairs] : strings) {
        EXPECT_EQ(ParseStringVersions(text), pairs) << text;
    }
}

}  // namespace
}  // namespace curatrix
