// Writes the archives that bench/archive_bench.sh extracts (entries grouped by folder, as zip
// tools add them):
//   mixed.zip  2,000 entries, an archive of about 200 MB (330 MB inflated): half word-like
//              text (deflated, level 6), half random bytes (stored, as zip tools store what
//              does not compress), in 40 folders;
//   small.zip  20,000 small text files (200 B to 4 KiB, deflated) in 200 folders.
// Usage: make_bench_archives <output folder>

#include <zip.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Appends random words from kWords, each followed by a space or, about one time in 12, by ".\n".
// About one time in 50 a number below 100000 and a space follow. The final resize cuts the last
// word, so the result is exactly size bytes.
std::string Text(std::mt19937_64& random, std::size_t size) {
    static const char* const kWords[] = {
        "gallery", "lesson", "content", "picture", "sound",  "activity", "teacher", "student",
        "the",     "and",    "of",      "to",      "a",      "in",       "is",      "for",
        "science", "maths",  "history", "map",     "animal", "plant",    "water",   "energy",
        "shape",   "number", "letter",  "colour",  "music",  "river",    "city",    "planet"};
    std::string out;
    // Before the last pass the string holds at most size - 1 bytes, and one pass adds at most 16
    // ("activity", ".\n", five digits, a space), so size + 16 is never exceeded.
    out.reserve(size + 16);
    while (out.size() < size) {
        out += kWords[random() % std::size(kWords)];
        out += (random() % 12 == 0) ? ".\n" : " ";
        if (random() % 50 == 0) {
            out += std::to_string(random() % 100000);
            out += ' ';
        }
    }
    out.resize(size);
    return out;
}

std::string Random(std::mt19937_64& random, std::size_t size) {
    std::string out(size, '\0');
    // Fills whole 8-byte words from the generator; when size is not a multiple of 8, the last 1 to
    // 7 bytes stay zero, e.g. size 30001 leaves one zero byte.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const auto value = random();
        __builtin_memcpy(&out[i], &value, 8);
    }
    return out;
}

// Every buffer stays alive until zip_close has written it.
bool Write(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files,
           const std::vector<bool>& store) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [name, bytes] = files[i];
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(zip, name.c_str(), source, 0);
        // Stored entries get level 0 and deflated ones level 6; on any failure the archive is
        // discarded unwritten.
        if (index < 0 || zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                                  store[i] ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                                  store[i] ? 0 : 6) != 0) {
            zip_discard(zip);
            return false;
        }
    }
    // zip_close does the compressing and writing, so its result decides success.
    return zip_close(zip) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::mt19937_64 random(20240601);

    std::vector<std::pair<std::string, std::string>> files;
    std::vector<bool> store;
    for (int i = 0; i < 2000; ++i) {
        // Each size is drawn before its content from the one seeded generator, so every run gives
        // the same sizes and contents.
        const std::size_t size = 30'000 + random() % 270'000;  // about 165 KB on average
        const bool text = i % 2 == 0;
        // i / 50 puts 50 consecutive entries in each folder: entries 0 to 49 in folder0, 1950 to
        // 1999 in folder39.
        const std::string name = "content/folder" + std::to_string(i / 50) + "/item" +
                                 std::to_string(i) + (text ? ".html" : ".bin");
        files.emplace_back(name, text ? Text(random, size) : Random(random, size));
        store.push_back(!text);
    }
    if (!Write(folder + "/mixed.zip", files, store)) {
        std::fprintf(stderr, "cannot write mixed.zip\n");
        return 1;
    }

    // mixed.zip is closed by now, so its buffers may go.
    files.clear();
    store.clear();
    for (int i = 0; i < 20000; ++i) {
        // Sizes run from 200 to 4099 bytes; i / 100 gives folder0 to folder199.
        const std::size_t size = 200 + random() % 3900;
        files.emplace_back(
            "pack/folder" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".xml",
            Text(random, size));
        store.push_back(false);
    }
    if (!Write(folder + "/small.zip", files, store)) {
        std::fprintf(stderr, "cannot write small.zip\n");
        return 1;
    }
    return 0;
}
