// The XML reader side by side with libxml2's SAX2 push parser, expat, pugixml with minimal
// options and a bare memchr walk over the same mapped manifest, plus the cost of decoding
// typical element texts.
//
// The parsers do not do the same work. Ours is a tolerant scanner: it reports start and end
// tags with their attributes and texts as raw byte ranges, matches no end tag against its
// start tag (it only counts open elements) and checks nothing else of well-formedness; a
// handler decodes only the texts it keeps.
// libxml2 and expat are conforming parsers: they check well-formedness, match every end tag,
// decode entities and character references and check the encoding, so the comparison with
// them shows what skipping that work buys, not a faster parser doing the same job. The
// same-work anchor is pugixml with pugi::parse_minimal parsing the buffer in place: no
// entity or end-of-line conversion, no declaration, comment or processing-instruction nodes
// and few checks. It still builds its tree (our counting handler builds nothing) and still
// matches end tags, so it does more than ours and the gap includes the cost of its tree. Its
// buffer is copied afresh before each parse with the clock stopped; its tree is freed
// untimed.
//
//   make_manifest 200 /tmp/curatrix_manifest_200.xml
//   CURATRIX_BENCH_MANIFEST=/tmp/curatrix_manifest_200.xml xml_reader_bench
//       --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// Medians of CPU time over 3 repetitions on the shared 2-core machine (load average 8-9, so
// CPU time rather than wall time), 209 MB manifest with 5.1 million elements:
//   SaxParseBuffer, counting handler      132 ms  (1.6 GB/s)
//   SaxParseFile (maps the file)          294 ms  (the extra time is mapping 51,000 pages)
//   Later, reading the file into fresh memory with huge pages asked for instead of mapping
//   it (load average about 4): SaxParseBuffer 118-129 ms CPU, SaxParseFile 182-191 ms; the
//   extra time is zeroing and copying 209 MB. Mapping with MAP_POPULATE or
//   MADV_POPULATE_READ saved nothing here: the first touch of each mapped page still costs.
//   Measured again side by side (load about 3, medians of 5): SaxParseBuffer 117-122 ms,
//   SaxParseFile 168-173 ms (1.42x). Loading the file for the parse, 9 alternating runs of
//   each way in one process: read into fresh huge-page memory (what SaxParseFile does) 224
//   ms, the same with MADV_POPULATE_WRITE first 283 ms, MAP_POPULATE mapping 369 ms,
//   mapping with MADV_POPULATE_READ 395 ms: on these machines the first touch of every 4 KiB
//   page of a fresh mapping costs whether or not it was populated, so reading stays.
//   Later, files of 64 MB and more read by two threads, a half each (quiet machine, medians
//   of 5, alternating with the program before): SaxParseBuffer 118 / 119 ms, SaxParseFile
//   143 / 151 ms (1.21x / 1.27x), against 156 / 158 ms before (1.33x / 1.36x).
//   pugixml parse_minimal, in place      1913 ms  -> ours 14x faster (the same-work anchor)
//   libxml2 SAX2 push, 64 KiB chunks      498 ms  -> ours 3.8x faster, doing less
//   expat, 64 KiB chunks                 1140 ms  -> ours 8.6x faster, doing less
//   memchr for every "<"                 58.4 ms  -> ours takes 2.3x its time
//   SaxDecodeText: 34 ns a typical text, 1 allocation for texts past the 15-byte small-string
//   buffer, 0 below it; SaxDecodeTextInto with a reused string: 26 ns, 0 allocations.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "formats/sax_decode.h"
#include "formats/sax_reader.h"

#if defined(__GNUC__) && !defined(__clang__)
// The replacement below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Counts every allocation of the process, so the decode benchmark can show how many a call
// makes.
static std::size_t g_allocations = 0;
void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace curatrix;

// The manifest, mapped once and touched, so every parser reads the same cached pages.
struct Manifest {
    const char* data = nullptr;
    std::size_t size = 0;
    std::string path;
    std::string error;

    Manifest() {
        const char* env = std::getenv("CURATRIX_BENCH_MANIFEST");
        path = env != nullptr ? env : "/tmp/curatrix_manifest_200.xml";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size == 0) {
            error = "no manifest at " + path + " (run make_manifest 200 " + path + ")";
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        size = static_cast<std::size_t>(info.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED) {
            error = "cannot map " + path;
            size = 0;
            return;
        }
        data = static_cast<const char*>(mapped);
    }
};

const Manifest& TheManifest() {
    static const Manifest manifest;
    return manifest;
}

bool Ready(benchmark::State& state) {
    if (!TheManifest().error.empty()) {
        state.SkipWithError(TheManifest().error.c_str());
        return false;
    }
    return true;
}

void Finish(benchmark::State& state, std::size_t elements) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TheManifest().size));
    state.counters["elements"] = static_cast<double>(elements);
}

class CountingHandler : public ORVANSaxContentHandler {
  public:
    std::size_t elements = 0;
    HResult startElement(const SaxString&, const SaxString&, const SaxString&, const SaxAttributes&,
                         const SaxString&, std::size_t, std::size_t) override {
        ++elements;
        return S_OK;
    }
};

void BM_SaxParseBuffer(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    std::size_t elements = 0;
    for (auto _ : state) {
        CountingHandler handler;
        if (SaxParseBuffer(TheManifest().data, TheManifest().size, handler) != S_OK) {
            state.SkipWithError("parse failed");
            return;
        }
        elements = handler.elements;
    }
    Finish(state, elements);
}

// The same with the file read afresh each time, as the manifest reader uses it.
void BM_SaxParseFile(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    std::size_t elements = 0;
    for (auto _ : state) {
        CountingHandler handler;
        if (SaxParseFile(TheManifest().path, handler) != S_OK) {
            state.SkipWithError("parse failed");
            return;
        }
        elements = handler.elements;
    }
    Finish(state, elements);
}

void Libxml2StartElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*, int,
                         const xmlChar**, int, int, const xmlChar**) {
    ++*static_cast<std::size_t*>(context);
}

// libxml2's SAX2 push parser fed in chunks of state.range(0) bytes.
void BM_Libxml2Sax2Push(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    const auto chunk = static_cast<std::size_t>(state.range(0));
    std::size_t elements = 0;
    for (auto _ : state) {
        xmlSAXHandler sax;
        std::memset(&sax, 0, sizeof sax);
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = Libxml2StartElement;
        std::size_t count = 0;
        const char* data = TheManifest().data;
        const std::size_t size = TheManifest().size;
        xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&sax, &count, data, 4, nullptr);
        xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_HUGE);
        int result = 0;
        for (std::size_t at = 4; at < size && result == 0; at += chunk) {
            const std::size_t n = std::min(chunk, size - at);
            result = xmlParseChunk(context, data + at, static_cast<int>(n), 0);
        }
        if (result == 0) {
            result = xmlParseChunk(context, nullptr, 0, 1);
        }
        const bool well_formed = context->wellFormed != 0;
        xmlFreeParserCtxt(context);
        if (result != 0 || !well_formed) {
            state.SkipWithError("libxml2 refused the manifest");
            return;
        }
        elements = count;
    }
    Finish(state, elements);
}

void XMLCALL ExpatStartElement(void* context, const XML_Char*, const XML_Char**) {
    ++*static_cast<std::size_t*>(context);
}

// expat fed in chunks of state.range(0) bytes (0: the whole mapping in one call).
void BM_Expat(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    const std::size_t size = TheManifest().size;
    const std::size_t chunk = state.range(0) == 0 ? size : static_cast<std::size_t>(state.range(0));
    std::size_t elements = 0;
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        std::size_t count = 0;
        XML_SetUserData(parser, &count);
        XML_SetStartElementHandler(parser, ExpatStartElement);
        XML_Status status = XML_STATUS_OK;
        for (std::size_t at = 0; at < size && status == XML_STATUS_OK; at += chunk) {
            const std::size_t n = std::min(chunk, size - at);
            status =
                XML_Parse(parser, TheManifest().data + at, static_cast<int>(n), at + n == size);
        }
        XML_ParserFree(parser);
        if (status != XML_STATUS_OK) {
            state.SkipWithError("expat refused the manifest");
            return;
        }
        elements = count;
    }
    Finish(state, elements);
}

std::size_t CountPugixmlElements(const pugi::xml_document& document) {
    struct Counter : pugi::xml_tree_walker {
        std::size_t elements = 0;
        bool for_each(pugi::xml_node& node) override {
            elements += node.type() == pugi::node_element ? 1 : 0;
            return true;
        }
    } counter;
    const_cast<pugi::xml_document&>(document).traverse(counter);
    return counter.elements;
}

// pugixml with minimal options, in place on a private copy of the manifest.
void BM_PugixmlMinimalInPlace(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    const std::size_t size = TheManifest().size;
    const std::unique_ptr<char[]> buffer(new char[size]);
    std::size_t elements = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(buffer.get(), TheManifest().data, size);
        auto document = std::make_unique<pugi::xml_document>();
        state.ResumeTiming();
        const pugi::xml_parse_result result =
            document->load_buffer_inplace(buffer.get(), size, pugi::parse_minimal);
        state.PauseTiming();
        if (!result) {
            state.SkipWithError("pugixml refused the manifest");
            return;
        }
        elements = CountPugixmlElements(*document);
        document.reset();
        state.ResumeTiming();
    }
    Finish(state, elements);
}

// The floor: find every "<" with memchr and nothing else.
void BM_MemchrLess(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    std::size_t marks = 0;
    for (auto _ : state) {
        const char* p = TheManifest().data;
        const char* const end = p + TheManifest().size;
        std::size_t count = 0;
        while (const void* found = std::memchr(p, '<', static_cast<std::size_t>(end - p))) {
            ++count;
            p = static_cast<const char*>(found) + 1;
        }
        benchmark::DoNotOptimize(count);
        marks = count;
    }
    Finish(state, marks);
}

// Element texts as manifests hold them: titles, escaped titles, byte references, MIME types,
// dates, identifiers.
const std::vector<std::string>& TypicalTexts() {
    static const std::vector<std::string> texts = {
        "Picture 4711 &lt;new&gt;",
        "Caf\xC3\xA9 vocabulary 3",
        "picture &amp; sound",
        "Titre Caf&#xC3;&#xA9; vocabulary 3",
        "image/png",
        "2008-01-10T22:20:00",
        "{6F9619FF-8B86-D011-B42D-00000000012C}",
        "Space exploration: planets, moons and the stars we can see at night",
        "\xEF\xBB\xBF",
    };
    return texts;
}

void BM_SaxDecodeText(benchmark::State& state) {
    const auto& texts = TypicalTexts();
    std::size_t bytes = 0;
    for (const auto& text : texts) {
        bytes += text.size();
    }
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        for (const auto& text : texts) {
            std::string decoded = SaxDecodeText(text);
            benchmark::DoNotOptimize(decoded);
        }
    }
    const double calls = static_cast<double>(state.iterations() * texts.size());
    state.counters["allocs_per_call"] = static_cast<double>(g_allocations - before) / calls;
    state.counters["ns_per_call"] =
        benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Allocation per call for texts longer than the small-string buffer: exactly one each.
void BM_SaxDecodeTextLong(benchmark::State& state) {
    const std::string text =
        "Titre Caf&#xC3;&#xA9; &amp; bistro: vocabulary cards with pictures \xF0\x9F\x98\x80";
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        std::string decoded = SaxDecodeText(text);
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["allocs_per_call"] =
        static_cast<double>(g_allocations - before) / static_cast<double>(state.iterations());
}

void BM_SaxDecodeTextInto(benchmark::State& state) {
    const auto& texts = TypicalTexts();
    std::string reused;
    reused.reserve(256);
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        for (const auto& text : texts) {
            SaxDecodeTextInto(text, reused);
            benchmark::DoNotOptimize(reused);
        }
    }
    const double calls = static_cast<double>(state.iterations() * texts.size());
    state.counters["allocs_per_call"] = static_cast<double>(g_allocations - before) / calls;
    state.counters["ns_per_call"] =
        benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SaxParseBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaxParseFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libxml2Sax2Push)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Expat)->Arg(64 << 10)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PugixmlMinimalInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemchrLess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaxDecodeText);
BENCHMARK(BM_SaxDecodeTextLong);
BENCHMARK(BM_SaxDecodeTextInto);

}  // namespace

BENCHMARK_MAIN();
