#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>

#include "engine/credential_prompt.h"
#include "engine/download_file_sink.h"
#include "engine/download_progress.h"
#include "platform/result.h"

namespace curatrix {

inline constexpr std::chrono::milliseconds kHttpConnectTimeout{2000};
// A transfer that receives nothing for this long has stalled and fails.
inline constexpr std::chrono::seconds kDownloadStallLimit{30};

enum class ProxyChoice {
    System,    // the standard proxy environment variables
    Direct,    // no proxy, whatever the environment says
    Explicit,  // HttpGetRequest::proxy_url for http and https, no bypass list
};

struct HttpGetRequest {
    std::string url;
    ProxyChoice proxy = ProxyChoice::System;
    std::string proxy_url;                     // "http://host:port" for ProxyChoice::Explicit
    const Credentials* credentials = nullptr;  // answers server and proxy challenges
    IDownloadProgress* progress = nullptr;
    std::chrono::seconds stall_limit = kDownloadStallLimit;
};

struct HttpGetOutcome {
    CURLcode code = CURLE_OK;
    bool configured = true;     // false when the handle refused the request's settings
    long status = 0;            // status of the last response; 0 when none arrived
    HResult stopped_by = S_OK;  // negative when the body writer or the progress stopped it
    std::string realm;          // of the last authentication challenge

    bool IsChallenge() const { return status == 401 || status == 407; }
    // A complete body with a success status reached the sink.
    bool Succeeded() const { return code == CURLE_OK && status > 0 && status < 300; }
};

// Performs one GET on the handle, following redirects, and writes the body of a success
// status to the sink. The handle is reset first, which keeps its open connections and its
// DNS cache for the next request. A body shorter than its Content-Length, a broken
// connection or a stall ends with a code other than CURLE_OK.
HttpGetOutcome PerformHttpGet(CURL* handle, const HttpGetRequest& request, DownloadFileSink& sink);

}  // namespace curatrix
