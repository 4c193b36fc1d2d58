// Writes a large gallery content source for the reliability and throughput benchmarks:
// N collections of M packages each, every package a zip archive holding an IMS manifest (made
// with the project's own model and writer, so identifiers and versions match the catalogue)
// and a few content files, half compressible text and half random bytes by default; plus the
// catalogue "gallery_categories.xml", a "configuration.xml" whose categories name the
// collections, and "packages.txt" with one archive name a line.
//
//   make_source <output folder> [--collections N] [--packages M] [--files F] [--file-kb K]
//               [--random-percent P] [--version V] [--seed S] [--default-source URL]
//
// Collection c (from 1) has the GUID {0B5E7C00-0000-4000-8000-<c in 12 hex digits>} and the
// ShortID "C<c>"; package p of it is "c<c>-p<p>.zip" with identifier
// "org.curatrix.bench.c<c>.p<p>". The output is the same for the same options.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/manifest_document.h"
#include "formats/manifest_writer.h"
#include "formats/xml_writer.h"
#include "formats/zip_archive.h"
#include "platform/file_util.h"

namespace {

using namespace curatrix;
namespace fs = std::filesystem;

// Defaults: 10 collections of 30 packages, each holding 4 files of 25 KiB, about half of them
// random bytes.
struct Options {
    fs::path output;
    int collections = 10;
    int packages = 30;
    int files = 4;
    int file_kb = 25;
    int random_percent = 50;
    std::string version = "1.0";
    std::uint64_t seed = 1;
    std::string default_source = "http://127.0.0.1:9/unreachable";
};

class Random {
  public:
    // The multiplier is odd, so seed * multiplier + 1 maps distinct seeds to distinct starting
    // states.
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // Three shift-and-xor steps update the 64-bit state, and the new state is also the returned
    // value.
    std::uint64_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

  private:
    std::uint64_t state_;
};

const char* const kWords[] = {"gallery",  "lesson",  "shape",   "number", "planet", "colour",
                              "circle",   "square",  "teacher", "pupil",  "learn",  "count",
                              "triangle", "science", "music",   "map",    "river",  "forest"};

// Words from kWords separated by a space, or about one time in 12 by a newline; resize cuts the
// final word to give exactly size bytes. One pass adds at most 9 bytes, within the size + 16
// reserved.
std::string TextContent(Random& random, std::size_t size) {
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += kWords[random.Next() % std::size(kWords)];
        text += (random.Next() % 12 == 0) ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

// Copies 8 bytes per draw and min trims the last copy, e.g. size 13 takes 8 bytes then 5; sizes
// here are whole KiB, so every copy is full.
std::string RandomContent(Random& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = random.Next();
        std::memcpy(bytes.data() + i, &value, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

// Collection 10 gives a GUID ending in 00000000000A.
std::string CollectionGuid(int collection) {
    char guid[64];
    std::snprintf(guid, sizeof guid, "{0B5E7C00-0000-4000-8000-%012X}", collection);
    return guid;
}

// Collection 3, package 7 gives "c3-p7", the stem of both the archive name and the working folder.
std::string PackageName(int collection, int package) {
    char name[32];
    std::snprintf(name, sizeof name, "c%d-p%d", collection, package);
    return name;
}

std::string PackageIdentifier(int collection, int package) {
    return "org.curatrix.bench.c" + std::to_string(collection) + ".p" + std::to_string(package);
}

// version defaults to empty; only the package-level record gets options.version.
LomRecord Record(std::string identifier, const std::string& title, std::string version = {}) {
    LomRecord record;
    record.identifier = std::move(identifier);
    record.version = std::move(version);
    record.titles.Add("en", title);
    record.titles.Add("fr", "Titre " + title);
    return record;
}

// The working folder is thrown away once the archive exists: no flush to disk needed.
bool WriteWorkingFile(const fs::path& path, const std::string& bytes) {
    // fclose runs even after a short write, and either failure returns false.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// archive sums packed archive sizes and content sums raw content bytes; Generate passes one
// instance through all packages of a collection.
struct PackageSizes {
    std::uint64_t archive = 0;
    std::uint64_t content = 0;
};

// Lays the package out in a working folder (content files, then its manifest) and packs it.
bool WritePackage(const Options& options, int collection, int package, Random& random,
                  PackageSizes& sizes) {
    const std::string name = PackageName(collection, package);
    const fs::path folder = options.output / ".build" / name;
    // Clears any earlier contents of the folder, so the archive holds only the files written
    // below.
    RemoveTree(folder);
    // A relative path such as "c3/p7", reused as the href prefix so the manifest's hrefs match the
    // paths inside the archive.
    const std::string content_folder =
        "c" + std::to_string(collection) + "/p" + std::to_string(package);
    if (!CreateFolderWithParents(folder / content_folder)) {
        return false;
    }

    // Nesting: one organization, a collection folder item, then a package folder item holding one
    // resource per content file.
    ManifestDocument document;
    document.metadata =
        Record(PackageIdentifier(collection, package), "Package " + name, options.version);
    ManifestOrganization* organization = document.NewOrganization();
    organization->metadata = Record("org.curatrix.bench.gallery", "Benchmark gallery");
    ManifestItem* collection_folder = organization->NewItem();
    collection_folder->metadata = Record("org.curatrix.bench.c" + std::to_string(collection),
                                         "Collection " + std::to_string(collection));
    ManifestItem* package_folder = collection_folder->NewChild();
    package_folder->metadata =
        Record(PackageIdentifier(collection, package) + ".folder", "Package " + name);

    const std::size_t file_size = static_cast<std::size_t>(options.file_kb) * 1024;
    for (int file = 1; file <= options.files; ++file) {
        // One draw per file decides its kind before its content is drawn: with random_percent 50,
        // draws giving 0 to 49 make .bin files and 50 to 99 .txt.
        const bool random_bytes = static_cast<int>(random.Next() % 100) < options.random_percent;
        const std::string href =
            content_folder + "/file" + std::to_string(file) + (random_bytes ? ".bin" : ".txt");
        const std::string bytes =
            random_bytes ? RandomContent(random, file_size) : TextContent(random, file_size);
        if (!WriteWorkingFile(folder / href, bytes)) {
            return false;
        }
        // Counts raw content only; the manifest is not included.
        sizes.content += bytes.size();
        ManifestResource* resource = package_folder->NewResource();
        resource->href = href;
        resource->metadata =
            Record(PackageIdentifier(collection, package) + ".f" + std::to_string(file),
                   "File " + std::to_string(file) + " of " + name);
        resource->metadata.format = random_bytes ? "application/octet-stream" : "text/plain";
        resource->metadata.keywords.Add("en", "benchmark");
    }
    // Saved after all content files, into the same folder that is packed next.
    if (Failed(SaveManifest(document, folder / "imsmanifest.xml"))) {
        return false;
    }
    const fs::path archive = options.output / (name + ".zip");
    if (!CreateArchiveFromFolder(archive, folder)) {
        return false;
    }
    // The working folder goes once packed; a file_size error makes the package fail.
    RemoveTree(folder);
    std::error_code ec;
    sizes.archive += fs::file_size(archive, ec);
    return !ec;
}

bool WriteText(const fs::path& path, const std::string& text) {
    return Succeeded(WriteFileAtomic(path, text));
}

int Generate(const Options& options) {
    if (!CreateFolderWithParents(options.output)) {
        std::fprintf(stderr, "cannot create %s\n", options.output.c_str());
        return 1;
    }
    // One generator runs through every package in order, so each package's bytes depend on all
    // earlier ones: a different --files or --packages changes later packages too.
    Random random(options.seed);
    // The catalogue and configuration stay in memory and are written only after every package
    // exists.
    auto catalogue = CreateXmlMemoryWriter();
    catalogue->WriteDeclaration();
    catalogue->StartElement("gallery");
    catalogue->StartElement("categories");
    // default_source is escaped because it goes inside a hand-built attribute.
    std::string configuration =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>\n"
        "  <Gallery GUID=\"{0B5E7C00-FFFF-4000-8000-000000000000}\" "
        "DefaultSource=\"" +
        EscapeText(options.default_source) + "\">\n";
    std::string package_list;
    for (int collection = 1; collection <= options.collections; ++collection) {
        PackageSizes sizes;
        std::vector<std::string> names;
        // All packages of a collection are written before its category element, since the size and
        // disksize attributes need their sums.
        for (int package = 1; package <= options.packages; ++package) {
            if (!WritePackage(options, collection, package, random, sizes)) {
                std::fprintf(stderr, "cannot write package %s\n",
                             PackageName(collection, package).c_str());
                return 1;
            }
            names.push_back(PackageName(collection, package) + ".zip");
            package_list += names.back() + "\n";
        }
        catalogue->StartElement("category");
        catalogue->WriteAttribute("id", CollectionGuid(collection));
        catalogue->WriteAttribute("version", options.version);
        catalogue->WriteAttribute("size", std::to_string(sizes.archive));
        // Packages × files, e.g. 30 × 4 = 120 with the defaults.
        catalogue->WriteAttribute("count", std::to_string(options.packages * options.files));
        catalogue->WriteAttribute("disksize", std::to_string(sizes.content));
        catalogue->StartElement("title");
        catalogue->StartElement("string");
        catalogue->WriteAttribute("language", "en");
        catalogue->WriteText("Collection " + std::to_string(collection));
        catalogue->EndElement("string");
        catalogue->EndElement("title");
        catalogue->StartElement("files");
        for (int package = 1; package <= options.packages; ++package) {
            catalogue->StartElement("file");
            catalogue->WriteAttribute("id", PackageIdentifier(collection, package));
            catalogue->WriteAttribute("version", options.version);
            // names[package - 1] is the archive name recorded for this package above.
            catalogue->WriteText(names[static_cast<std::size_t>(package - 1)]);
            catalogue->EndElement("file");
        }
        catalogue->EndElement("files");
        catalogue->EndElement("category");
        // ShortID is "C" plus the number and OrderString the bare number, e.g. "C3" and "3".
        configuration += "    <Category ShortID=\"C" + std::to_string(collection) +
                         "\" OrderString=\"" + std::to_string(collection) + "\" GUID=\"" +
                         CollectionGuid(collection) + "\"/>\n";
    }
    catalogue->EndElement("categories");
    catalogue->EndElement("gallery");
    configuration += "  </Gallery>\n</Configuration>\n";
    // Removes the .build folder itself; each package's working folder is already gone.
    RemoveTree(options.output / ".build");
    // Each file goes through WriteFileAtomic; || stops at the first failure, so the files after it
    // are not written.
    if (!WriteText(options.output / "gallery_categories.xml", catalogue->GetText()) ||
        !WriteText(options.output / "configuration.xml", configuration) ||
        !WriteText(options.output / "packages.txt", package_list)) {
        std::fprintf(stderr, "cannot write the catalogue files\n");
        return 1;
    }
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: make_source <output folder> [--collections N] [--packages M] "
                 "[--files F] [--file-kb K] [--random-percent P] [--version V] [--seed S] "
                 "[--default-source URL]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Every option takes the next argument as its value, so an option in last place fails.
        if (arg.starts_with("--")) {
            if (i + 1 >= argc) {
                return Usage();
            }
            const char* value = argv[++i];
            if (arg == "--collections") {
                // atoi gives 0 for non-numeric text, which the check below rejects for counts.
                // random_percent is kept as given: 0 or less makes every file text, 100 or more
                // every file random.
                options.collections = std::atoi(value);
            } else if (arg == "--packages") {
                options.packages = std::atoi(value);
            } else if (arg == "--files") {
                options.files = std::atoi(value);
            } else if (arg == "--file-kb") {
                options.file_kb = std::atoi(value);
            } else if (arg == "--random-percent") {
                options.random_percent = std::atoi(value);
            } else if (arg == "--version") {
                options.version = value;
            } else if (arg == "--seed") {
                options.seed = std::strtoull(value, nullptr, 10);
            } else if (arg == "--default-source") {
                options.default_source = value;
            } else {
                return Usage();
            }
        } else if (options.output.empty()) {
            options.output = arg;
        } else {
            return Usage();
        }
    }
    // file_kb may be 0, which gives empty content files.
    if (options.output.empty() || options.collections < 1 || options.packages < 1 ||
        options.files < 1 || options.file_kb < 0) {
        return Usage();
    }
    return Generate(options);
}
