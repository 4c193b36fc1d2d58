/*
 * Decides whether a downloaded update installer may be started and, when it may not, says why in
 * the user's language. CheckUpdateIntegrity lets a digest decide whenever one is given: it must be
 * well formed and equal the file's SHA-256. Only when no digest is given do the two addresses
 * decide. UpdateIntegrityReason turns each outcome into a sentence, empty for Established.
 */
#include "app/update_integrity.h"

#include <optional>

#include "i18n/resource_manager.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace curatrix {

namespace {

bool IsHttpsAddress(const std::string& url) {
    constexpr std::string_view kHttps = "https://";
    return url.size() > kHttps.size() &&
           EqualsIgnoreCaseAscii(std::string_view(url).substr(0, kHttps.size()), kHttps);
}

}  // namespace

UpdateIntegrity CheckUpdateIntegrity(const std::string& version_file_url,
                                     const std::string& installer_url,
                                     const std::string& expected_sha256,
                                     const std::filesystem::path& installer) {
    // With no digest, both addresses must be https; one plain http address gives Unverified.
    if (expected_sha256.empty()) {
        return IsHttpsAddress(version_file_url) && IsHttpsAddress(installer_url)
                   ? UpdateIntegrity::Established
                   : UpdateIntegrity::Unverified;
    }
    if (!IsSha256Hex(expected_sha256)) {
        return UpdateIntegrity::DigestMalformed;
    }
    // The file is hashed only after the digest's form is checked, so a malformed digest never
    // costs a read.
    const std::optional<std::string> actual = Sha256OfFile(installer);
    if (!actual) {
        return UpdateIntegrity::Unreadable;
    }
    // Compared ignoring ASCII case, so a digest written in upper-case hex still matches.
    return EqualsIgnoreCaseAscii(*actual, expected_sha256) ? UpdateIntegrity::Established
                                                           : UpdateIntegrity::DigestMismatch;
}

std::string UpdateIntegrityReason(UpdateIntegrity integrity) {
    switch (integrity) {
        case UpdateIntegrity::Established:
            return {};
        case UpdateIntegrity::Unverified:
            return GetString(
                "the update came over plain http and its version file gives no SHA-256 digest "
                "to check it against");
        case UpdateIntegrity::DigestMismatch:
            return GetString(
                "the SHA-256 digest of the downloaded installer differs from the one its "
                "version file gives");
        case UpdateIntegrity::DigestMalformed:
            return GetString(
                "the SHA-256 digest that the version file gives is not 64 hexadecimal digits");
        case UpdateIntegrity::Unreadable:
            return GetString("the downloaded installer cannot be read");
    }
    // Reached only for a value outside the enumerators, such as a cast integer, and answers like
    // Established.
    return {};
}

}  // namespace curatrix
