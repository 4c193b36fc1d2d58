#pragma once

#include <memory>

// libcurl's easy handle, as <curl/curl.h> declares it; only the implementation files
// include that.
typedef void CURL;

namespace curatrix {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const;
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;

// Initialises libcurl once for the process; false when that failed.
[[nodiscard]] bool InitialiseCurl();

// A new easy handle (null when libcurl cannot be initialised or has no memory).
CurlEasyPtr NewCurlEasy();

}  // namespace curatrix
