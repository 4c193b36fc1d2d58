#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/ed25519.h"
#include "platform/result.h"
#include "publish/publish_fault.h"

namespace curatrix {

namespace fs = std::filesystem;

struct PublishSummary {
    std::size_t collections = 0;
    std::size_t packages = 0;
    std::size_t stringPacks = 0;
};

// Builds a content source in `output` from the input tree (publish_input.h):
// 1. reads the descriptions and checks every package and string pack as the installer
//    will (package_check.h), every identifier against what the catalogue will say, and that
//    no two packages share an identifier or a file name. Any fault: nothing is written and
//    E_FAIL comes back with the faults.
// 2. writes the packages (folders as deterministic archives, ready archives as they are),
//    the string packs and "gallery_categories.xml" into a private folder beside `output`,
//    with sizes, counts and a "sha256" attribute on every package and pack entry;
// 3. flushes it to disk and puts it in place of `output` in one rename, so that a server
//    reading the source sees the old one or the new one, never a mix.
// An existing `output` is replaced only when it is empty or is a source (it holds a
// catalogue). A failure while writing leaves `output` as it was and comes back as the
// system's code, with a fault naming the file.
// With a signer, the catalogue's signature ("gallery_categories.xml.sig") is written with
// it and put in place together with it.
[[nodiscard]] HResult PublishSource(const fs::path& tree, const fs::path& output,
                                    PublishFaults& faults, PublishSummary& summary,
                                    const Ed25519Signer* signer = nullptr);

}  // namespace curatrix
