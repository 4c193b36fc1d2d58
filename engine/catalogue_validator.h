#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/http_download.h"
#include "platform/result.h"

namespace curatrix {

namespace fs = std::filesystem;

// What a web open keeps beside the gallery's copy of the catalogue, so that the next open
// can ask the source whether its catalogue changed: the strong ETag and the Last-Modified
// date of the answer that brought the copy (either may be missing, not both), and the
// SHA-256 of that copy. Both are sent when both are kept: a server decides by the ETag, and
// a cache such as Squid 5, which answers a refresh by the date only, still says 304. The
// digest ties
// the validator to the copy: once the copy is damaged or gone, the validator is not sent and
// the catalogue is fetched whole.
struct CatalogueValidator {
    std::string etag;           // a strong ETag with its quotes; empty when there is none
    std::string last_modified;  // the Last-Modified date; empty when there is none
    std::string sha256;         // of the copy, 64 lower-case hexadecimal digits

    friend bool operator==(const CatalogueValidator&, const CatalogueValidator&) = default;
};

// The file that holds the validator of a copy: the copy's name followed by ".validator".
[[nodiscard]] fs::path CatalogueValidatorPath(const fs::path& copy);

// The validator an answer gives a copy with that digest: its strong ETag and its
// Last-Modified date. Nullopt when it has neither (a weak ETag is not exact enough to stand
// for the bytes), or when a value holds a control character, which must never go back into
// a request header.
[[nodiscard]] std::optional<CatalogueValidator> ValidatorOfAnswer(const DownloadAnswer& answer,
                                                                  const std::string& sha256);

// The kept validator of the copy, when the copy is still the one it was kept for. Nullopt
// when there is none, it cannot be read or is malformed, or the copy is missing or its
// digest differs.
[[nodiscard]] std::optional<CatalogueValidator> ReadCatalogueValidator(const fs::path& copy);

// The file's text: a first line that names the format, then "sha256 ", then "etag " and
// "last-modified " (each only when kept), each followed by its value and a line feed.
[[nodiscard]] std::string CatalogueValidatorText(const CatalogueValidator& validator);

// Keeps the validator of the copy below `root` (written atomically; an unchanged one is not
// written again), or deletes the kept one when there is none to keep.
[[nodiscard]] HResult KeepCatalogueValidator(const fs::path& root, const fs::path& copy,
                                             const std::optional<CatalogueValidator>& validator);

}  // namespace curatrix
