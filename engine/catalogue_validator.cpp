/*
 * Keeps a small text file beside a catalogue copy that records the HTTP validators (ETag,
 * Last-Modified) of the answer that brought the copy, together with the copy's SHA-256, so a later
 * request can ask only for changes. The text is a fixed format line, then "sha256 <hex>", then an
 * optional "etag " line and an optional "last-modified " line, in that order, each ending in a
 * line feed. Reading accepts a validator only when the format matches exactly and the digest
 * equals the copy's current digest, so a copy replaced any other way loses its validator. Writing
 * goes through the contained-file helpers under a root, and an absent validator deletes the file.
 */
#include "engine/catalogue_validator.h"

#include <string_view>

#include "platform/contained_path.h"
#include "platform/file_util.h"
#include "platform/sha256.h"

namespace curatrix {

namespace {

constexpr std::string_view kFormatLine = "curatrix catalogue validator 1";
constexpr std::string_view kSha256Key = "sha256 ";
constexpr std::string_view kEtagKey = "etag ";
constexpr std::string_view kLastModifiedKey = "last-modified ";
// More than any header value a server sends for these.
constexpr std::size_t kLongestValue = 1024;

// Control bytes, CR and LF among them, would break a request header line, and the length is capped
// as well.
bool IsHeaderSafe(std::string_view value) {
    if (value.size() > kLongestValue) {
        return false;
    }
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

// The next line of `text` from `at`, without its line feed; nullopt when none ends there.
std::optional<std::string_view> NextLine(std::string_view text, std::size_t& at) {
    // A final line without a line feed is not returned; ParseValidator then sees at short of the
    // end and rejects the text, so a truncated file fails.
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    return line;
}

// Whether the kept values can go into a request: at least one, none with a control character.
bool IsSendable(const CatalogueValidator& validator) {
    return (!validator.etag.empty() || !validator.last_modified.empty()) &&
           IsHeaderSafe(validator.etag) && IsHeaderSafe(validator.last_modified);
}

// Example that parses: "curatrix catalogue validator 1\nsha256 <64 hex>\netag "x"\n". Lines out of
// order, unknown lines and trailing bytes are all rejected, as is a validator whose digest is not
// hex or that has no sendable value.
std::optional<CatalogueValidator> ParseValidator(std::string_view text) {
    std::size_t at = 0;
    const auto format = NextLine(text, at);
    const auto digest = NextLine(text, at);
    if (!format || !digest || *format != kFormatLine ||
        digest->substr(0, kSha256Key.size()) != kSha256Key) {
        return std::nullopt;
    }
    CatalogueValidator validator;
    validator.sha256 = digest->substr(kSha256Key.size());
    std::optional<std::string_view> line = NextLine(text, at);
    if (line && line->substr(0, kEtagKey.size()) == kEtagKey) {
        validator.etag = line->substr(kEtagKey.size());
        line = NextLine(text, at);
    }
    if (line && line->substr(0, kLastModifiedKey.size()) == kLastModifiedKey) {
        validator.last_modified = line->substr(kLastModifiedKey.size());
        line = NextLine(text, at);
    }
    if (line || at != text.size() || !IsSha256Hex(validator.sha256) || !IsSendable(validator)) {
        return std::nullopt;
    }
    return validator;
}

}  // namespace

fs::path CatalogueValidatorPath(const fs::path& copy) {
    fs::path path = copy;
    path += ".validator";
    return path;
}

std::optional<CatalogueValidator> ValidatorOfAnswer(const DownloadAnswer& answer,
                                                    const std::string& sha256) {
    CatalogueValidator validator;
    validator.sha256 = sha256;
    // rfind at position 0 tests for a "W/" prefix, so weak ETags are dropped while Last-Modified
    // is kept. If both end up empty, IsSendable fails and nothing is kept.
    if (answer.etag.rfind("W/", 0) != 0) {
        validator.etag = answer.etag;
    }
    validator.last_modified = answer.last_modified;
    if (!IsSha256Hex(sha256) || !IsSendable(validator)) {
        return std::nullopt;
    }
    return validator;
}

std::optional<CatalogueValidator> ReadCatalogueValidator(const fs::path& copy) {
    const std::optional<std::string> text = ReadFileBytes(CatalogueValidatorPath(copy));
    if (!text) {
        return std::nullopt;
    }
    std::optional<CatalogueValidator> validator = ParseValidator(*text);
    if (!validator) {
        return std::nullopt;
    }
    // Hashes the copy as it is now, so any change to its bytes makes the kept validator unusable.
    const std::optional<std::string> actual = Sha256OfFile(copy);
    if (!actual || *actual != validator->sha256) {
        return std::nullopt;
    }
    return validator;
}

// Empty fields are left out, in the order ParseValidator expects, so text written here parses back
// to the same values.
std::string CatalogueValidatorText(const CatalogueValidator& validator) {
    std::string text(kFormatLine);
    text += '\n';
    text += kSha256Key;
    text += validator.sha256;
    text += '\n';
    if (!validator.etag.empty()) {
        text += kEtagKey;
        text += validator.etag;
        text += '\n';
    }
    if (!validator.last_modified.empty()) {
        text += kLastModifiedKey;
        text += validator.last_modified;
        text += '\n';
    }
    return text;
}

HResult KeepCatalogueValidator(const fs::path& root, const fs::path& copy,
                               const std::optional<CatalogueValidator>& validator) {
    const fs::path path = CatalogueValidatorPath(copy);
    // An absent validator means the answer gave nothing usable, so the old file is removed rather
    // than left to describe a different copy.
    if (!validator) {
        const HResult hr = DeleteContainedFile(root, path);
        return hr == S_FALSE ? S_OK : hr;  // none kept: nothing to delete
    }
    const std::string text = CatalogueValidatorText(*validator);
    return WriteContainedFileIfChanged(root, path, text);
}

}  // namespace curatrix
