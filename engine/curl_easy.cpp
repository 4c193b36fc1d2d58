#include "engine/curl_easy.h"

#include <curl/curl.h>

namespace curatrix {

void CurlEasyDeleter::operator()(CURL* handle) const {
    curl_easy_cleanup(handle);
}

bool InitialiseCurl() {
    // Never cleaned up: other threads may still hold handles while the process ends.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

CurlEasyPtr NewCurlEasy() {
    if (!InitialiseCurl()) {
        return nullptr;
    }
    return CurlEasyPtr(curl_easy_init());
}

}  // namespace curatrix
