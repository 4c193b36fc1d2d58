#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/language_strings.h"

namespace curatrix {

// What the publisher puts in the catalogue of a source it writes.
struct CataloguePackage {
    std::string name;  // file name in the source
    std::string identifier;
    std::string version;
    std::string stringVersions;  // "de:1.0;fr:1.2", empty when no pack carries its strings
    std::string sha256;
};

struct CatalogueStringPack {
    std::string name;
    std::string language;
    std::string sha256;
};

struct CatalogueCollection {
    std::string identifier;
    std::string version;
    LanguageStrings titles;
    std::uint64_t size = 0;      // bytes of its package archives
    std::uint64_t count = 0;     // objects (resources) of its packages
    std::uint64_t diskSize = 0;  // bytes its packages install
    std::vector<CataloguePackage> packages;
    std::vector<CatalogueStringPack> stringPacks;
};

// "gallery_categories.xml" for the collections, in order, and the package identifiers whose
// records installs must drop: one element a line, indented, so that two versions of a
// source compare line by line. The last line is the seal (a comment, which the installer
// passes over) holding the SHA-256 of everything before it, so that a check of the source
// finds an edit of what it cannot work out again from the files, such as a collection's
// version. The same input gives the same bytes.
std::string CatalogueText(const std::vector<CatalogueCollection>& collections,
                          const std::vector<std::string>& removals);

// What the seal of a catalogue's bytes says: whether there is one, the digest it gives and
// the digest of the text before it.
struct CatalogueSeal {
    bool present = false;
    std::string written;
    std::string actual;
};
[[nodiscard]] CatalogueSeal ReadCatalogueSeal(std::string_view bytes);

}  // namespace curatrix
