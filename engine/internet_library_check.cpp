/*
 * Decides whether the libcurl in use can run the downloads. CheckInternetLibrary initialises curl,
 * then passes curl_version_info's description to IsUsableHttpLibrary, which requires version
 * 7.85.0 or newer and both http and https among the protocols. Each failure fills error_text with
 * one of the header's messages and returns false.
 */
#include "engine/internet_library_check.h"

#include <curl/curl.h>

#include <string_view>

#include "engine/curl_easy.h"

namespace curatrix {

namespace {

// The protocol lists of the downloads (CURLOPT_PROTOCOLS_STR) arrived in 7.85.0.
constexpr unsigned kMinimumVersion = 0x075500;

bool HasProtocol(const curl_version_info_data& info, std::string_view name) {
    if (info.protocols == nullptr) {
        return false;
    }
    for (const char* const* protocol = info.protocols; *protocol != nullptr; ++protocol) {
        if (name == *protocol) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsUsableHttpLibrary(const curl_version_info_data* info, std::string& error_text) {
    if (info == nullptr) {
        error_text = kHttpLibraryVersionUnknown;
        return false;
    }
    // version_num packs major, minor and patch into one byte each, so 7.84.9 is 0x075409 and falls
    // below 0x075500.
    if (info->version_num < kMinimumVersion || !HasProtocol(*info, "http") ||
        !HasProtocol(*info, "https")) {
        error_text = kHttpLibraryTooOld;
        return false;
    }
    return true;
}

bool CheckInternetLibrary(std::string& error_text) {
    if (!InitialiseCurl()) {
        error_text = kHttpLibraryLoadFailed;
        return false;
    }
    return IsUsableHttpLibrary(curl_version_info(CURLVERSION_NOW), error_text);
}

}  // namespace curatrix
