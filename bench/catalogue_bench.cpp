// Reading a large catalogue joined with a gallery's records, and the string-pack choice of
// a collection of many packages. Reference: tinyxml2 loading the same catalogue alone, the
// floor under ReadCatalogueFile.
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/catalogue_reader.h"
#include "engine/string_pack_choice.h"
#include "platform/file_util.h"

namespace curatrix {
namespace {

// 5,000 collections of 3 packages give 15,000 packages, half of them (7,500) with a record in the
// gallery.
constexpr int kCollections = 5000;
constexpr int kPackagesPerCollection = 3;

// The identifier goes into the XML as given, so it must hold no characters that need escaping; the
// fixture's http addresses hold none.
std::string Record(const std::string& identifier) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest identifier=\"M\">\n"
           "<orvangallery:stringversions><lom:string language=\"fr\">1.0</lom:string>"
           "<lom:string language=\"de\">1.0</lom:string></orvangallery:stringversions>\n"
           "<metadata><schema>IMS Content</schema><lom:lom><lom:general><lom:identifier>"
           "<lom:catalog>URI</lom:catalog><lom:entry>" +
           identifier +
           "</lom:entry></lom:identifier><lom:title><lom:string language=\"en\">A title"
           "</lom:string></lom:title></lom:general><lom:lifeCycle><lom:version>"
           "<lom:string language=\"x-none\">1.0</lom:string></lom:version></lom:lifeCycle>"
           "</lom:lom></metadata>\n<organizations><organization><item><title>x</title>"
           "</item></organization></organizations>\n</manifest>\n";
}

// A fixture that cannot be written would measure nothing.
void MustWrite(const fs::path& path, std::string_view bytes) {
    if (const HResult hr = WriteFileAtomic(path, bytes); Failed(hr)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), DescribeFailure(hr).c_str());
        std::abort();
    }
}

// A gallery whose every other package is installed, and a catalogue offering them all.
struct Fixture {
    // root is declared first, so it exists before gallery and catalogue are derived from it; the
    // constructor body then fills both.
    fs::path root = CreatePrivateTempFolder(fs::temp_directory_path(), "catalogue_bench");
    fs::path gallery = root / "gallery";
    fs::path catalogue = root / "gallery_categories.xml";

    Fixture() {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gallery><categories>\n";
        int package = 0;
        // Each category is "collection.N", while `package` numbers files across all collections:
        // the third file of collection 1 is package 5.
        for (int c = 0; c < kCollections; ++c) {
            const std::string id = "collection." + std::to_string(c);
            xml += "<category id=\"" + id +
                   "\" version=\"1.0\" size=\"123456\" count=\"40\""
                   " disksize=\"234567\">\n<title><t language=\"en\">Collection " +
                   std::to_string(c) + "</t><t language=\"fr\">Collection " + std::to_string(c) +
                   "</t></title>\n<files>\n";
            for (int p = 0; p < kPackagesPerCollection; ++p, ++package) {
                const std::string pid = "http://packages.example/" + std::to_string(package);
                xml += "<file id=\"" + pid + "\" version=\"1.0\" strings=\"fr:1.0;de:1.1\">" + id +
                       "/" + std::to_string(p) + ".zip</file>\n";
                // Only even-numbered packages get a record, so installed and missing files
                // alternate and the catalogue reader joins both kinds.
                if (package % 2 == 0) {
                    MustWrite(RecordPath(pid, gallery), Record(pid));
                }
            }
            xml += "</files>\n<strings><s language=\"fr\">" + id +
                   "/fr.zip</s><s language=\"de\">" + id + "/de.zip</s></strings>\n</category>\n";
        }
        // One mandatory removal gives the removals list an entry to read; BM_ReadCatalogueFile
        // clears that list each iteration.
        xml +=
            "</categories><mandatory><removals><r id=\"gone\"/></removals></mandatory>"
            "</gallery>\n";
        MustWrite(catalogue, xml);
    }
    // The fixture is a function-local static, so this runs at program exit and removes the whole
    // temporary folder.
    ~Fixture() { RemoveTree(root); }
};

Fixture& TheFixture() {
    // Built on first use, before a benchmark's timing loop, so setup is never timed; a run
    // filtered to BM_ChooseStringPacks alone never writes the fixture.
    static Fixture fixture;
    return fixture;
}

void BM_LoadRecordIndex(benchmark::State& state) {
    const Fixture& fixture = TheFixture();
    RecordIndex index;
    for (auto _ : state) {
        if (Failed(LoadRecordIndex(fixture.gallery, index))) {
            state.SkipWithError("records not read");
            break;
        }
        benchmark::DoNotOptimize(index.size());
    }
    // Items per second are the iterations times the index's size after the last load.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(index.size()));
}
BENCHMARK(BM_LoadRecordIndex)->Unit(benchmark::kMillisecond);

void BM_ReadCatalogueFile(benchmark::State& state) {
    const Fixture& fixture = TheFixture();
    RecordIndex index;
    // The records are read once outside the loop, so only the catalogue read and its join with the
    // index are timed.
    if (Failed(LoadRecordIndex(fixture.gallery, index))) {
        state.SkipWithError("records not read");
        return;
    }
    CollectionList collections;
    std::vector<std::string> removals;
    for (auto _ : state) {
        removals.clear();
        if (ReadCatalogueFile(fixture.catalogue, index, collections, removals) != S_OK) {
            state.SkipWithError("catalogue not read");
        }
        benchmark::DoNotOptimize(collections.size());
    }
    // Reports collections and file bytes exactly as BM_Tinyxml2LoadOnly does, so the two
    // throughputs compare directly.
    state.SetItemsProcessed(state.iterations() * kCollections);
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(fs::file_size(fixture.catalogue)));
}
BENCHMARK(BM_ReadCatalogueFile)->Unit(benchmark::kMillisecond);

void BM_Tinyxml2LoadOnly(benchmark::State& state) {
    const Fixture& fixture = TheFixture();
    for (auto _ : state) {
        // A fresh document per iteration, with entities processed and whitespace collapsed.
        tinyxml2::XMLDocument document(true, tinyxml2::COLLAPSE_WHITESPACE);
        document.LoadFile(fixture.catalogue.c_str());
        benchmark::DoNotOptimize(document.RootElement());
    }
    state.SetItemsProcessed(state.iterations() * kCollections);
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(fs::file_size(fixture.catalogue)));
}
BENCHMARK(BM_Tinyxml2LoadOnly)->Unit(benchmark::kMillisecond);

// One collection of many packages, each offering the same few languages.
void BM_ChooseStringPacks(benchmark::State& state) {
    // Three packs against four offered languages: "es" has no pack, and "fr_CA" sits beside "fr".
    CGalleryCollection collection;
    collection.SetStringPack("de", "de.zip");
    collection.SetStringPack("fr", "fr.zip");
    collection.SetStringPack("fr_CA", "frca.zip");
    // Range(100, 20000) steps by the library's default multiplier of 8: 100, 512, 4096 and 20000
    // files; Complexity then fits the time against this count.
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        CGalleryCollectionFile file;
        file.availableStringVersions = {{"fr", "1"}, {"de", "1"}, {"es", "1"}, {"fr_CA", "1"}};
        collection.AddFile(std::move(file));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChooseStringPacks(collection, true));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ChooseStringPacks)->Range(100, 20000)->Complexity()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace curatrix

// Supplies main, which parses the benchmark flags and runs every benchmark registered above.
BENCHMARK_MAIN();
