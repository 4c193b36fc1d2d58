// Rebuilding a gallery manifest from its installed-content records: 1,000 against 10,000
// records, each a package with one organization that all packages share, five folder items
// (one of them shared by all packages too) and twenty resources. The gallery starts from a
// previous rebuild, so every run reads, merges, saves and checks the same amount.
//
//   gallery_rebuild_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//   CURATRIX_REBUILD_RECORDS=1000,2000,5000,10000,20000 gallery_rebuild_bench ...
//
// The second form rebuilds galleries of the sizes listed, one gallery at a time; per_record
// is the time of a rebuild divided by its records, flat for as long as the cost grows only
// with the records.
// The records go to a private folder in the temporary folder (about 40 KB each), removed
// at the end. Medians of 3 runs on the shared 2-core machine (load average about 8):
//    1,000 records ( 20,000 resources):  311 ms real,  155 ms CPU
//   10,000 records (200,000 resources): 2953 ms real, 1569 ms CPU  -> 9.5x real, 10.1x CPU
// The 10,000 records take 392 MB and the manifest they make 356 MB, so the rebuild parses
// and writes far more than the records' count suggests. Later, records read through one
// descriptor on their folder (load about 3, side by side with the program before): 10,000
// records 2.0-2.2 s CPU after, 1.9-2.0 s before; 1,000 records 172-187 ms CPU, both. Profile
// of a 10,000-record rebuild: parsing the records into the model 37% (the scan itself 14%),
// writing the manifest 32% (escaping 6%, writer calls), writing and comparing the file with
// the one it replaces 8%, merging 6%, the href set 4%, the rest system calls and freeing.
// Later, the manifest appended to one buffer without a virtual call per element, the LOM
// runs that never change appended whole, the old manifest compared piece by piece while
// the new one is made (nothing written when they agree) and titles moved, not copied, into
// the model; side by side with the program before, alternating, load about 3, medians of
// 3 (CPU): 10,000 records 1.20 s after against 1.51-1.62 s before (wall 1.20 s against
// 1.68-1.96 s); 1,000 records 113-115 ms against 145-146 ms; 10,000 = 10.6x 1,000. Profile
// after (10,000 records, samples of the setup's first rebuild included): parsing the
// records 48% (the scan 11%, reading the files 9%, allocation 7%), writing the manifest
// 17%, comparing it with the file it would replace 9%, the href set 6%, merging 5%,
// freeing the old model 5%. The floor is set by the sizes: 392 MB of records to scan, at
// the 1.8 GB/s of an in-memory parse (209 MB in 116 ms), is 0.22 s before any model is
// built, and 356 MB of manifest is made and compared besides.
// Later, a second thread opening every other record ahead of the merge and the heap set up
// as the program sets it up (see main below); alternating with the program before in
// separate processes, quiet machine, medians of 3 (wall): 10,000 records 0.923 / 0.997 /
// 1.027 s against 1.175 / 1.192 / 1.254 s before; 1,000 records 67.8 / 86.2 / 87.5 ms
// against 96.5 / 109 / 115 ms; 10,000 = 11.6x 1,000 (the records and the model of 1,000
// packages fit the processor's caches far better).
// Later, on another machine of the same size (noisier: medians swing 30% from minute to
// minute, so only quiet alternating rounds count), the files the gallery no longer lists
// worked out on a second thread while the manifest is written, and both threads opening the
// next unclaimed record: 10,000 records 0.80-0.87 s against 0.94-1.00 s before, 1,000
// records 71-75 ms against 79-84 ms. Phases of a 10,000-record rebuild before that (1,000 in
// brackets): collecting 505 ms (43.5), saving 236 (21), the href set and the check of the
// old model 124 (10.5), freeing the old model 125 (8.3). Every phase grows 11-16x; the cost
// per record rises slowly with the gallery (1,000: 69 us, 2,000: 73, 5,000: 80, 10,000: 81.5,
// 20,000: 86; 20,000 = 2.1x 10,000), the mark of a pointer-rich model outgrowing the
// processor's caches rather than of work that grows faster than the records.
// Later, node lists kept in one array of owning pointers with an open-addressing index (no
// list node per node, no map node, key copy or vector per indexed node), the resource entries
// written from what the item entries noted instead of a second walk through the model, and
// no fast bins in the heap (freed blocks merge at once instead of being swept together by a
// later large request); alternating with the program before, 10 rounds (wall, medians of 3
// each): 10,000 records 621-841 ms, median 666, against 825-1072 ms, median 862, before;
// 1,000 records median 63.8 ms against 75.1 ms. The median of the rounds' ratios is 9.8x
// against 11.45x before, the ratio of the medians 10.4x against 11.5x; single rounds range
// 7.2-12.9x, since the machine's slow moments fall on one size or the other. Phases of a
// warm 10,000-record rebuild after (1,000 in brackets): collecting 366-437 ms (33-44),
// saving 167-212 (16.4-18), freeing the old model 64-70 (5.6-7.5). The first rebuild after the
// setup remains the slowest of a 10,000-record run (0.95-1.0 s against 0.65-0.85 s later): its
// model comes from fresh memory, and each page fault, costly on this virtual machine, holds the
// heap's lock meanwhile. Later, the same program measured again on a noisier day, 16 runs (wall,
// medians of 3 each): 10,000 records 0.70-1.07 s (median 830 ms), 1,000 records 64-111 ms
// (median 75.2), the runs' ratios 7.9-14.3x with a median of 10.0x, the ratio of the medians 11.0x.
// Timed ratios that swing that much say little, so bench/rebuild_work.sh counts the instructions of
// the same rebuilds instead: 946 million at 1,000 records, 9,553 million at 10,000 (10.1x; the 1%
// over 10x is the larger gallery's longer serial numbers in its records, see there). The work
// grows with the records and no faster; what the timings add on top of it is memory: in a
// cache simulation (32 MB last level) a 10,000-record rebuild misses the last level three to
// seven times as often per record, in the walks through models that no longer fit it.
// Later, every serial number written with five digits, so that a record is the same at both
// sizes (cachegrind: 960 and 9,579 million instructions per rebuild, 9.98x), and the writer
// asking for the next resources' blocks ahead of writing them (958 and 9,588 million,
// 10.00x). Rebuilds with and without the look-ahead alternating in one process, paired
// medians of 11 pairs: saving at 10,000 records took 0.929-0.968 of the time without it in
// five runs, against 0.983-0.989 for the same code against itself; at 1,000 records
// 0.943-0.958, faster in 25 and 29 of 29 pairs. Time per record by gallery size (the second
// form above, medians of 3), in the quiet runs: 65.9 / 68.0 / 66.8 / 67.0 / 69.5 us for
// 1,000 / 2,000 / 5,000 / 10,000 / 20,000 records, 67.9 / 71.5 / 67.8 / 68.6 / 75.5, and
// 69.2 / 65.0 / 67.8 / 69.4 / 70.0: the cost per record rises by 0.3-1.7% from 1,000 to
// 10,000 records in these, and over eight runs 10,000 records took 9.9-10.5x the time of
// 1,000 (9.87, 10.03, 10.10, 10.17, 10.20, 10.32, 10.51 and, in a slow moment, 14.9x; median
// 10.19x). What is left above 10x is the smaller gallery's models fitting the processor's
// last-level cache in part; the work itself grows 10.00x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/gallery_rebuild.h"
#include "engine/installed_manifest.h"
#include "formats/manifest_writer.h"
#include "platform/file_util.h"
#include "platform/heap_setup.h"
#include "platform/known_folders.h"

namespace {

using namespace curatrix;

constexpr int kFolders = 5;
constexpr int kResourcesPerFolder = 4;

// Five digits in galleries of every size: a record of the larger gallery is then the same
// size as one of the smaller, and only the number of records differs between the two.
std::string SerialOf(int package) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05d", package);
    return digits;
}

void FillRecord(ManifestDocument& record, int package) {
    const std::string serial = SerialOf(package);
    record.metadata.identifier = "pkg-" + serial;
    record.metadata.version = "1.0";
    record.metadata.titles.Add("en", "Package " + serial);
    ManifestOrganization* organization = record.NewOrganization();
    organization->metadata.identifier = "org-shared";
    organization->metadata.titles.Add("en", "Shared organization");
    for (int folder = 0; folder < kFolders; ++folder) {
        ManifestItem* item = organization->NewItem();
        item->metadata.identifier = folder == 0 ? std::string("folder-common")
                                                : "folder-" + serial + "-" + std::to_string(folder);
        item->metadata.titles.Add("en", "Folder " + std::to_string(folder));
        for (int r = 0; r < kResourcesPerFolder; ++r) {
            const std::string name =
                serial + "-" + std::to_string(folder) + "-" + std::to_string(r);
            ManifestResource* resource = item->NewResource();
            resource->metadata.identifier = "res-" + name;
            resource->metadata.titles.Add("en", "Picture " + name);
            resource->metadata.titles.Add("fr", "Image " + name);
            resource->metadata.keywords.Add("en", "lesson");
            resource->metadata.format = "image/png";
            resource->href = "content/" + serial + "/" + name + ".png";
        }
    }
}

// A gallery with its records, rebuilt once so that its manifest lists every record.
struct Gallery {
    int records;
    fs::path location;
    ManifestDocument document;
    bool ready = false;

    explicit Gallery(int count) : records(count) {
        location = CreatePrivateTempFolder(GetKnownFolder(KnownFolder::Temp), "rebuild_bench");
        if (location.empty()) {
            return;
        }
        for (int package = 0; package < records; ++package) {
            ManifestDocument record;
            FillRecord(record, package);
            if (Failed(SaveManifest(record, RecordPath(record.metadata.identifier, location)))) {
                return;
            }
        }
        document.path = location / "imsmanifest.xml";
        ready = Succeeded(RebuildGalleryManifest(document));
    }
    ~Gallery() {
        if (!location.empty()) {
            RemoveTree(location);
        }
    }
};

// The gallery of the size asked for; a gallery of another size is removed first, so that a
// run through several sizes holds one gallery at a time.
Gallery& GalleryWith(int records) {
    static std::unique_ptr<Gallery> gallery;
    if (!gallery || gallery->records != records) {
        gallery.reset();
        gallery = std::make_unique<Gallery>(records);
    }
    return *gallery;
}

void BM_RebuildGalleryManifest(benchmark::State& state) {
    Gallery& gallery = GalleryWith(static_cast<int>(state.range(0)));
    if (!gallery.ready) {
        state.SkipWithError("cannot set up the gallery");
        return;
    }
    for (auto _ : state) {
        if (Failed(RebuildGalleryManifest(gallery.document))) {
            state.SkipWithError("the rebuild failed");
            return;
        }
    }
    const auto records = static_cast<double>(state.range(0));
    state.counters["records"] = records;
    state.counters["resources"] = records * kFolders * kResourcesPerFolder;
    // The time of a rebuild per record, the figure that stays flat while the work grows no
    // faster than the records.
    state.counters["per_record"] = benchmark::Counter(
        records, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The gallery sizes to rebuild: CURATRIX_REBUILD_RECORDS, a comma-separated list of record
// counts, or 1,000 and 10,000. Empty when the list does not parse.
std::vector<int> GallerySizes() {
    const char* listed = std::getenv("CURATRIX_REBUILD_RECORDS");
    if (listed == nullptr) {
        return {1000, 10000};
    }
    std::vector<int> sizes;
    std::string_view rest = listed;
    while (!rest.empty()) {
        const std::string_view item = rest.substr(0, rest.find(','));
        rest.remove_prefix(std::min(rest.size(), item.size() + 1));
        int records = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), records);
        if (error != std::errc() || end != item.data() + item.size() || records <= 0) {
            return {};
        }
        sizes.push_back(records);
    }
    return sizes;
}

}  // namespace

// The allocator is set up as the program sets it up (its main does the same).
int main(int argc, char** argv) {
    curatrix::PrepareHeapForLargeModels();
    const std::vector<int> sizes = GallerySizes();
    if (sizes.empty()) {
        std::fprintf(stderr,
                     "CURATRIX_REBUILD_RECORDS must list record counts above 0, such as "
                     "1000,10000\n");
        return 1;
    }
    auto* rebuild =
        benchmark::RegisterBenchmark("BM_RebuildGalleryManifest", BM_RebuildGalleryManifest);
    for (const int records : sizes) {
        rebuild->Arg(records);
    }
    rebuild->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
