#include "engine/download_attempts.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "engine/checksum_result.h"
#include "engine/partial_download_store.h"
#include "engine/web_address.h"

namespace curatrix {

namespace fs = std::filesystem;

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
class DownloadAttempts::PartialBody {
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
            // A file that cannot be emptied is dropped instead, and the attempt writes a
            // fresh one: either way it starts from nothing.
            IgnoreResult(sink_.Restart());
        }
    }
    // The kept bytes cannot be continued: the next attempt starts over.
    void StartOver() {
        validator_.clear();
        IgnoreResult(sink_.Restart());  // dropped when it cannot be emptied (PrepareRequest)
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
    std::string url_;
    DownloadFileSink sink_;
    PartialDownloadStore* store_;
    std::string validator_;  // of the version of the file that the kept bytes belong to
    bool kept_ = false;      // the bytes live in the store
    UniqueFd record_;        // the partial file, for the store's record of it
};

DownloadAttempts::DownloadAttempts(std::string url, const fs::path& local_path,
                                   IDownloadProgress* progress, const DownloadOptions& options)
    : url_(std::move(url)),
      progress_(progress),
      options_(options),
      body_(std::make_unique<PartialBody>(url_, local_path, options)) {}

DownloadAttempts::~DownloadAttempts() {
    if (!finished_) {
        body_->GiveUp();
    }
}

DownloadFileSink& DownloadAttempts::sink() {
    return body_->sink();
}

const HttpGetRequest& DownloadAttempts::NextRequest() {
    credentials_ = GetEngineCredentials();
    request_ = HttpGetRequest{};
    request_.url = url_;
    request_.credentials = &credentials_;
    request_.progress = progress_;
    request_.stall_limit = options_.stall_limit;
    // Whatever the server redirects to, what comes from an https address is checked by a
    // certificate all the way.
    request_.https_only = IsHttpsAddress(url_);
    request_.if_none_match = options_.if_none_match;
    request_.if_modified_since = options_.if_modified_since;
    body_->PrepareRequest(request_);
    return request_;
}

DownloadAttempts::Step DownloadAttempts::Finish(HResult result) {
    finished_ = true;
    if (options_.answer != nullptr) {
        *options_.answer = answer_;
    }
    return Step{Step::Kind::Finished, result, {}, {}};
}

DownloadAttempts::Step DownloadAttempts::Fail(HResult result, const HttpGetOutcome& outcome) {
    failure_ = DescribeTransferFailure(outcome);
    return Finish(result);
}

DownloadAttempts::Step DownloadAttempts::Judge(const HttpGetOutcome& outcome) {
    if (!outcome.effective_url.empty()) {
        fetchedUrl_ = outcome.effective_url;
    }
    if (outcome.stopped_by == E_ABORT) {
        body_->GiveUp();  // a cancel: the next run may go on from here
        return Finish(E_ABORT);
    }
    if (Failed(outcome.stopped_by) && !outcome.resume_mismatch) {
        body_->Discard();
        return Fail(outcome.stopped_by, outcome);
    }
    if (outcome.IsChallenge()) {
        if (AllowedCredentialPrompt() == nullptr || prompts_ == kMaxCredentialPrompts) {
            body_->Discard();
            return Fail(E_FAIL, outcome);
        }
        ++prompts_;
        return Step{Step::Kind::AskCredentials,
                    S_OK,
                    {},
                    CredentialRequest{url_, outcome.realm, outcome.status == 407}};
    }
    const bool conditional = !request_.if_none_match.empty() || !request_.if_modified_since.empty();
    if (conditional && outcome.NotModified()) {
        body_->Discard();  // the caller's copy is current: no file, and no bytes to resume
        answer_.not_modified = true;
        return Finish(kNotModified);
    }
    if (!outcome.Succeeded()) {
        // A range beyond the end of the file: the kept bytes are of no use.
        const bool range_refused = request_.resume_from > 0 && outcome.status == 416;
        if (outcome.resume_mismatch || range_refused) {
            body_->StartOver();
        }
        const bool passing = IsPassingFailure(outcome);
        if ((passing || range_refused) && retries_ < options_.retries) {
            const auto wait = options_.retry_wait * (1 << retries_);
            ++retries_;
            return Step{Step::Kind::RetryAfterWait, S_OK, wait, {}};
        }
        if (passing) {
            body_->GiveUp();
        } else {
            body_->Discard();
        }
        answer_.missing = outcome.status == 404 || outcome.status == 410;
        return Fail(E_FAIL, outcome);
    }
    bytes_ = body_->sink().size();
    answer_.etag = outcome.etag;
    answer_.last_modified = outcome.last_modified;
    if (!options_.expected_sha256.empty()) {
        actualSha256_ = body_->sink().FinishDigest();
        if (actualSha256_ != options_.expected_sha256) {
            body_->Discard();
            failure_ = "the bytes do not match the expected sha256 " + options_.expected_sha256;
            return Finish(kChecksumMismatch);
        }
    }
    errno = 0;
    const HResult committed = body_->Commit();
    if (Failed(committed)) {
        failure_ = std::string("the downloaded file cannot be put in place: ") +
                   (errno != 0 ? std::strerror(errno) : DescribeFailure(committed));
    }
    return Finish(committed);
}

HResult DownloadAttempts::AnswerChallenge(std::optional<Credentials> answer) {
    if (!answer) {
        body_->Discard();
        finished_ = true;
        return E_ABORT;
    }
    SetEngineCredentials(std::move(*answer));
    return S_OK;
}

HResult DownloadAttempts::Cancel() {
    body_->GiveUp();
    finished_ = true;
    return E_ABORT;
}

}  // namespace curatrix
