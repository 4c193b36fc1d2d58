#pragma once

#include <string>

#include "formats/manifest_document.h"

namespace curatrix::test {

// The whole model as indented text, one node per line with every field, so that two
// models compare with a readable difference.
std::string DumpManifest(const ManifestDocument& document);
std::string DumpLom(const LomRecord& record);
std::string DumpStrings(const LanguageStrings& strings);

}  // namespace curatrix::test
