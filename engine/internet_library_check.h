#pragma once

#include <string>

// libcurl's description of itself, from <curl/curl.h>.
struct curl_version_info_data;

namespace curatrix {

inline constexpr const char* kHttpLibraryLoadFailed =
    "Failed to load libcurl. Minimum libcurl version required is 7.85.0";
inline constexpr const char* kHttpLibraryVersionUnknown =
    "Failed to locate curl_version_info(). Minimum libcurl version required is 7.85.0";
inline constexpr const char* kHttpLibraryTooOld =
    "Minimum libcurl version required is 7.85.0 with http and https";

// True when the HTTP library in use can run the downloads: it initialises, is 7.85.0 or
// newer, and speaks http and https. Else false with one of the messages above.
[[nodiscard]] bool CheckInternetLibrary(std::string& error_text);

// The version test alone, on a given description of the library (null: none available).
[[nodiscard]] bool IsUsableHttpLibrary(const curl_version_info_data* info, std::string& error_text);

}  // namespace curatrix
