// Reading a large gallery manifest into the model with OpenManifest, side by side with
// pugixml loading the same file into its tree, and the peak memory of each measured in a
// fresh process (this program started again with --peak-of).
//
// pugixml's default load (BM_PugixmlLoad) does different work from OpenManifest: it checks
// the document as it goes, decodes every entity and character reference, normalises line
// ends and attribute values and keeps every node and attribute of the file in its tree,
// while OpenManifest scans tolerantly (no end-tag matching, no well-formedness checks) and
// keeps only what the model holds, decoding only those texts. The closer anchor is pugixml
// with pugi::parse_minimal (BM_PugixmlLoadMinimal): no conversions and few checks, but still
// a node for every element and text and an attribute record for every attribute, so it is
// the same work only roughly: it builds more than our model and decodes less.
//
//   make_manifest 200 /tmp/curatrix_manifest_200.xml
//   CURATRIX_BENCH_MANIFEST=/tmp/curatrix_manifest_200.xml manifest_open_bench
//       --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// Destroying the model or the tree is not timed in any case. Medians of 3 runs on the shared
// 2-core machine (load average about 9), 199 MiB manifest, 101,184 resources:
//   OpenManifest                    1003 ms real,  538 ms CPU
//   pugixml load_file (default)     6516 ms real, 2420 ms CPU  -> different work
//   pugixml load_file, minimal      6530 ms real, 2493 ms CPU  -> OpenManifest takes 0.22x
//                                                                 its CPU time
//   peak RSS: OpenManifest 311 MiB (1.56x the file, of which the mapped file is 199 MiB),
//             pugixml 750 MiB (3.76x) with either option, an idle process 5 MiB.
// The minimal options save pugixml no measurable time on this file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "formats/manifest_reader.h"

namespace {

using namespace curatrix;

std::string ManifestPath() {
    const char* env = std::getenv("CURATRIX_BENCH_MANIFEST");
    return env != nullptr ? env : "/tmp/curatrix_manifest_200.xml";
}

double FileMegabytes(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) / (1 << 20) : 0;
}

bool LoadWithCuratrix(const std::string& path, std::unique_ptr<ManifestDocument>& document) {
    document = std::make_unique<ManifestDocument>();
    return Succeeded(OpenManifest(path, *document));
}

bool LoadWithPugixml(const std::string& path, std::unique_ptr<pugi::xml_document>& document) {
    document = std::make_unique<pugi::xml_document>();
    return static_cast<bool>(document->load_file(path.c_str()));
}

bool LoadWithPugixmlMinimal(const std::string& path,
                            std::unique_ptr<pugi::xml_document>& document) {
    document = std::make_unique<pugi::xml_document>();
    return static_cast<bool>(document->load_file(path.c_str(), pugi::parse_minimal));
}

template <typename Document, bool (*Load)(const std::string&, std::unique_ptr<Document>&)>
void BM_Load(benchmark::State& state) {
    const std::string path = ManifestPath();
    for (auto _ : state) {
        std::unique_ptr<Document> document;
        if (!Load(path, document)) {
            state.SkipWithError(
                ("cannot read " + path + " (run make_manifest 200 " + path + ")").c_str());
            return;
        }
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<double>(state.iterations()) *
                                                      FileMegabytes(path) * (1 << 20)));
}

void BM_OpenManifest(benchmark::State& state) {
    BM_Load<ManifestDocument, LoadWithCuratrix>(state);
}
void BM_PugixmlLoad(benchmark::State& state) {
    BM_Load<pugi::xml_document, LoadWithPugixml>(state);
}
void BM_PugixmlLoadMinimal(benchmark::State& state) {
    BM_Load<pugi::xml_document, LoadWithPugixmlMinimal>(state);
}

std::string g_self;

// Peak resident memory of a fresh process that loads the manifest once.
void BM_PeakMemory(benchmark::State& state, const char* loader) {
    const std::string path = ManifestPath();
    double peak = 0;
    for (auto _ : state) {
        const std::string command = g_self + " --peak-of " + loader;
        FILE* child = ::popen(command.c_str(), "r");
        long kib = 0;
        const bool read = child != nullptr && std::fscanf(child, "%ld", &kib) == 1;
        if (child == nullptr || ::pclose(child) != 0 || !read) {
            state.SkipWithError("the measuring process failed");
            return;
        }
        peak = static_cast<double>(kib) / 1024;
    }
    state.counters["peak_MiB"] = peak;
    state.counters["file_MiB"] = FileMegabytes(path);
    state.counters["peak_per_file"] = peak / FileMegabytes(path);
}

int MeasurePeak(const std::string& loader) {
    const std::string path = ManifestPath();
    bool ok = true;
    std::unique_ptr<ManifestDocument> model;
    std::unique_ptr<pugi::xml_document> tree;
    if (loader == "curatrix") {
        ok = LoadWithCuratrix(path, model);
    } else if (loader == "pugixml") {
        ok = LoadWithPugixml(path, tree);
    } else if (loader == "pugixml_minimal") {
        ok = LoadWithPugixmlMinimal(path, tree);
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);  // no need to free what the kernel takes back
}

}  // namespace

BENCHMARK(BM_OpenManifest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PugixmlLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PugixmlLoadMinimal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_PeakMemory, curatrix, "curatrix")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory, pugixml, "pugixml")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory, pugixml_minimal, "pugixml_minimal")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory, baseline, "none")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peak-of") == 0) {
        return MeasurePeak(argv[2]);
    }
    g_self = "/proc/" + std::to_string(::getpid()) + "/exe";
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
