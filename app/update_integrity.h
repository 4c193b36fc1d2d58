#pragma once

#include <filesystem>
#include <string>

namespace curatrix {

// Whether a downloaded update installer may be started.
enum class UpdateIntegrity {
    Established,      // the digest matches, or both files came over https
    Unverified,       // plain http and no digest to check it against
    DigestMismatch,   // the installer is not the one the version file describes
    DigestMalformed,  // the version file's digest is not 64 hexadecimal digits
    Unreadable,       // the downloaded installer cannot be read
};

// The installer is trusted when the version file gives its SHA-256 digest and the file
// matches it, or, without a digest, when the version file and the installer both came over
// https (libcurl checks the certificate, and an https download never follows a redirect to
// http). A digest that is given must always match.
[[nodiscard]] UpdateIntegrity CheckUpdateIntegrity(const std::string& version_file_url,
                                                   const std::string& installer_url,
                                                   const std::string& expected_sha256,
                                                   const std::filesystem::path& installer);

// Why the installer was not trusted, in the user's language; empty for Established.
[[nodiscard]] std::string UpdateIntegrityReason(UpdateIntegrity integrity);

}  // namespace curatrix
