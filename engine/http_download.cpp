/*
 * Downloads one address into a file by looping over a DownloadAttempts object: each pass sends the
 * request it builds, and its judgement of the outcome either finishes the download, waits and
 * tries again, or asks the credential prompt and feeds the answer back. Each call borrows the
 * thread's cached curl handle through ThreadHandle, so downloads that follow one another on a
 * thread reuse connections, while a download nested inside a callback gets a handle of its own.
 * The engine credentials are one global behind a mutex, and readers get a copy.
 */
#include "engine/http_download.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "engine/curl_easy.h"
#include "engine/download_attempts.h"

namespace curatrix {

namespace fs = std::filesystem;

namespace {

// Guards g_engine_credentials, so a reader never sees it halfway through being replaced by
// SetEngineCredentials.
std::mutex g_credentials_mutex;
Credentials g_engine_credentials;

// One handle per thread keeps connections and resolved names alive between the downloads
// of a run. A progress callback that downloads in turn gets a handle of its own, since a
// handle cannot start a transfer from inside its own callbacks. The transfer may replace the
// handle it is given, so it gets the owning pointer.
class ThreadHandle {
  public:
    // The first handle on a thread borrows the thread-local one, creating it only once; a second
    // made while that one is borrowed gets a fresh handle that is destroyed with this object.
    ThreadHandle() {
        if (!in_use_) {
            if (!cached_) {
                cached_ = NewCurlEasy();
            }
            // Points at the cached pointer itself, so a handle the transfer puts in its place
            // stays in the cache for the next download.
            handle_ = &cached_;
            borrowed_ = true;
            in_use_ = true;
        } else {
            own_ = NewCurlEasy();
            handle_ = &own_;
        }
    }
    // Only the borrower frees the slot; an own handle never touched in_use_.
    ~ThreadHandle() {
        if (borrowed_) {
            in_use_ = false;
        }
    }
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;

    CurlEasyPtr& get() const { return *handle_; }

  private:
    static thread_local CurlEasyPtr cached_;
    static thread_local bool in_use_;
    CurlEasyPtr own_;
    CurlEasyPtr* handle_ = nullptr;
    bool borrowed_ = false;
};

thread_local CurlEasyPtr ThreadHandle::cached_;
thread_local bool ThreadHandle::in_use_ = false;

}  // namespace

Credentials GetEngineCredentials() {
    std::lock_guard lock(g_credentials_mutex);
    return g_engine_credentials;
}

void SetEngineCredentials(Credentials credentials) {
    std::lock_guard lock(g_credentials_mutex);
    g_engine_credentials = std::move(credentials);
}

void ClearEngineCredentials() {
    SetEngineCredentials({});
}

std::chrono::milliseconds DefaultDownloadRetryWait() {
    // Only a whole decimal number that is not negative is taken: "250" gives 250 ms and "0" gives
    // no wait, while "10ms", "abc" or "-5" fall back to kDownloadRetryWait.
    if (const char* text = std::getenv("CURATRIX_DOWNLOAD_RETRY_WAIT_MS"); text != nullptr) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && value >= 0) {
            return std::chrono::milliseconds(value);
        }
    }
    return kDownloadRetryWait;
}

std::chrono::seconds DefaultDownloadStallLimit() {
    if (const char* text = std::getenv("CURATRIX_DOWNLOAD_STALL_LIMIT_S"); text != nullptr) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        // Unlike the retry wait, zero is refused here, so "0" falls back to kDownloadStallLimit.
        if (end != text && *end == '\0' && value > 0) {
            return std::chrono::seconds(value);
        }
    }
    return kDownloadStallLimit;
}

HResult DownloadUrlToFile(const std::string& url, const std::filesystem::path& local_path,
                          IDownloadProgress* progress, const DownloadOptions& options) {
    ThreadHandle handle;
    // Reported through the failure text when the caller asked for one; no attempt is made.
    if (!handle.get()) {
        if (options.failure != nullptr) {
            *options.failure = "libcurl cannot be initialised";
        }
        return E_FAIL;
    }
    DownloadAttempts attempts(url, local_path, progress, options);
    // Leaves only by Finished, an interrupted wait or a failed answer to a challenge; retries and
    // answered prompts come back here for the next request.
    for (;;) {
        const HttpGetOutcome outcome =
            PerformHttpGet(handle.get(), attempts.NextRequest(), attempts.sink());
        const DownloadAttempts::Step step = attempts.Judge(outcome);
        switch (step.kind) {
            case DownloadAttempts::Step::Kind::Finished:
                // The out-values are filled only here; every other return leaves them as they
                // were.
                if (options.actual_sha256 != nullptr) {
                    *options.actual_sha256 = attempts.actualSha256();
                }
                if (options.failure != nullptr) {
                    *options.failure = attempts.failure();
                }
                if (options.fetched_url != nullptr) {
                    *options.fetched_url = attempts.fetchedUrl();
                }
                return step.result;
            case DownloadAttempts::Step::Kind::RetryAfterWait:
                // When the wait returns false, the download ends with whatever attempts.Cancel()
                // returns.
                if (!WaitBeforeRetry(step.wait, progress)) {
                    return attempts.Cancel();
                }
                break;
            case DownloadAttempts::Step::Kind::AskCredentials: {
                // Without an allowed prompt the answer is nullopt, and AnswerChallenge decides the
                // result; a failure ends the download, anything else resends.
                const auto prompt = AllowedCredentialPrompt();
                auto answer =
                    prompt != nullptr ? prompt->AskForCredentials(step.challenge) : std::nullopt;
                if (const HResult hr = attempts.AnswerChallenge(std::move(answer)); Failed(hr)) {
                    return hr;
                }
                break;
            }
        }
    }
}

}  // namespace curatrix
