#include "engine/http_download.h"

#include <mutex>

#include "engine/curl_easy.h"

namespace curatrix {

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

HResult DownloadUrlToFile(const std::string& url, const std::filesystem::path& local_path,
                          IDownloadProgress* progress, const DownloadOptions& options) {
    ThreadHandle handle;
    if (!handle.get()) {
        return E_FAIL;
    }
    for (int prompts = 0;; ++prompts) {
        const Credentials credentials = GetEngineCredentials();
        HttpGetRequest request;
        request.url = url;
        request.credentials = &credentials;
        request.progress = progress;
        request.stall_limit = options.stall_limit;

        DownloadFileSink sink(local_path);
        const HttpGetOutcome outcome = PerformHttpGet(handle.get(), request, sink);
        if (Failed(outcome.stopped_by)) {
            return outcome.stopped_by;
        }
        if (outcome.IsChallenge()) {
            const auto prompt = AllowedCredentialPrompt();
            if (prompt == nullptr || prompts == kMaxCredentialPrompts) {
                return E_FAIL;
            }
            auto answer = prompt->AskForCredentials({url, outcome.realm, outcome.status == 407});
            if (!answer) {
                return E_ABORT;
            }
            SetEngineCredentials(std::move(*answer));
            continue;
        }
        if (!outcome.Succeeded()) {
            return E_FAIL;
        }
        return sink.Commit();
    }
}

}  // namespace curatrix
