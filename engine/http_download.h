#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/credential_prompt.h"
#include "engine/download_progress.h"
#include "engine/http_transfer.h"
#include "platform/result.h"

namespace curatrix {

struct DownloadOptions {
    std::chrono::seconds stall_limit = kDownloadStallLimit;
};

// Fetches the URL into the local file with a GET, following redirects, through the proxy of
// the standard environment variables. Returns S_OK, E_FAIL (no connection, a status of 300
// or more, credentials refused and no prompt allowed, a body that broke off, stalled or
// could not be written), E_ABORT (the credential prompt was dismissed, or the progress asked
// to cancel) or the negative answer of the progress callback. The file appears only when
// the whole body has arrived; a failed or canceled download leaves no partial file.
//
// Credentials asked on a 401 or 407 become the engine credentials, which every later
// download sends when challenged. Connections are kept per thread and reused by the next
// download to the same server.
HResult DownloadUrlToFile(const std::string& url, const std::filesystem::path& local_path,
                          IDownloadProgress* progress, const DownloadOptions& options = {});

// How often one download asks for credentials before it gives up with E_FAIL.
inline constexpr int kMaxCredentialPrompts = 3;

// The engine credentials: empty at start, then the last answer of the credential prompt.
Credentials GetEngineCredentials();
void ClearEngineCredentials();

}  // namespace curatrix
