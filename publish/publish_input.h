#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "formats/language_strings.h"
#include "publish/publish_fault.h"

namespace curatrix {

namespace fs = std::filesystem;

// The publisher's input tree (the README describes it):
//
//   TREE/source.xml                  optional: the collections in catalogue order, and
//                                    package identifiers whose records installs must drop
//   TREE/<collection>/collection.xml the collection's id, version, titles, packages and
//                                    string packs
//   TREE/<collection>/<package>/     a package folder: imsmanifest.xml and its content files,
//   TREE/<collection>/<name>.zip     or a ready package archive (".zip" or ".gallery")
//   TREE/<collection>/<pack>/i18n.xml  a string-pack folder, or a ready ".zip" pack
//
// Without source.xml every folder of TREE that holds a collection.xml is a collection, in
// byte order of the folder names.

// One package or string pack a description names.
struct PublishEntry {
    fs::path path;           // the folder or archive in the tree
    std::string shown;       // that path relative to the tree, for messages
    std::string where;       // the description file and line that names it
    bool archive = false;    // a ready archive, published as it is
    std::string outputName;  // its file name in the source ("arts-shapes.zip")
    // Optional checks the description asks for: the package's identifier and version, or
    // the pack's language. Empty: not asked.
    std::string expectedIdentifier;
    std::string expectedVersion;
    std::string expectedLanguage;
};

struct PublishCollection {
    std::string where;  // its description file, relative to the tree
    std::string identifier;
    std::string version;
    LanguageStrings titles;
    std::vector<PublishEntry> packages;
    std::vector<PublishEntry> stringPacks;
};

struct PublishInput {
    std::vector<PublishCollection> collections;
    std::vector<std::string> removals;  // package identifiers
};

// Reads source.xml and the collection descriptions. Every fault is added (checking goes on
// where it can); false when there was any. The packages themselves are not opened here.
[[nodiscard]] bool ReadPublishInput(const fs::path& tree, PublishInput& input,
                                    PublishFaults& faults);

}  // namespace curatrix
