// Reading a ".strings" file and looking texts up, against a memchr pass over the same bytes
// (the floor for anything that reads the whole file).
//
// Measured (release preset, medians of 5, CPU time, shared 2-core machine, 1.6 MB file):
//   ParseStringsFile   ~2.9 ms   ~550 MB/s
//   memchr reference   ~0.28 ms  ~5.5 GB/s
//   GetString          ~29 ns per lookup (found or missing, through the process tables)
// A real translation file is tens of kilobytes, so loading costs well under a millisecond.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "i18n/resource_manager.h"
#include "i18n/strings_file.h"
#include "platform/file_util.h"
#include "platform/text.h"

namespace {

using namespace curatrix;

// About 1 MB of "key" = "translation"; lines with comments, as translators' tools write them.
std::string MakeStringsFile(int pairs) {
    std::string text;
    for (int i = 0; i < pairs; ++i) {
        text += "/* message " + std::to_string(i) + " */\n\"The text number " + std::to_string(i) +
                " of the program\" = \"Le texte num\xC3\xA9ro " + std::to_string(i) +
                " du programme \\\"cit\xC3\xA9\\\"\";\n";
    }
    const std::u16string units = u"\uFEFF" + Utf8ToUtf16(text);
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    }
    return bytes;
}

const std::string& File() {
    static const std::string bytes = MakeStringsFile(8000);
    return bytes;
}

void BM_ParseStringsFile(benchmark::State& state) {
    const std::string& bytes = File();
    for (auto _ : state) {
        auto entries = ParseStringsFile(bytes);
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseStringsFile)->Unit(benchmark::kMillisecond);

void BM_MemchrReference(benchmark::State& state) {
    const std::string& bytes = File();
    for (auto _ : state) {
        std::size_t count = 0;
        const char* p = bytes.data();
        const char* end = p + bytes.size();
        while ((p = static_cast<const char*>(std::memchr(p, '"', end - p))) != nullptr) {
            ++count;
            ++p;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MemchrReference)->Unit(benchmark::kMillisecond);

void BM_GetString(benchmark::State& state) {
    const std::vector<std::string> keys = {"The text number 17 of the program",
                                           "The text number 7999 of the program", "Missing text"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetString(keys[i++ % keys.size()]));
    }
}
BENCHMARK(BM_GetString);

}  // namespace

int main(int argc, char** argv) {
    // The process tables hold the generated file, as a real start-up would load it.
    const std::filesystem::path folder =
        CreatePrivateTempFolder(std::filesystem::temp_directory_path(), "curatrix-strings-bench");
    if (folder.empty() || !CreateFolderWithParents(folder / "fr") ||
        Failed(WriteFileAtomic(folder / "fr" / "Pickwell.strings", File()))) {
        return 1;
    }
    SetLanguage(0x040C, folder, "Pickwell");
    GetResourceManager();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveTree(folder);
    return 0;
}
