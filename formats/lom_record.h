#pragma once

#include <cstdint>
#include <string>

#include "formats/language_strings.h"

namespace curatrix {

// The descriptive metadata of one manifest node or gallery item, in the IEEE LOM binding
// as profiled by SCORM 2004 with the gallery's own extension fields. A text that is empty
// or the single character U+FEFF counts as empty.
struct LomRecord {
    std::string identifier;         // general/identifier/entry
    std::string version;            // lifeCycle/version/string
    std::string sortOverride;       // used instead of the title when sorting; empty: none
    std::string format;             // technical/format: the MIME type
    LanguageStrings titles;         // general/title
    LanguageStrings keywords;       // general/keyword, one pair per keyword
    std::int64_t creationTime = 0;  // seconds since 1970-01-01 UTC; 0: none
    std::string originalId;
    std::string showInLanguages;
    std::string hideInLanguages;

    friend bool operator==(const LomRecord&, const LomRecord&) = default;
};

}  // namespace curatrix
