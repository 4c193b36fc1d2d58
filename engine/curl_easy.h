#pragma once

#include <curl/curl.h>

#include <memory>

namespace curatrix {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;

// Initialises libcurl once for the process; false when that failed.
[[nodiscard]] bool InitialiseCurl();

// A new easy handle (null when libcurl cannot be initialised or has no memory).
CurlEasyPtr NewCurlEasy();

}  // namespace curatrix
