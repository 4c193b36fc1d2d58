/*
 * Gets the files a catalogue names, either from a local source folder (checked against their
 * sha256 where they lie) or by download into the work folder, and reports progress through relay_.
 * Fetch handles a single file: CheckFetchRequest validates the name and checksum, PlanDownload
 * picks where the bytes go, OptionsFor builds the transfer options, and EndDownload explains
 * failures, logs successes and deletes failed downloads. PreDownload fills a Predownloaded map up
 * front, and StartWebFetches queues the same names on parallel connections. FetchOrTake and
 * ReadablePath later look in that map, then in the parallel fetches, and only then fetch directly.
 * In a download folder, Commit moves a checked private download over its final name.
 */
#include "engine/source_fetcher.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <chrono>

#include "engine/checksum_result.h"
#include "engine/gallery_run_progress.h"
#include "engine/gallery_web_fetches.h"
#include "engine/http_download.h"
#include "engine/parallel_downloads.h"
#include "engine/string_pack_choice.h"
#include "engine/web_address.h"
#include "platform/contained_path.h"
#include "platform/file_util.h"
#include "platform/known_folders.h"
#include "platform/sha256.h"

namespace curatrix {

namespace {

// How often a run that waits for a download tells its observers how far it has come.
constexpr std::chrono::milliseconds kWaitReportInterval{100};
// Downloads that may run ahead of the installation, per connection.
constexpr std::size_t kLookaheadPerConnection = 4;

// Clamping first keeps the result in 0..100 for any fraction; the cast truncates, so 0.999 gives
// 99 and only 1.0 gives 100.
std::int32_t PercentOf(double fraction) {
    return static_cast<std::int32_t>(std::clamp(fraction, 0.0, 1.0) * 100);
}

}  // namespace

HResult SourceFetcher::FetchCatalogue(const std::string& name, FetchedFile& fetched,
                                      FailureDetail& why) {
    // The flag makes OptionsFor use the catalogue's retry count, answer record and conditions. The
    // answer is reset first so it holds only this fetch's reply, and the conditions are cleared
    // afterwards so they serve one fetch only.
    fetchingCatalogue_ = true;
    catalogueAnswer_ = {};
    // No collection, progress 0 and no sha256: the catalogue is fetched without a checksum to
    // compare against.
    const HResult hr = Fetch(name, nullptr, 0, fetched, nullptr, &why);
    fetchingCatalogue_ = false;
    catalogueCondition_ = {};
    return hr;
}

HResult SourceFetcher::FetchSignature(const std::string& name, FetchedFile& fetched,
                                      FailureDetail& why) {
    fetchingSignature_ = true;
    signatureAnswer_ = {};
    const HResult hr = Fetch(name, nullptr, 0, fetched, nullptr, &why);
    fetchingSignature_ = false;
    // A failed fetch whose recorded answer marks the signature missing becomes ENOENT, so a caller
    // can tell an absent signature from other failures.
    return Failed(hr) && signatureAnswer_.missing ? HResultFromErrno(ENOENT) : hr;
}

PartialDownloadStore* SourceFetcher::Partials() {
    if (settings_.inspectOnly) {
        return nullptr;  // a look changes nothing, not even a folder of partial files
    }
    if (!partials_.IsOpen()) {
        // A download folder keeps them beside the packages; otherwise they outlive the work
        // folder of the run in a private folder of the user's own.
        const fs::path folder =
            downloadOnly_ ? workFolder_ / kPartialFolderName
                          : GetKnownFolder(KnownFolder::Temp) / (std::string(kPartialFolderName) +
                                                                 "-" + std::to_string(::geteuid()));
        // The effective user id in the temp folder's name gives each user a folder of their own.
        // When Open refuses or fails, this call returns nullptr; the store stays closed, so the
        // next call tries again.
        if (Failed(partials_.Open(folder))) {
            return nullptr;
        }
    }
    return &partials_;
}

namespace {

void ExplainMismatch(FailureDetail* why, const std::string& where, const std::string& expected,
                     const std::string& actual) {
    Explain(why, FailureStep::Fetch,
            "the bytes from %s do not match the catalogue's sha256: expected %s, got %s",
            {where, expected, actual});
}

}  // namespace

HResult SourceFetcher::CheckFetchRequest(const std::string& file_name, const std::string* sha256,
                                         FetchRequest& request, FailureDetail* why) const {
    // Any empty input is refused with E_INVALIDARG before a path is built, without an explanation
    // in why.
    if (source_.empty() || file_name.empty() || workFolder_.empty()) {
        return E_INVALIDARG;
    }
    // Names come from the catalogue: they must stay inside the source and the work folder.
    const auto relative = SafeRelativePath(file_name);
    // A name that SafeRelativePath will not accept is refused the same way, with no explanation.
    if (!relative) {
        return E_INVALIDARG;
    }
    request.relative = *relative;
    request.expected.reset();
    // request.expected was reset above, so a reused request keeps no earlier checksum. A given
    // checksum is normalised so that later comparisons are made against one form.
    if (sha256 != nullptr) {
        request.expected = NormaliseSha256Text(*sha256);
        if (!request.expected) {
            Explain(why, FailureStep::Fetch,
                    "the catalogue gives the sha256 %s, which is not 64 hexadecimal digits",
                    {*sha256});
            return kMalformedChecksum;
        }
    }
    return S_OK;
}

HResult SourceFetcher::PlanDownload(const std::string& file_name, const FetchRequest& request,
                                    PlannedDownload& plan) const {
    // The plan is reset so that no field of an earlier plan survives into this one.
    plan = {};
    plan.url = MakeDownloadUrl(source_, file_name);
    plan.expected = request.expected;
    if (downloadOnly_) {
        // A download replaces the folder's good copy only once it has been checked (Commit):
        // until then it is a private file of its own.
        plan.finalPath = workFolder_ / request.relative;
        if (!CreateFolderWithParents(workFolder_)) {
            return HResultFromLastError();
        }
        // The name keeps the file's own at its end: readers tell archives by the extension.
        std::string suffix(1, '-');
        // Takes at most the first 128 characters of the name. For pkg.zip the suffix is
        // "-pkg.zip", so the private file's name starts with ".curatrix-download-" and ends with
        // "-pkg.zip".
        suffix += plan.finalPath.filename().string().substr(0, 128);
        plan.local = CreatePrivateTempFile(workFolder_, ".curatrix-download-", suffix);
        // An empty path means the private file could not be made; the error is taken from errno.
        if (plan.local.empty()) {
            return HResultFromLastError();
        }
    } else {
        // Outside a download folder the bytes go straight to their place in the work folder; only
        // the parent folders are made.
        plan.local = workFolder_ / request.relative;
        if (!CreateFolderWithParents(plan.local.parent_path())) {
            return HResultFromLastError();
        }
    }
    return S_OK;
}

DownloadOptions SourceFetcher::OptionsFor(const PlannedDownload& plan) {
    // Every download gets the partial-file store when one can be opened, or nullptr for an
    // inspect-only run. Catalogue and signature fetches also get an answer record to fill.
    DownloadOptions options;
    options.partials = Partials();
    if (fetchingCatalogue_) {
        options.retries = settings_.catalogueRetries;
        options.answer = &catalogueAnswer_;
        // A download folder's catalogue is a private file until it is checked: it is always
        // fetched whole.
        if (!downloadOnly_) {
            options.if_none_match = catalogueCondition_.ifNoneMatch;
            options.if_modified_since = catalogueCondition_.ifModifiedSince;
        }
    }
    if (fetchingSignature_) {
        options.answer = &signatureAnswer_;
    }
    if (plan.expected) {
        options.expected_sha256 = *plan.expected;
    }
    return options;
}

HResult SourceFetcher::EndDownload(const PlannedDownload& plan, HResult hr, const DownloadEnd& end,
                                   FetchedFile& fetched, FailureDetail* why) const {
    // A mismatch is explained with both digests. E_ABORT gets no explanation. Any other failure
    // gets the transfer's own message, or a description of the code when that message is empty.
    if (hr == kChecksumMismatch) {
        ExplainMismatch(why, plan.url, *plan.expected, end.actualSha256);
    } else if (Failed(hr) && hr != E_ABORT) {
        Explain(why, FailureStep::Fetch, "%s cannot be downloaded: %s",
                {plan.url, end.failure.empty() ? DescribeFailure(hr) : end.failure});
    }
    // Only successes are noted; with a redirect, both the asked-for and the fetched address appear
    // in the log line.
    if (Succeeded(hr)) {
        const std::string bytes = std::to_string(end.bytes);
        const std::string elapsed = std::to_string(end.elapsed.count());
        if (end.fetchedUrl.empty() || end.fetchedUrl == plan.url) {
            Note("fetched %s: %s bytes in %s ms", {plan.url, bytes, elapsed});
        } else {
            Note("fetched %s, redirected to %s: %s bytes in %s ms",
                 {plan.url, end.fetchedUrl, bytes, elapsed});
        }
    }
    // fetched is filled before the failure check so that DeleteFetched sees the temporary path. A
    // failed download is deleted, and fetched is left empty.
    fetched = {plan.local, true, plan.finalPath};
    if (Failed(hr)) {
        DeleteFetched(fetched);
        fetched = {};
    }
    return hr;
}

HResult SourceFetcher::Fetch(const std::string& file_name, const CGalleryCollection* collection,
                             std::int32_t overall, FetchedFile& fetched, const std::string* sha256,
                             FailureDetail* why, const std::string* read_digest) {
    FetchRequest request;
    if (const HResult hr = CheckFetchRequest(file_name, sha256, request, why); Failed(hr)) {
        return hr;
    }
    // A source that is not a web address is a folder. The file is used where it lies, nothing is
    // copied, and fetched is marked not temporary, so DeleteFetched never removes it.
    if (!IsWebAddress(source_)) {
        fetched = {fs::path(source_) / request.relative, false, {}};
        Note("taken from the folder: %s", {fetched.path.string()});
        if (request.expected) {
            // Read once here, unless it was read ahead; the reads that install it then come
            // from the page cache.
            const std::optional<std::string> actual =
                read_digest != nullptr ? std::optional(*read_digest) : Sha256OfFile(fetched.path);
            // A read failure leaves fetched empty and returns the errno-based code with the path
            // in the explanation.
            if (!actual) {
                const HResult hr = HResultFromLastError();
                Explain(why, FailureStep::Fetch, "it cannot be read from %s: %s",
                        {fetched.path.string(), DescribeFailure(hr)});
                fetched = {};
                return hr;
            }
            // On a mismatch, fetched is emptied as well, so a caller cannot go on with unchecked
            // bytes.
            if (*actual != *request.expected) {
                ExplainMismatch(why, fetched.path.string(), *request.expected, *actual);
                fetched = {};
                return kChecksumMismatch;
            }
        }
        return S_OK;
    }
    PlannedDownload plan;
    if (const HResult hr = PlanDownload(file_name, request, plan); Failed(hr)) {
        return hr;
    }
    relay_.Report(kStatusDownloading, collection, file_name, 0, overall);
    const auto started = std::chrono::steady_clock::now();
    DownloadOptions options = OptionsFor(plan);
    DownloadEnd end;
    options.actual_sha256 = &end.actualSha256;
    options.failure = &end.failure;
    options.fetched_url = &end.fetchedUrl;
    const HResult hr = DownloadUrlToFile(plan.url, plan.local, &relay_, options);
    // Not modified is passed through unchanged: nothing is fetched, fetched is empty, and progress
    // is still reported as complete.
    if (hr == kNotModified) {
        Note("unchanged since the last fetch: %s", {plan.url});
        fetched = {};
        relay_.Report(kStatusDownloading, collection, file_name, 100, overall);
        return hr;
    }
    // The size is read only when there is a log to show it; a failure to read it records 0 bytes.
    if (Succeeded(hr) && settings_.log != nullptr) {
        std::error_code ec;
        const auto bytes = fs::file_size(plan.local, ec);
        end.bytes = ec ? 0 : bytes;
    }
    // The elapsed time covers the whole DownloadUrlToFile call, retries included.
    end.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    const HResult ended = EndDownload(plan, hr, end, fetched, why);
    relay_.Report(kStatusDownloading, collection, file_name, 100, overall);
    return ended;
}

HResult SourceFetcher::Commit(FetchedFile& fetched) {
    // Only a download-folder download has a finalPath; anything else already lies where it will be
    // used.
    if (fetched.finalPath.empty()) {
        return S_OK;
    }
    // The checked download was a private file: it takes the mode of the copy it replaces, or
    // that of a newly made file, before it goes into the folder.
    if (const HResult mode = SetModeOfReplacedFile(fetched.path, fetched.finalPath); Failed(mode)) {
        return mode;
    }
    // On success, fetched names the final path and is no longer temporary, so a later
    // DeleteFetched leaves it alone. On failure, fetched still names the private file.
    const HResult hr = MoveIntoContainedFolder(fetched.path, workFolder_, fetched.finalPath);
    if (Succeeded(hr)) {
        fetched = {fetched.finalPath, false, {}};
    }
    return hr;
}

void SourceFetcher::DeleteFetched(const FetchedFile& fetched) {
    // Files taken from a source folder are never temporary, so they are never deleted here.
    if (fetched.temporary) {
        // A download of the run's own lies in its work folder (or under a private name in a
        // download folder, which the next open clears), so one that stays is removed later.
        IgnoreResult(DeleteFileForce(fetched.path));
    }
}

// Fetches the files and string packs of every collection that installs or updates, in collection
// order, before installation starts. Each name is stored once with its outcome, failures included,
// so a file shared by two collections is fetched once. A cancel stops the loop between names and
// keeps what is already stored.
void SourceFetcher::PreDownload(const CollectionList& collections, RunProgress& progress,
                                Predownloaded& predownloaded, WebFetches* web) {
    for (const auto& collection : collections) {
        if (Canceled()) {
            return;
        }
        if (!collection->InstallsOrUpdates()) {
            continue;
        }
        const bool update = collection->action() == CollectionAction::Update;
        // Names with the checksums their entries give.
        std::vector<std::pair<std::string, const std::string*>> names;
        for (const CGalleryCollectionFile* file : collection->FilesToFetch(update)) {
            names.emplace_back(file->name, file->sha256 ? &*file->sha256 : nullptr);
        }
        // A string pack without a sha256 in its collection is fetched unchecked (nullptr).
        for (auto& pack : ChooseStringPacks(*collection, update, {})) {
            const std::string* sha256 = collection->StringPackSha256(pack);
            names.emplace_back(std::move(pack), sha256);
        }
        for (const auto& [name, sha256] : names) {
            if (Canceled()) {
                return;
            }
            if (predownloaded.count(name) != 0) {
                continue;
            }
            // The overall progress is read before the fetch starts, and it is the value reported
            // while the file downloads.
            const std::int32_t overall = progress.Count();
            relay_.Report(kStatusDownloading, collection.get(), name, 0, overall);
            // A failure is kept with its reason, which the installation of the package gives.
            FetchOutcome outcome;
            // A name queued on the parallel fetches is waited for there instead of being
            // downloaded a second time.
            outcome.code =
                web != nullptr && web->Has(name)
                    ? TakeWebFetch(*web, name, collection.get(), progress, outcome.fetched,
                                   &outcome.why)
                    : Fetch(name, collection.get(), overall, outcome.fetched, sha256, &outcome.why);
            if (Succeeded(outcome.code)) {
                relay_.Report(kStatusDownloading, collection.get(), name, 100, progress.Overall());
            }
            predownloaded.emplace(name, std::move(outcome));
        }
    }
}

HResult SourceFetcher::FetchOrTake(const std::string& name, const CGalleryCollection* collection,
                                   const RunProgress& progress, const Predownloaded& predownloaded,
                                   WebFetches* web, FetchedFile& fetched, const std::string* sha256,
                                   FailureDetail* why, const std::string* read_digest) {
    // Three places are tried in turn: the pre-downloaded outcomes, the parallel fetches, and
    // finally a direct Fetch. A stored failure returns its code and reason again.
    if (const auto it = predownloaded.find(name); it != predownloaded.end()) {
        const FetchOutcome& outcome = it->second;
        if (Failed(outcome.code)) {
            if (why != nullptr) {
                *why = outcome.why;
            }
            return outcome.code;
        }
        fetched = outcome.fetched;  // checked when it was fetched
        // A stored success is still refused with E_FAIL when its file is no longer on disk.
        return PathExists(fetched.path) ? S_OK : E_FAIL;
    }
    if (web != nullptr && web->Has(name)) {
        return TakeWebFetch(*web, name, collection, progress, fetched, why);
    }
    return Fetch(name, collection, progress.Overall(), fetched, sha256, why, read_digest);
}

// Tries the same three places as FetchOrTake but fetches nothing. A web source with no stored or
// queued download gives nullopt. A folder source gives the file's path once the name passes
// CheckFetchRequest, without checking that the file exists.
std::optional<fs::path> SourceFetcher::ReadablePath(const std::string& name,
                                                    const Predownloaded& predownloaded,
                                                    const WebFetches* web) const {
    if (const auto it = predownloaded.find(name); it != predownloaded.end()) {
        return Succeeded(it->second.code) ? std::optional(it->second.fetched.path) : std::nullopt;
    }
    if (web != nullptr && web->Has(name)) {
        return web->Downloaded(name);
    }
    FetchRequest request;
    if (IsWebAddress(source_) || Failed(CheckFetchRequest(name, nullptr, request, nullptr))) {
        return std::nullopt;
    }
    return fs::path(source_) / request.relative;
}

// ---------------------------------------------------------------------------------------
// Downloads at once

std::unique_ptr<WebFetches> SourceFetcher::StartWebFetches(const CollectionList& collections) {
    // With preDownload 1, every queued download may run ahead. Otherwise the limit is four per
    // connection: 3 connections give a lookahead of 12.
    const std::size_t lookahead = settings_.preDownload == 1
                                      ? ParallelDownloads::kUnlimited
                                      : kLookaheadPerConnection * settings_.connections;
    auto web = std::make_unique<WebFetches>(settings_.connections, lookahead, cancel_);
    // Each name is queued at most once. A name refused by CheckFetchRequest or PlanDownload is
    // still queued, with its code and reason, so TakeWebFetch returns it like any other outcome. A
    // download-folder plan makes its private file at this point.
    const auto add = [&](const std::string& name, const std::string* sha256) {
        if (web->Has(name)) {
            return;
        }
        FetchRequest request;
        PlannedDownload plan;
        FailureDetail why;
        HResult hr = CheckFetchRequest(name, sha256, request, &why);
        if (Succeeded(hr)) {
            hr = PlanDownload(name, request, plan);
        }
        if (Failed(hr)) {
            web->AddRefused(name, hr, std::move(why));
        } else {
            DownloadOptions options = OptionsFor(plan);
            web->Add(name, std::move(plan), std::move(options));
        }
    };
    // In the order the run takes them: the packages, collection by collection, then the
    // string packs.
    for (const auto& collection : collections) {
        if (collection->InstallsOrUpdates()) {
            const bool update = collection->action() == CollectionAction::Update;
            for (const CGalleryCollectionFile* file : collection->FilesToFetch(update)) {
                add(file->name, file->sha256 ? &*file->sha256 : nullptr);
            }
        }
    }
    for (const auto& collection : collections) {
        if (collection->InstallsOrUpdates()) {
            const bool update = collection->action() == CollectionAction::Update;
            for (const std::string& pack : ChooseStringPacks(*collection, update, {})) {
                add(pack, collection->StringPackSha256(pack));
            }
        }
    }
    if (web->empty()) {
        return nullptr;  // nothing to fetch: no thread, no connection
    }
    web->Start();
    return web;
}

HResult SourceFetcher::TakeWebFetch(WebFetches& web, const std::string& name,
                                    const CGalleryCollection* collection,
                                    const RunProgress& progress, FetchedFile& fetched,
                                    FailureDetail* why) {
    // A cancel reaches the downloads through the engine's flag: they end at once, and so
    // does this wait.
    for (;;) {
        // Take waits up to kWaitReportInterval. Each time it comes back empty-handed, the file's
        // own fraction and the overall figure are reported, and the wait starts again.
        if (auto taken = web.Take(name, kWaitReportInterval)) {
            if (!taken->why.empty() && why != nullptr) {
                *why = std::move(taken->why);
            }
            if (taken->plan->url.empty()) {
                return taken->code;  // refused before any transfer
            }
            // A finished transfer goes through the same EndDownload as a direct Fetch, with the
            // same explanations, log lines and deletion on failure.
            return EndDownload(*taken->plan, taken->code, taken->end, fetched, why);
        }
        relay_.Report(kStatusDownloading, collection, name, PercentOf(web.Fraction(name)),
                      progress.OverallWith(web.FractionAfter(name)));
    }
}

}  // namespace curatrix
