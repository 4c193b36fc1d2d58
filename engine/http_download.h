#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/credential_prompt.h"
#include "engine/download_progress.h"
#include "engine/http_transfer.h"
#include "platform/result.h"

namespace curatrix {

class PartialDownloadStore;

// How often a transfer that failed for a passing reason is tried again.
inline constexpr int kDownloadRetries = 3;
// The wait before the first retry; each later one waits twice as long as the one before.
// CURATRIX_DOWNLOAD_RETRY_WAIT_MS overrides it (tests use a short one).
inline constexpr std::chrono::milliseconds kDownloadRetryWait{1000};
std::chrono::milliseconds DefaultDownloadRetryWait();
// kDownloadStallLimit, or CURATRIX_DOWNLOAD_STALL_LIMIT_S when set (tests use a short one).
std::chrono::seconds DefaultDownloadStallLimit();

// What the answer to a download said of the version of the file.
struct DownloadAnswer {
    // The ETag and Last-Modified headers of the answer that brought the file, as sent (a
    // weak ETag keeps its "W/"); empty when the server sent none.
    std::string etag;
    std::string last_modified;
    // A conditional request was answered 304: the version it named is still current.
    bool not_modified = false;
    // The server answered that there is no such file (404 Not Found, 410 Gone).
    bool missing = false;
};

// DownloadUrlToFile's answer to a conditional request whose version is still current: a
// success without a file.
inline constexpr HResult kNotModified = S_FALSE;

struct DownloadOptions {
    std::chrono::seconds stall_limit = DefaultDownloadStallLimit();
    std::chrono::milliseconds retry_wait = DefaultDownloadRetryWait();
    // How often a transfer that failed for a passing reason is tried again; 0 when someone
    // waits for the answer and one stall limit is all the wait they should get.
    int retries = kDownloadRetries;
    // 64 lower-case hexadecimal digits: the whole file must have this SHA-256 digest, else
    // the download fails with kChecksumMismatch and leaves no file. Empty: not checked.
    std::string expected_sha256;
    // Where a transfer that breaks off keeps its bytes for a later run; null keeps them only
    // for the retries of this call.
    PartialDownloadStore* partials = nullptr;
    // Receives the digest of the whole file when a checksum was expected.
    std::string* actual_sha256 = nullptr;
    // Receives why a failed download failed (the HTTP status with its reason phrase, or
    // libcurl's error text and detail); empty after a success or a cancel.
    std::string* failure = nullptr;
    // Receives the address the body came from, after redirects.
    std::string* fetched_url = nullptr;
    // A conditional request: the ETag (If-None-Match) and the date (If-Modified-Since) of the
    // version of the file the caller holds; either may be empty. A 304 answer then ends the
    // download with kNotModified and leaves no file. A 304 to a request that named no
    // version is a failure like any other status of 300 or more.
    std::string if_none_match;
    std::string if_modified_since;
    // Receives what the answer said of the version: filled when the download finishes.
    DownloadAnswer* answer = nullptr;
};

// Fetches the URL into the local file with a GET, following redirects (an https address
// only to https ones), through the proxy of the standard environment variables. Returns
// S_OK, kNotModified (a conditional request answered 304: no file is written, see
// DownloadOptions::if_none_match), E_FAIL (no connection, a status of 300 or more,
// credentials refused and no prompt allowed, a body that broke off, stalled or could not be
// written), kChecksumMismatch, E_ABORT (the credential prompt was dismissed, or the progress
// asked to cancel) or the negative answer of the progress callback. The file appears only
// when the whole body has arrived; a failed or canceled download leaves no file in its place.
//
// A transfer that breaks off, stalls or times out, and a 5xx answer, is tried again up to
// kDownloadRetries times with growing waits. The bytes received so far are kept: when the
// server accepts byte ranges and named the version of the file (a strong ETag or a
// Last-Modified date), the retry asks for the rest only, guarded by If-Range, so a file that
// changed in between comes whole; otherwise it starts over. With a store, the bytes of a
// transfer that finally failed or was canceled stay there, and the next download of the
// same address resumes them.
//
// Credentials asked on a 401 or 407 become the engine credentials, which every later
// download sends when challenged. Connections are kept per thread and reused by the next
// download to the same server.
[[nodiscard]] HResult DownloadUrlToFile(const std::string& url,
                                        const std::filesystem::path& local_path,
                                        IDownloadProgress* progress,
                                        const DownloadOptions& options = {});

// How often one download asks for credentials before it gives up with E_FAIL.
inline constexpr int kMaxCredentialPrompts = 3;

// The engine credentials: empty at start, then the last answer of the credential prompt.
Credentials GetEngineCredentials();
void SetEngineCredentials(Credentials credentials);
void ClearEngineCredentials();

}  // namespace curatrix
