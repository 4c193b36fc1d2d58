#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/credential_prompt.h"
#include "engine/download_file_sink.h"
#include "engine/download_progress.h"
#include "engine/http_download.h"
#include "engine/http_transfer.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace curatrix {

class PartialDownloadStore;

// A failure that a later attempt may not meet: the connection broke, timed out or stalled,
// or the server had a passing trouble of its own (a 5xx status).
[[nodiscard]] bool IsPassingFailure(const HttpGetOutcome& outcome);

// Waits before a retry; false when the progress asked to cancel meanwhile.
[[nodiscard]] bool WaitBeforeRetry(std::chrono::milliseconds wait, IDownloadProgress* progress);

// What one download of a file decides between its HTTP transfers: which request comes next
// (from the start, or the rest of the kept bytes), whether an outcome is final, a reason to
// retry after a wait or a challenge to ask credentials for, and, once the body is complete,
// the checksum and the move into place. The transfers themselves are the caller's, so that
// one blocking call and a multi handle that runs many downloads at once follow the same
// rules (see DownloadUrlToFile).
class DownloadAttempts {
  public:
    DownloadAttempts(std::string url, const std::filesystem::path& local_path,
                     IDownloadProgress* progress, const DownloadOptions& options);
    ~DownloadAttempts();  // an unfinished download leaves what GiveUp leaves
    DownloadAttempts(const DownloadAttempts&) = delete;
    DownloadAttempts& operator=(const DownloadAttempts&) = delete;

    // The next transfer: the engine credentials as they are now, and a range request when
    // kept bytes can be resumed. The request points into this object.
    const HttpGetRequest& NextRequest();
    DownloadFileSink& sink();

    struct Step {
        enum class Kind {
            Finished,        // `result` is the download's result
            RetryAfterWait,  // call NextRequest again after `wait`
            AskCredentials,  // call AnswerChallenge with the prompt's answer to `challenge`
        };
        Kind kind = Kind::Finished;
        HResult result = S_OK;
        std::chrono::milliseconds wait{0};
        CredentialRequest challenge;
    };
    // Judges the outcome of the transfer of the last NextRequest. A complete body is checked
    // against the expected checksum and moved into place here.
    [[nodiscard]] Step Judge(const HttpGetOutcome& outcome);
    // After AskCredentials: the prompt's answer, nullopt when it was dismissed. S_OK when the
    // next transfer may go, else the download's final result (E_ABORT).
    [[nodiscard]] HResult AnswerChallenge(std::optional<Credentials> answer);
    // A cancel between transfers: the bytes that a later run can resume stay in the store.
    [[nodiscard]] HResult Cancel();

    const std::string& url() const { return url_; }
    // The digest of the whole file, once a checksum was checked.
    const std::string& actualSha256() const { return actualSha256_; }
    // Bytes of the finished file.
    std::uint64_t bytes() const { return bytes_; }
    // Why the download failed (see DescribeTransferFailure), once it has; empty otherwise.
    const std::string& failure() const { return failure_; }
    // The address the last transfer went to, after redirects.
    const std::string& fetchedUrl() const { return fetchedUrl_; }

  private:
    class PartialBody;
    [[nodiscard]] Step Finish(HResult result);
    [[nodiscard]] Step Fail(HResult result, const HttpGetOutcome& outcome);

    std::string url_;
    IDownloadProgress* progress_;
    DownloadOptions options_;
    std::unique_ptr<PartialBody> body_;
    Credentials credentials_;
    HttpGetRequest request_;
    int prompts_ = 0;
    int retries_ = 0;
    bool finished_ = false;
    std::string actualSha256_;
    std::uint64_t bytes_ = 0;
    std::string failure_;
    std::string fetchedUrl_;
    DownloadAnswer answer_;
};

}  // namespace curatrix
