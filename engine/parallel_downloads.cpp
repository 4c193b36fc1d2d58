/*
 * Runs a list of downloads over one libcurl multi handle on a thread of its own and hands each
 * result to the consumer's thread. Jobs are added first; Start then builds the Loop and its
 * thread. Each turn, the Loop starts transfers within the connection count and the lookahead
 * window, lets libcurl run them, and passes each finished outcome to the job's DownloadAttempts.
 * That outcome ends the job, queues a retry after a wait, or asks for credentials. Finished
 * results are published under the mutex and signalled on `finished_`. Wait copies a result, raises
 * `taken_` to widen the window, and wakes the Loop so it starts the jobs now allowed.
 */
#include "engine/parallel_downloads.h"

#include <curl/curl.h>

#include <algorithm>
#include <unordered_map>

#include "engine/credential_prompt.h"
#include "engine/curl_easy.h"
#include "engine/download_attempts.h"
#include "engine/download_progress.h"
#include "engine/http_transfer.h"

namespace curatrix {

namespace {

using Clock = std::chrono::steady_clock;

// Longest wait for activity on the transfers: cancel requests and newly taken results are
// noticed at least this often.
constexpr std::chrono::milliseconds kPollInterval{100};

// Lets CurlMultiPtr clean up the multi handle when the Loop that holds it goes.
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;

}  // namespace

// A job and what its transfers report while they run; read by the consumer's thread.
struct ParallelDownloads::JobState : IDownloadProgress {
    JobState(Job job, const ParallelDownloads& owner) : job(std::move(job)), owner(owner) {}

    // The two counters are stored separately, so a reader may pair a newer `done` with an older
    // `total`; FractionLocked clamps the ratio to 1 for that reason.
    HResult OnDownloadProgress(std::uint32_t done_bytes, std::uint32_t total_bytes, std::int32_t,
                               const std::string&) override {
        done.store(done_bytes, std::memory_order_relaxed);
        total.store(total_bytes, std::memory_order_relaxed);
        return S_OK;
    }
    // Every transfer of every job asks the owner, so Cancel or the external flag reaches all of
    // them.
    bool CancelRequested() const override { return owner.CancelRequested(); }

    Job job;
    const ParallelDownloads& owner;
    std::atomic<std::uint32_t> done{0};
    std::atomic<std::uint32_t> total{0};
    std::atomic<bool> running{false};
    // Guarded by the owner's mutex.
    std::optional<Result> result;
};

// The download thread's side: the multi handle, the transfers that run, the jobs waiting to
// retry, and the easy handles kept for reuse.
class ParallelDownloads::Loop {
  public:
    explicit Loop(ParallelDownloads& owner) : owner_(owner) {}

    // The cap on total connections and the cap on idle connections kept for reuse are both set to
    // `connections_`.
    bool Initialise() {
        if (!InitialiseCurl()) {
            return false;
        }
        multi_.reset(curl_multi_init());
        if (multi_ == nullptr) {
            return false;
        }
        const long connections = static_cast<long>(owner_.connections_);
        curl_multi_setopt(multi_.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
        curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, connections);
        return true;
    }

    // Cancel is checked before any start, so StopAll runs before new transfers begin. The loop
    // ends only when nothing runs, nothing waits to retry and every job has been started. A window
    // held shut by lookahead keeps it polling until Wait wakes it.
    void Run() {
        for (;;) {
            if (owner_.CancelRequested()) {
                StopAll();
                return;
            }
            StartTransfers();
            if (running_.empty() && waiting_.empty() && next_ == owner_.jobs_.size()) {
                return;
            }
            int still_running = 0;
            curl_multi_perform(multi_.get(), &still_running);
            CollectFinished();
            // A cancel seen after perform skips the poll, so the next turn stops everything at
            // once.
            if (owner_.CancelRequested()) {
                continue;
            }
            curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(PollTimeout().count()),
                            nullptr);
        }
    }

    // Makes a blocked poll return at once (a cancel, or a result taken).
    void Wake() {
        if (multi_ != nullptr) {
            curl_multi_wakeup(multi_.get());
        }
    }

  private:
    struct Transfer {
        std::size_t job = 0;
        std::unique_ptr<DownloadAttempts> attempts;
        std::unique_ptr<HttpGetTransfer> get;
        CurlEasyPtr handle;
        Clock::time_point started;
    };
    struct Waiting {
        std::unique_ptr<Transfer> transfer;
        Clock::time_point until;
    };

    // Retries waiting out their delay count as busy, so a job waiting to retry keeps its slot
    // among `connections_`.
    std::size_t Busy() const { return running_.size() + waiting_.size(); }

    void StartTransfers() {
        const auto now = Clock::now();
        // Retries whose wait is over go first: their jobs are older than any new one.
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (it->until <= now) {
                std::unique_ptr<Transfer> transfer = std::move(it->transfer);
                it = waiting_.erase(it);
                Launch(std::move(transfer));
            } else {
                ++it;
            }
        }
        // Example: lookahead 2 with 3 results taken gives window_end 5, so jobs up to number 4 may
        // start. kUnlimited is handled apart because taken plus it would overflow.
        const std::size_t window_end =
            owner_.lookahead_ == kUnlimited
                ? owner_.jobs_.size()
                : std::min(owner_.jobs_.size(),
                           owner_.taken_.load(std::memory_order_acquire) + owner_.lookahead_);
        while (Busy() < owner_.connections_ && next_ < window_end) {
            const std::size_t job = next_++;
            // Stored before the job runs, so FractionFrom includes it from now on.
            owner_.started_.store(next_, std::memory_order_release);
            JobState& state = *owner_.jobs_[job];
            // An empty address ends the job at once without using a slot; the while loop goes on
            // to the next job.
            if (state.job.url.empty()) {
                Result refused;
                refused.code = E_INVALIDARG;
                owner_.Publish(job, std::move(refused));
                continue;
            }
            auto transfer = std::make_unique<Transfer>();
            transfer->job = job;
            transfer->started = Clock::now();
            // The job state is the progress sink, so its counters follow this download. `started`
            // marks the first attempt, so `elapsed` covers every retry.
            transfer->attempts = std::make_unique<DownloadAttempts>(
                state.job.url, state.job.local_path, &state, state.job.options);
            state.running.store(true, std::memory_order_relaxed);
            Launch(std::move(transfer));
        }
    }

    // Starts the next HTTP transfer of a download, on a kept handle when there is one.
    void Launch(std::unique_ptr<Transfer> transfer) {
        // A retry keeps the handle it already has; only a first attempt takes an idle handle or
        // makes a new one.
        if (transfer->handle == nullptr) {
            if (!idle_.empty()) {
                transfer->handle = std::move(idle_.back());
                idle_.pop_back();
            } else {
                transfer->handle = NewCurlEasy();
            }
        }
        DownloadAttempts& attempts = *transfer->attempts;
        transfer->get = std::make_unique<HttpGetTransfer>(attempts.NextRequest(), attempts.sink());
        // A handle that could not be made or added ends as CURLE_FAILED_INIT and is judged like
        // any other outcome, so DownloadAttempts decides whether it retries.
        if (transfer->handle == nullptr || !transfer->get->Begin(transfer->handle) ||
            curl_multi_add_handle(multi_.get(), transfer->handle.get()) != CURLM_OK) {
            const HttpGetOutcome outcome = transfer->get->End(CURLE_FAILED_INIT);
            Judge(std::move(transfer), outcome);
            return;
        }
        CURL* handle = transfer->handle.get();
        // Keyed by the easy handle, which is what CollectFinished gets back from libcurl.
        running_.emplace(handle, std::move(transfer));
    }

    void CollectFinished() {
        int left = 0;
        // Messages other than DONE, and handles this loop does not run, are skipped.
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            const auto it = running_.find(message->easy_handle);
            if (it == running_.end()) {
                continue;
            }
            std::unique_ptr<Transfer> transfer = std::move(it->second);
            running_.erase(it);
            const CURLcode code = message->data.result;
            // The handle leaves the multi before End, so it can be reused for a retry or another
            // job.
            curl_multi_remove_handle(multi_.get(), transfer->handle.get());
            const HttpGetOutcome outcome = transfer->get->End(code);
            Judge(std::move(transfer), outcome);
        }
    }

    void Judge(std::unique_ptr<Transfer> transfer, const HttpGetOutcome& outcome) {
        // Each attempt gets its own HttpGetTransfer; Launch makes the next one.
        transfer->get.reset();
        const DownloadAttempts::Step step = transfer->attempts->Judge(outcome);
        switch (step.kind) {
            case DownloadAttempts::Step::Kind::Finished:
                Finish(std::move(transfer), step.result);
                return;
            case DownloadAttempts::Step::Kind::RetryAfterWait:
                // The transfer keeps its handle, and StartTransfers launches it again once `until`
                // has passed.
                waiting_.push_back({std::move(transfer), Clock::now() + step.wait});
                return;
            case DownloadAttempts::Step::Kind::AskCredentials: {
                // The other transfers wait while the person answers; the answer serves them
                // all, since every later request sends the engine credentials.
                const auto prompt = AllowedCredentialPrompt();
                // Without an allowed prompt, nullopt is passed on, and AnswerChallenge's result
                // decides the job. A failure ends it; otherwise it is queued with a wait that is
                // already over, so the next turn launches it.
                auto answer =
                    prompt != nullptr ? prompt->AskForCredentials(step.challenge) : std::nullopt;
                const HResult hr = transfer->attempts->AnswerChallenge(std::move(answer));
                if (Failed(hr)) {
                    Finish(std::move(transfer), hr);
                } else {
                    waiting_.push_back({std::move(transfer), Clock::now()});
                }
                return;
            }
        }
    }

    // The handle goes back to `idle_` whatever the result, so later jobs can reuse its connection.
    void Finish(std::unique_ptr<Transfer> transfer, HResult code) {
        if (transfer->handle != nullptr) {
            idle_.push_back(std::move(transfer->handle));
        }
        Result result;
        result.code = code;
        result.actual_sha256 = transfer->attempts->actualSha256();
        result.bytes = transfer->attempts->bytes();
        result.failure = transfer->attempts->failure();
        result.fetched_url = transfer->attempts->fetchedUrl();
        result.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - transfer->started);
        // The attempts go before the result is published: a file kept for resuming is
        // closed and its lock released by then.
        transfer->attempts.reset();
        owner_.Publish(transfer->job, std::move(result));
    }

    // Ends every transfer at once; what they received stays for a later run to resume.
    void StopAll() {
        // Transfers are moved out while iterating; the now empty map is cleared afterwards. Finish
        // returns each handle to `idle_`.
        for (auto& [handle, transfer] : running_) {
            curl_multi_remove_handle(multi_.get(), handle);
            // Only detaches the handle: a stopped transfer ends with E_ABORT whatever its
            // outcome says.
            IgnoreResult(transfer->get->End(CURLE_ABORTED_BY_CALLBACK));
            transfer->get.reset();
            IgnoreResult(transfer->attempts->Cancel());  // always E_ABORT, which Finish gives
            Finish(std::move(transfer), E_ABORT);
        }
        running_.clear();
        for (Waiting& waiting : waiting_) {
            IgnoreResult(waiting.transfer->attempts->Cancel());  // always E_ABORT, as above
            Finish(std::move(waiting.transfer), E_ABORT);
        }
        waiting_.clear();
        // Jobs never started are published with E_ABORT too, so every Wait on them returns.
        while (next_ < owner_.jobs_.size()) {
            Result result;
            result.code = E_ABORT;
            owner_.Publish(next_++, std::move(result));
        }
        owner_.started_.store(next_, std::memory_order_release);
    }

    // Example: with the 100 ms interval and a retry due in 30 ms, the poll waits 30 ms. A retry
    // already past due clamps to 0, and the next turn launches it.
    std::chrono::milliseconds PollTimeout() const {
        auto timeout = kPollInterval;
        const auto now = Clock::now();
        for (const Waiting& waiting : waiting_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(waiting.until - now);
            timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
        }
        return timeout;
    }

    ParallelDownloads& owner_;
    CurlMultiPtr multi_;
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> running_;
    std::vector<Waiting> waiting_;
    std::vector<CurlEasyPtr> idle_;
    // Touched only on the download thread.
    std::size_t next_ = 0;  // the first job not started
};

// Example: 0 connections becomes 1 and 40 becomes kMaxConnections. A lookahead of 0 becomes 1, so
// job 0 can start before anything is taken. kUnlimited passes through unchanged.
ParallelDownloads::ParallelDownloads(std::size_t connections, std::size_t lookahead,
                                     const std::atomic<bool>* cancel)
    : connections_(std::clamp<std::size_t>(connections, 1, kMaxConnections)),
      lookahead_(std::max<std::size_t>(lookahead, 1)),
      externalCancel_(cancel) {}

// Joinable only after Start succeeded; Cancel makes Run stop every transfer and return, so join
// ends.
ParallelDownloads::~ParallelDownloads() {
    if (thread_.joinable()) {
        Cancel();
        thread_.join();
    }
}

// The download thread reads `jobs_` without the mutex, so jobs can only be added before Start.
std::size_t ParallelDownloads::Add(Job job) {
    jobs_.push_back(std::make_unique<JobState>(std::move(job), *this));
    return jobs_.size() - 1;
}

// On failure every job gets a Result whose code stays at its E_FAIL default, so each Wait returns
// at once with the reason.
HResult ParallelDownloads::Start() {
    loop_ = std::make_unique<Loop>(*this);
    if (loop_->Initialise()) {
        try {
            thread_ = std::thread([this] { loop_->Run(); });
            return S_OK;
        } catch (const std::system_error&) {
        }
    }
    for (std::size_t job = 0; job < jobs_.size(); ++job) {
        Result result;
        result.failure = "the downloads cannot be started (libcurl or a thread is missing)";
        Publish(job, std::move(result));
    }
    return E_FAIL;
}

// notify_all, since consumers may be waiting on different jobs and each checks its own.
void ParallelDownloads::Publish(std::size_t job, Result result) {
    {
        std::lock_guard lock(mutex_);
        jobs_[job]->result = std::move(result);
        jobs_[job]->running.store(false, std::memory_order_relaxed);
    }
    finished_.notify_all();
}

std::optional<ParallelDownloads::Result> ParallelDownloads::Wait(
    std::size_t job, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before any waiting, so a finished job returns at once even with a
    // zero timeout.
    if (!finished_.wait_for(lock, timeout, [&] { return jobs_[job]->result.has_value(); })) {
        return std::nullopt;
    }
    // A copy: the result stays in place, so Succeeded, Fraction and a later Wait still see it.
    Result result = *jobs_[job]->result;
    lock.unlock();
    std::size_t taken = taken_.load(std::memory_order_relaxed);
    // `taken_` only rises. Taking job 5 after job 7 leaves it at 8. The wake makes the Loop
    // recompute its window now rather than at the next poll timeout.
    while (taken < job + 1 && !taken_.compare_exchange_weak(taken, job + 1)) {
    }
    if (loop_ != nullptr) {
        loop_->Wake();
    }
    return result;
}

bool ParallelDownloads::Succeeded(std::size_t job) const {
    std::lock_guard lock(mutex_);
    const std::optional<Result>& result = jobs_[job]->result;
    return result.has_value() && curatrix::Succeeded(result->code);
}

// Example: a total not yet announced (0) gives 0. 150 bytes of an announced 100 gives 1.
double ParallelDownloads::FractionLocked(const JobState& state) const {
    if (state.result) {
        return 1.0;
    }
    if (!state.running.load(std::memory_order_relaxed)) {
        return 0.0;
    }
    const std::uint32_t total = state.total.load(std::memory_order_relaxed);
    const std::uint32_t done = state.done.load(std::memory_order_relaxed);
    return total == 0 ? 0.0 : std::min(1.0, static_cast<double>(done) / total);
}

double ParallelDownloads::Fraction(std::size_t job) const {
    std::lock_guard lock(mutex_);
    return FractionLocked(*jobs_[job]);
}

double ParallelDownloads::FractionFrom(std::size_t first) const {
    // `started_` is read before the lock. Jobs past it would count 0 anyway; the bound only skips
    // them. Example: first 2 and started 5 sums jobs 2, 3 and 4.
    const std::size_t end = std::min(started_.load(std::memory_order_acquire), jobs_.size());
    double sum = 0;
    std::lock_guard lock(mutex_);
    for (std::size_t job = first; job < end; ++job) {
        sum += FractionLocked(*jobs_[job]);
    }
    return sum;
}

// The Loop sees the flag at the top of its next turn, which the wake brings forward.
void ParallelDownloads::Cancel() {
    canceled_.store(true, std::memory_order_relaxed);
    if (loop_ != nullptr) {
        loop_->Wake();
    }
}

// Either our own Cancel or the flag given to the constructor counts.
bool ParallelDownloads::CancelRequested() const {
    return canceled_.load(std::memory_order_relaxed) ||
           (externalCancel_ != nullptr && externalCancel_->load(std::memory_order_relaxed));
}

}  // namespace curatrix
