#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/credential_prompt.h"
#include "engine/curl_easy.h"
#include "engine/download_file_sink.h"
#include "engine/download_progress.h"
#include "platform/result.h"

namespace curatrix {

inline constexpr std::chrono::milliseconds kHttpConnectTimeout{2000};
// A transfer that receives less than kDownloadSpeedFloor bytes a second for this long has
// stalled and fails: a server that sends nothing and one that drips a few bytes alike.
inline constexpr std::chrono::seconds kDownloadStallLimit{30};
inline constexpr long kDownloadSpeedFloor = 1024;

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
    // Refuses every scheme but https, redirects included, so that an https address cannot
    // be answered over plain http.
    bool https_only = false;
    // Resuming: asks for the body from this byte on (the sink already holds the bytes before
    // it), guarded by If-Range with this validator, so that a server whose file has changed
    // sends the whole new body instead, which then replaces the sink's bytes.
    std::uint64_t resume_from = 0;
    std::string if_range;
    // A conditional request: sent as If-None-Match and If-Modified-Since when not empty, so
    // that a server whose file is still this version answers 304 without a body.
    std::string if_none_match;
    std::string if_modified_since;
};

struct HttpGetOutcome {
    // libcurl's CURLcode for the transfer, kept as its number so that this header needs no
    // libcurl declarations; 0 (CURLE_OK) when the transfer itself went through.
    int code = 0;
    bool configured = true;  // false when the handle refused the request's settings
    long status = 0;         // status of the last response; 0 when none arrived
    // Negative when the body writer or the progress stopped it; E_ABORT when the progress
    // asked to cancel.
    HResult stopped_by = S_OK;
    std::string realm;  // of the last authentication challenge
    // What a later request may resume with: the strong ETag, else the Last-Modified date, of
    // a response whose server accepts byte ranges; empty otherwise.
    std::string validator;
    // The ETag and Last-Modified of the last response as the server sent them, whatever it
    // says of byte ranges.
    std::string etag;
    std::string last_modified;
    // A partial answer to a resume that does not go on where the sink's bytes end.
    bool resume_mismatch = false;
    // Why a transfer failed, as libcurl and the server told it: libcurl's error buffer, the
    // system error of the connection (0 when none), the reason phrase of the last status
    // line, the errno of a body write that failed (0 when none), and the address a refused
    // redirect pointed to.
    std::string error_detail;
    int os_error = 0;
    std::string reason_phrase;
    int write_error = 0;
    std::string refused_redirect;
    // The address the last request went to, after the redirects that were followed.
    std::string effective_url;

    [[nodiscard]] bool IsChallenge() const { return status == 401 || status == 407; }
    // A complete body with a success status reached the sink.
    [[nodiscard]] bool Succeeded() const { return code == 0 && status > 0 && status < 300; }
    // The server answered that the version the request named is still current (no body).
    [[nodiscard]] bool NotModified() const { return code == 0 && status == 304; }
};

// One GET on an easy handle, in three steps so that a multi handle can drive it as well as
// curl_easy_perform: Begin configures the handle, the caller performs the transfer, End reads
// its outcome. The body of a success status goes to the sink (appending to its bytes for a 206
// answer to a resume, replacing them for any other), whose BeginBody gets the response's
// validator first. A body shorter than its Content-Length, a broken connection, a stall or a
// cancel asked by the progress ends with a code other than CURLE_OK. The object must outlive
// the transfer: the handle's callbacks point to it until End.
class HttpGetTransfer {
  public:
    HttpGetTransfer(const HttpGetRequest& request, DownloadFileSink& sink);
    ~HttpGetTransfer();
    HttpGetTransfer(const HttpGetTransfer&) = delete;
    HttpGetTransfer& operator=(const HttpGetTransfer&) = delete;

    // Resets the handle, which keeps its open connections and its DNS cache, and applies the
    // request. A handle that refuses the request's settings is replaced by a new one (an
    // earlier transfer may have left state on it that a reset does not clear), so that one
    // bad transfer cannot spoil the handle for the ones after it. False when even a new
    // handle refuses: End then gives the refusal without a transfer.
    [[nodiscard]] bool Begin(CurlEasyPtr& handle);
    // The outcome of the transfer that ended with `code` (a CURLcode); detaches the handle
    // from this object.
    [[nodiscard]] HttpGetOutcome End(int code);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Why the transfer failed, in the words of the server ("HTTP 404 Not Found") or of libcurl
// with the detail of its error buffer ("SSL peer certificate or SSH remote key was not OK:
// SSL certificate problem: unable to get local issuer certificate"); empty when it succeeded
// or was canceled.
[[nodiscard]] std::string DescribeTransferFailure(const HttpGetOutcome& outcome);

// The certificate authorities that the environment names, as the curl tool reads them:
// CURL_CA_BUNDLE, else SSL_CERT_FILE, for the bundle file, and SSL_CERT_DIR for a folder of
// hashed certificates. Empty when not set; an authority given replaces the system's store.
struct CertificateAuthorities {
    std::string bundle;
    std::string folder;
};
CertificateAuthorities CertificateAuthoritiesFromEnvironment();

// Begin, curl_easy_perform and End in one call.
[[nodiscard]] HttpGetOutcome PerformHttpGet(CurlEasyPtr& handle, const HttpGetRequest& request,
                                            DownloadFileSink& sink);

}  // namespace curatrix
