#include "engine/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/http_reason_phrase.h"
#include "platform/text.h"

namespace curatrix {

namespace {

constexpr long kMaxRedirects = 10;
// Large reads mean fewer write calls for big packages; libcurl clamps it to its own limit.
constexpr long kReceiveBufferSize = 256 * 1024;
constexpr std::uint32_t kLargestReportedLength = 0x7FFFFFFF;
// Negotiate is left out: it would try the Kerberos ticket of the user instead of the
// credentials that were typed.
constexpr unsigned long kAuthSchemes = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;
constexpr const char* kAllowedProtocols = "http,https";

struct TransferState {
    CURL* handle = nullptr;
    DownloadFileSink* sink = nullptr;
    IDownloadProgress* progress = nullptr;
    bool body_started = false;
    std::uint64_t resume_from = 0;  // of the request
    std::uint64_t offset = 0;       // where this body starts in the file: 0, or resume_from
    std::uint32_t content_length = 0;
    std::uint64_t received = 0;
    HResult stopped_by = S_OK;
    bool resume_mismatch = false;
    std::string realm;
    // Of the response whose headers arrive last (each status line starts afresh).
    std::string etag;
    std::string last_modified;
    bool accepts_ranges = false;
    std::optional<std::uint64_t> range_start;  // of Content-Range
    std::string reason_phrase;                 // of the last status line
    std::string location;                      // of the last response
    int write_error = 0;                       // errno of a body write that failed
    char error_buffer[CURL_ERROR_SIZE] = {};
};

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string_view TrimmedValue(std::string_view line, std::size_t colon) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
    }
    return value;
}

// "bytes 100-199/200" gives 100.
std::optional<std::uint64_t> ParseRangeStart(std::string_view value) {
    constexpr std::string_view kUnit = "bytes ";
    if (value.size() <= kUnit.size() ||
        !EqualsIgnoreCaseAscii(value.substr(0, kUnit.size()), kUnit)) {
        return std::nullopt;
    }
    value.remove_prefix(kUnit.size());
    std::uint64_t start = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), start);
    if (error != std::errc() || end == value.data() || end == value.data() + value.size() ||
        *end != '-') {
        return std::nullopt;
    }
    return start;
}

// Only a strong ETag may guard a range request; a weak one ("W/...") is not exact enough.
std::string ValidatorOf(const TransferState& state) {
    if (!state.accepts_ranges) {
        return {};
    }
    if (!state.etag.empty() && state.etag.rfind("W/", 0) != 0) {
        return state.etag;
    }
    return state.last_modified;
}

// Decides, at the first byte of a success body, whether it continues the sink's bytes or
// replaces them. False when it can do neither.
bool BeginBody(TransferState& state, long status) {
    if (status == 206) {
        if (state.resume_from == 0 || state.range_start != state.resume_from) {
            state.resume_mismatch = true;
            return false;
        }
        state.offset = state.resume_from;
    } else if (state.sink->size() > 0 && Failed(state.sink->Restart())) {
        state.stopped_by = E_FAIL;
        return false;
    }
    state.sink->BeginBody(ValidatorOf(state));
    return true;
}

long ResponseStatus(CURL* handle) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::uint32_t AnnouncedLength(CURL* handle) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0 || length > kLargestReportedLength) {
        return 0;
    }
    return static_cast<std::uint32_t>(length);
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<TransferState*>(user);
    const std::size_t length = size * count;
    const long status = ResponseStatus(state.handle);
    if (status == 401 || status == 407) {
        return length;  // the page of a challenge is not the content
    }
    if (status >= 300) {
        return 0;  // an error page: stop reading it, the status decides
    }
    if (!state.body_started) {
        state.body_started = true;
        if (!BeginBody(state, status)) {
            return 0;
        }
        const std::uint64_t length = AnnouncedLength(state.handle);
        state.content_length = static_cast<std::uint32_t>(
            length == 0 ? 0
                        : std::min<std::uint64_t>(state.offset + length, kLargestReportedLength));
    }
    errno = 0;
    if (Failed(state.sink->Write(data, length))) {
        state.write_error = errno;
        state.stopped_by = E_FAIL;
        return 0;
    }
    state.received += length;
    if (state.progress != nullptr) {
        const auto done = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            state.offset + state.received, std::numeric_limits<std::uint32_t>::max()));
        const HResult answer = state.progress->OnDownloadProgress(
            done, state.content_length, kDownloadProgressCode, kDownloadingDataText);
        if (Failed(answer)) {
            state.stopped_by = answer;
            return 0;
        }
    }
    return length;
}

// Called while the transfer runs, also while nothing arrives: the one place where a stalled
// transfer can learn that it should stop.
int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& state = *static_cast<TransferState*>(user);
    if (state.progress != nullptr && state.progress->CancelRequested()) {
        state.stopped_by = E_ABORT;
        return 1;  // libcurl ends the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

// Keeps the realm of an authentication challenge for the credential prompt, and what a later
// request needs to resume the body.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<TransferState*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
        state.etag.clear();
        state.last_modified.clear();
        state.accepts_ranges = false;
        state.range_start.reset();
        state.reason_phrase.assign(ReasonPhrase(line));
        state.location.clear();
        return length;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return length;
    }
    const std::string_view name = line.substr(0, colon);
    if (EqualsIgnoreCaseAscii(name, "ETag")) {
        state.etag.assign(TrimmedValue(line, colon));
        return length;
    }
    if (EqualsIgnoreCaseAscii(name, "Location")) {
        state.location.assign(TrimmedValue(line, colon));
        return length;
    }
    if (EqualsIgnoreCaseAscii(name, "Last-Modified")) {
        state.last_modified.assign(TrimmedValue(line, colon));
        return length;
    }
    if (EqualsIgnoreCaseAscii(name, "Accept-Ranges")) {
        state.accepts_ranges = EqualsIgnoreCaseAscii(TrimmedValue(line, colon), "bytes");
        return length;
    }
    if (EqualsIgnoreCaseAscii(name, "Content-Range")) {
        state.range_start = ParseRangeStart(TrimmedValue(line, colon));
        // A server that answers a range has shown that it serves them.
        state.accepts_ranges = true;
        return length;
    }
    if (!EqualsIgnoreCaseAscii(name, "WWW-Authenticate") &&
        !EqualsIgnoreCaseAscii(name, "Proxy-Authenticate")) {
        return length;
    }
    const std::string lower = ToLowerAscii(line);
    const std::size_t at = lower.find("realm=\"");
    if (at != std::string::npos) {
        const std::size_t begin = at + 7;
        const std::size_t end = line.find('"', begin);
        if (end != std::string_view::npos) {
            state.realm.assign(line.substr(begin, end - begin));
        }
    }
    return length;
}

CURLcode Configure(CURL* handle, const HttpGetRequest& request, TransferState& state,
                   curl_slist* headers) {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(handle, option, value);
        }
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_ERRORBUFFER, state.error_buffer);
    const char* protocols = request.https_only ? "https" : kAllowedProtocols;
    set(CURLOPT_PROTOCOLS_STR, protocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kHttpConnectTimeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, kDownloadSpeedFloor);
    set(CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(std::max<std::int64_t>(1, request.stall_limit.count())));
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&state));
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&state));
    if (request.progress != nullptr) {
        set(CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
        set(CURLOPT_XFERINFODATA, static_cast<void*>(&state));
        set(CURLOPT_NOPROGRESS, 0L);
    }
    const CertificateAuthorities authorities = CertificateAuthoritiesFromEnvironment();
    if (!authorities.bundle.empty()) {
        set(CURLOPT_CAINFO, authorities.bundle.c_str());  // copied by libcurl
    }
    if (!authorities.folder.empty()) {
        set(CURLOPT_CAPATH, authorities.folder.c_str());
    }
    switch (request.proxy) {
        case ProxyChoice::System:
            break;
        case ProxyChoice::Direct:
            set(CURLOPT_PROXY, "");  // an empty proxy also overrides the environment
            break;
        case ProxyChoice::Explicit:
            set(CURLOPT_PROXY, request.proxy_url.c_str());
            set(CURLOPT_NOPROXY, "");
            break;
    }
    if (request.credentials != nullptr && !request.credentials->user_name.empty()) {
        const Credentials& credentials = *request.credentials;
        set(CURLOPT_USERNAME, credentials.user_name.c_str());
        set(CURLOPT_PASSWORD, credentials.password.c_str());
        set(CURLOPT_HTTPAUTH, kAuthSchemes);
        set(CURLOPT_PROXYUSERNAME, credentials.user_name.c_str());
        set(CURLOPT_PROXYPASSWORD, credentials.password.c_str());
        set(CURLOPT_PROXYAUTH, kAuthSchemes);
    }
    if (request.resume_from > 0) {
        const std::string range = std::to_string(request.resume_from) + "-";
        set(CURLOPT_RANGE, range.c_str());  // copied by libcurl
    }
    if (headers != nullptr) {
        set(CURLOPT_HTTPHEADER, headers);
    }
    if (rc == CURLE_OK) {
        // Only a hint, so a refusal does not fail the request: libcurl will not resize a
        // receive buffer that an earlier transfer left on the handle (one whose redirect to a
        // refused scheme ended it keeps its buffer, and a reset keeps it too). The transfer
        // then reads with that buffer, and frees it when it ends.
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    }
    return rc;
}

// Resets the handle and applies the request. A handle that refuses is replaced by a new one,
// which is configured once more.
CURLcode Prepare(CurlEasyPtr& handle, const HttpGetRequest& request, TransferState& state,
                 curl_slist* headers) {
    curl_easy_reset(handle.get());
    const CURLcode rc = Configure(handle.get(), request, state, headers);
    if (rc == CURLE_OK) {
        return rc;
    }
    CurlEasyPtr fresh = NewCurlEasy();
    if (fresh == nullptr) {
        return rc;
    }
    handle = std::move(fresh);
    return Configure(handle.get(), request, state, headers);
}

std::string InfoText(CURL* handle, CURLINFO info) {
    const char* text = nullptr;
    if (curl_easy_getinfo(handle, info, &text) != CURLE_OK || text == nullptr) {
        return {};
    }
    return text;
}

// What the server and libcurl said about the transfer, for DescribeTransferFailure.
void ReadFailureCause(const TransferState& transfer, HttpGetOutcome& outcome) {
    outcome.reason_phrase = transfer.reason_phrase;
    outcome.write_error = transfer.write_error;
    outcome.effective_url = InfoText(transfer.handle, CURLINFO_EFFECTIVE_URL);
    if (outcome.code == CURLE_OK) {
        return;
    }
    outcome.error_detail.assign(transfer.error_buffer,
                                ::strnlen(transfer.error_buffer, sizeof transfer.error_buffer));
    while (!outcome.error_detail.empty() &&
           (outcome.error_detail.back() == '\n' || outcome.error_detail.back() == '\r')) {
        outcome.error_detail.pop_back();
    }
    long os_error = 0;
    if (curl_easy_getinfo(transfer.handle, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK) {
        outcome.os_error = static_cast<int>(os_error);
    }
    // libcurl keeps no redirect address when it refuses to follow one: the header has it.
    if (outcome.code == CURLE_UNSUPPORTED_PROTOCOL && outcome.status >= 300 &&
        outcome.status < 400) {
        outcome.refused_redirect = transfer.location;
    }
}

bool Contains(std::string_view text, std::string_view part) {
    return !part.empty() && text.find(part) != std::string_view::npos;
}

std::string StatusText(const HttpGetOutcome& outcome) {
    std::string text = "HTTP " + std::to_string(outcome.status);
    const std::string phrase = outcome.reason_phrase.empty() ? StandardReasonPhrase(outcome.status)
                                                             : outcome.reason_phrase;
    if (!phrase.empty()) {
        text += " " + phrase;
    }
    return text;
}

// libcurl's own sentence for the code, then the detail of its error buffer where that adds
// something, then the system's error where neither names it.
std::string CurlText(const HttpGetOutcome& outcome) {
    const std::string general = curl_easy_strerror(static_cast<CURLcode>(outcome.code));
    std::string text = general;
    if (!outcome.error_detail.empty() && outcome.error_detail != general) {
        // The detail of a certificate or a name lookup says all; others need the sentence.
        const bool says_all = Contains(outcome.error_detail, general) ||
                              outcome.error_detail.rfind("SSL", 0) == 0 ||
                              outcome.error_detail.rfind("Could not resolve", 0) == 0;
        text = says_all ? outcome.error_detail : general + ": " + outcome.error_detail;
    }
    if (outcome.os_error != 0) {
        const std::string system = std::strerror(outcome.os_error);
        if (!Contains(text, system)) {
            text += " (" + system + ")";
        }
    }
    if (!outcome.refused_redirect.empty()) {
        text += "; the server redirects to " + outcome.refused_redirect;
    }
    return text;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Appends "name: value" when the value is not empty; false when the list cannot grow.
bool AddHeader(HeaderList& headers, std::string_view name, const std::string& value) {
    if (value.empty()) {
        return true;
    }
    const std::string line = std::string(name) + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) {
        return false;
    }
    IgnoreResult(headers.release());  // now the head of `grown`
    headers.reset(grown);
    return true;
}

}  // namespace

struct HttpGetTransfer::State {
    HttpGetRequest request;
    TransferState transfer;
    HeaderList headers;
    bool configured = false;
};

HttpGetTransfer::HttpGetTransfer(const HttpGetRequest& request, DownloadFileSink& sink)
    : state_(std::make_unique<State>()) {
    state_->request = request;
    state_->transfer.sink = &sink;
    state_->transfer.progress = request.progress;
    state_->transfer.resume_from = request.resume_from;
}

HttpGetTransfer::~HttpGetTransfer() = default;

bool HttpGetTransfer::Begin(CurlEasyPtr& handle) {
    State& state = *state_;
    const HttpGetRequest& request = state.request;
    // Without a validator the range could join bytes of two versions of the file.
    if (request.resume_from > 0 &&
        (request.if_range.empty() || !AddHeader(state.headers, "If-Range", request.if_range))) {
        return false;
    }
    if (!AddHeader(state.headers, "If-None-Match", request.if_none_match) ||
        !AddHeader(state.headers, "If-Modified-Since", request.if_modified_since)) {
        return false;
    }
    state.configured = Prepare(handle, request, state.transfer, state.headers.get()) == CURLE_OK;
    state.transfer.handle = handle.get();
    return state.configured;
}

HttpGetOutcome HttpGetTransfer::End(int code) {
    State& state = *state_;
    TransferState& transfer = state.transfer;
    HttpGetOutcome outcome;
    if (!state.configured) {
        if (transfer.handle != nullptr) {
            curl_easy_setopt(transfer.handle, CURLOPT_ERRORBUFFER, nullptr);
        }
        outcome.configured = false;
        outcome.code = code == CURLE_OK ? CURLE_FAILED_INIT : code;
        outcome.stopped_by = E_FAIL;
        return outcome;
    }
    outcome.code = code;
    outcome.status = ResponseStatus(transfer.handle);
    if (outcome.status == 0) {
        // A proxy that refuses the tunnel of an https request answers the CONNECT only.
        long connect_status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_HTTP_CONNECTCODE, &connect_status);
        if (connect_status == 407) {
            outcome.status = connect_status;
        }
    }
    outcome.stopped_by = transfer.stopped_by;
    outcome.realm = std::move(transfer.realm);
    outcome.validator = ValidatorOf(transfer);
    outcome.etag = std::move(transfer.etag);
    outcome.last_modified = std::move(transfer.last_modified);
    outcome.resume_mismatch = transfer.resume_mismatch;
    ReadFailureCause(transfer, outcome);
    // The handle must not point to this object afterwards.
    curl_easy_setopt(transfer.handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(transfer.handle, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(transfer.handle, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(transfer.handle, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(transfer.handle, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(transfer.handle, CURLOPT_HTTPHEADER, nullptr);
    state.configured = false;
    return outcome;
}

std::string DescribeTransferFailure(const HttpGetOutcome& outcome) {
    if (outcome.stopped_by == E_ABORT || outcome.Succeeded()) {
        return {};
    }
    if (!outcome.configured) {
        return std::string("the request cannot be prepared: ") +
               curl_easy_strerror(static_cast<CURLcode>(outcome.code));
    }
    if (outcome.resume_mismatch) {
        return "the server resumed the file at another byte than asked";
    }
    // An error status stops the body on purpose (CURLE_WRITE_ERROR): the status is the
    // cause. A redirect that could not be followed is libcurl's to explain.
    if (outcome.status >= 400 || (outcome.status >= 300 && outcome.code == CURLE_OK)) {
        return StatusText(outcome);
    }
    // The body writer stops with E_FAIL, a progress callback with its own answer.
    if (outcome.stopped_by == E_FAIL) {
        std::string text = "the received bytes cannot be written";
        if (outcome.write_error != 0) {
            text += std::string(": ") + std::strerror(outcome.write_error);
        }
        return text;
    }
    if (Failed(outcome.stopped_by)) {
        return "the transfer was stopped: " + DescribeFailure(outcome.stopped_by);
    }
    return CurlText(outcome);
}

CertificateAuthorities CertificateAuthoritiesFromEnvironment() {
    CertificateAuthorities authorities;
    authorities.bundle = EnvironmentValue("CURL_CA_BUNDLE");
    if (authorities.bundle.empty()) {
        authorities.folder = EnvironmentValue("SSL_CERT_DIR");
        authorities.bundle = EnvironmentValue("SSL_CERT_FILE");
    }
    return authorities;
}

HttpGetOutcome PerformHttpGet(CurlEasyPtr& handle, const HttpGetRequest& request,
                              DownloadFileSink& sink) {
    HttpGetTransfer transfer(request, sink);
    if (!transfer.Begin(handle)) {
        return transfer.End(CURLE_FAILED_INIT);
    }
    return transfer.End(curl_easy_perform(handle.get()));
}

}  // namespace curatrix
