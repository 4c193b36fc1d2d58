#include "engine/http_download.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "engine/checksum_result.h"
#include "engine/curl_easy.h"
#include "engine/partial_download_store.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace fs = std::filesystem;

namespace {

std::mutex g_credentials_mutex;
Credentials g_engine_credentials;

void SetEngineCredentials(Credentials credentials) {
    std::lock_guard lock(g_credentials_mutex);
    g_engine_credentials = std::move(credentials);
}

// One handle per thread keeps connections and resolved names alive between the downloads
// of a run. A progress callback that downloads in turn gets a handle of its own, since a
// handle cannot start a transfer from inside its own callbacks. The transfer may replace the
// handle it is given, so it gets the owning pointer.
class ThreadHandle {
  public:
    ThreadHandle() {
        if (!in_use_) {
            if (!cached_) {
                cached_ = NewCurlEasy();
            }
            handle_ = &cached_;
            borrowed_ = true;
            in_use_ = true;
        } else {
            own_ = NewCurlEasy();
            handle_ = &own_;
        }
    }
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

void ClearEngineCredentials() {
    SetEngineCredentials({});
}

std::chrono::milliseconds DefaultDownloadRetryWait() {
    if (const char* text = std::getenv("CURATRIX_DOWNLOAD_RETRY_WAIT_MS"); text != nullptr) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && value >= 0) {
            return std::chrono::milliseconds(value);
        }
    }
    return kDownloadRetryWait;
}

namespace {

// A failure that a later attempt may not meet: the connection broke, timed out or stalled,
// or the server had a passing trouble of its own.
bool IsPassingFailure(const HttpGetOutcome& outcome) {
    if (outcome.resume_mismatch) {
        return true;
    }
    if (Failed(outcome.stopped_by) || !outcome.configured) {
        return false;
    }
    if (outcome.status >= 500 && outcome.status < 600) {
        return true;
    }
    switch (outcome.code) {
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

// Waits before a retry; false when the progress asked to cancel meanwhile.
bool WaitBeforeRetry(std::chrono::milliseconds wait, IDownloadProgress* progress) {
    constexpr std::chrono::milliseconds kSlice{50};
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (progress != nullptr && progress->CancelRequested()) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return true;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kSlice, until - now));
    }
}

// The partial file of a download and what it is known to hold.
class PartialBody {
  public:
    PartialBody(const std::string& url, const fs::path& local_path, const DownloadOptions& options)
        : url_(url), sink_(local_path), store_(options.partials) {
        if (!options.expected_sha256.empty()) {
            sink_.EnableHashing();
        }
        if (store_ != nullptr) {
            if (auto entry = store_->Take(url)) {
                record_ = UniqueFd(::dup(entry->fd.get()));
                if (record_ && Succeeded(sink_.AdoptPartial(std::move(entry->fd), entry->path))) {
                    validator_ = std::move(entry->validator);
                    kept_ = true;
                } else {
                    sink_.Abandon();
                }
            }
        }
        sink_.SetBodyStartHook([this](const std::string& validator) {
            validator_ = validator;
            if (kept_) {
                store_->SaveValidator(record_.get(), url_, validator);
            }
        });
    }

    DownloadFileSink& sink() { return sink_; }

    // Sets up the request to go on from the kept bytes, or empties them when they cannot be
    // resumed.
    void PrepareRequest(HttpGetRequest& request) {
        if (sink_.size() > 0 && !validator_.empty()) {
            request.resume_from = sink_.size();
            request.if_range = validator_;
        } else if (sink_.size() > 0) {
            sink_.Restart();
        }
    }
    // The kept bytes cannot be continued: the next attempt starts over.
    void StartOver() {
        validator_.clear();
        sink_.Restart();
        if (kept_) {
            store_->SaveValidator(record_.get(), url_, {});
        }
    }
    // A download that did not finish: bytes that a later run can resume stay in the store.
    void GiveUp() {
        if (kept_ && !validator_.empty() && sink_.size() > 0) {
            sink_.Keep();
        } else {
            Discard();
        }
    }
    void Discard() {
        if (kept_) {
            store_->SaveValidator(record_.get(), url_, {});
        }
        sink_.Abandon();
    }
    HResult Commit() {
        if (kept_) {
            store_->SaveValidator(record_.get(), url_, {});
        }
        return sink_.Commit();
    }

  private:
    const std::string& url_;
    DownloadFileSink sink_;
    PartialDownloadStore* store_;
    std::string validator_;  // of the version of the file that the kept bytes belong to
    bool kept_ = false;      // the bytes live in the store
    UniqueFd record_;        // the partial file, for the store's record of it
};

}  // namespace

HResult DownloadUrlToFile(const std::string& url, const std::filesystem::path& local_path,
                          IDownloadProgress* progress, const DownloadOptions& options) {
    ThreadHandle handle;
    if (!handle.get()) {
        return E_FAIL;
    }
    PartialBody body(url, local_path, options);
    int prompts = 0;
    int retries = 0;
    for (;;) {
        const Credentials credentials = GetEngineCredentials();
        HttpGetRequest request;
        request.url = url;
        request.credentials = &credentials;
        request.progress = progress;
        request.stall_limit = options.stall_limit;
        body.PrepareRequest(request);

        const HttpGetOutcome outcome = PerformHttpGet(handle.get(), request, body.sink());
        if (outcome.stopped_by == E_ABORT) {
            body.GiveUp();  // a cancel: the next run may go on from here
            return E_ABORT;
        }
        if (Failed(outcome.stopped_by) && !outcome.resume_mismatch) {
            body.Discard();
            return outcome.stopped_by;
        }
        if (outcome.IsChallenge()) {
            const auto prompt = AllowedCredentialPrompt();
            if (prompt == nullptr || prompts == kMaxCredentialPrompts) {
                body.Discard();
                return E_FAIL;
            }
            ++prompts;
            auto answer = prompt->AskForCredentials({url, outcome.realm, outcome.status == 407});
            if (!answer) {
                body.Discard();
                return E_ABORT;
            }
            SetEngineCredentials(std::move(*answer));
            continue;
        }
        if (outcome.Succeeded()) {
            break;
        }
        // A range beyond the end of the file: the kept bytes are of no use.
        const bool range_refused = request.resume_from > 0 && outcome.status == 416;
        if (outcome.resume_mismatch || range_refused) {
            body.StartOver();
        }
        if ((IsPassingFailure(outcome) || range_refused) && retries < kDownloadRetries) {
            if (!WaitBeforeRetry(options.retry_wait * (1 << retries), progress)) {
                body.GiveUp();
                return E_ABORT;
            }
            ++retries;
            continue;
        }
        if (IsPassingFailure(outcome)) {
            body.GiveUp();
        } else {
            body.Discard();
        }
        return E_FAIL;
    }
    if (!options.expected_sha256.empty()) {
        const std::string actual = body.sink().FinishDigest();
        if (options.actual_sha256 != nullptr) {
            *options.actual_sha256 = actual;
        }
        if (actual != options.expected_sha256) {
            body.Discard();
            return kChecksumMismatch;
        }
    }
    return body.Commit();
}

}  // namespace curatrix
