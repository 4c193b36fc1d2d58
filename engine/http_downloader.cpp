/*
 * Carries out CHttpDownloader's downloads: DownloadToFile checks the library and the address's
 * scheme, then gives RunAttempt each way to the server in turn. RunAttempt repeats one request,
 * answering challenges with the set or prompted credentials and retrying passing failures, and its
 * end decides whether the next way is tried. The curl handle is made on first use and kept for
 * later attempts and downloads. The prompted credentials also stay on the object and are sent by
 * later downloads, and DownloadToTempFile wraps DownloadToFile with a new temporary file.
 */
#include "engine/http_downloader.h"
#include "engine/download_attempts.h"

#include <curl/curl.h>

#include <thread>

#include <string_view>

#include "engine/internet_library_check.h"
#include "formats/gallery_paths.h"
#include "platform/file_util.h"
#include "platform/text.h"

namespace curatrix {

namespace {

// The scheme of an address that libcurl can parse, in lower case; empty otherwise.
std::string UrlScheme(const std::string& url) {
    // Parsing goes through libcurl's own URL parser, so the scheme is read the way the transfer
    // will read it; any failed step gives an empty string, which DownloadToFile refuses.
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return {};
    }
    std::string result;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
            result = ToLowerAscii(scheme);
            curl_free(scheme);
        }
    }
    curl_url_cleanup(parsed);
    return result;
}

// The extension of the last part of the address's path, when it is a plain one.
std::string UrlExtension(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = url.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.size() - dot > 16) {
        return {};
    }
    const std::string_view extension = name.substr(dot);
    // Any character other than an ASCII letter, digit, '_' or '-' makes the whole extension empty,
    // so "page.php%20" gives none.
    for (const char c : extension.substr(1)) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
        if (!plain) {
            return {};
        }
    }
    return std::string(extension);
}

std::string ProxyUrl(const std::string& host, std::uint16_t port) {
    const bool bare_ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    return "http://" + (bare_ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

void CHttpDownloader::SetProxy(std::string host, std::uint16_t port) {
    proxy_host_ = std::move(host);
    proxy_port_ = port;
}

void CHttpDownloader::SetCredentials(std::string user_name, std::string password) {
    user_name_ = std::move(user_name);
    password_ = std::move(password);
}

void CHttpDownloader::SetCredentialPrompt(std::shared_ptr<ICredentialPrompt> prompt) {
    prompt_ = std::move(prompt);
}

bool CHttpDownloader::DownloadToFile(const std::string& url,
                                     const std::filesystem::path& local_path) {
    // Reset on every call, so canceled() and message() speak only of this download.
    canceled_ = false;
    message_.clear();
    if (!CheckInternetLibrary(message_)) {
        return false;
    }
    const std::string scheme = UrlScheme(url);
    // Any other scheme, or an address libcurl cannot parse, fails before any connection is tried.
    if (scheme != "http" && scheme != "https") {
        message_ = kHttpRequestFailed;
        return false;
    }
    // Read by RunAttempt for every request of this download.
    https_only_ = scheme == "https";
    const ProxyChoice attempts[] = {ProxyChoice::Direct, ProxyChoice::Explicit,
                                    ProxyChoice::System};
    for (const ProxyChoice proxy : attempts) {
        // Without a proxy host the order is just Direct, then System.
        if (proxy == ProxyChoice::Explicit && proxy_host_.empty()) {
            continue;
        }
        // Only TryNext moves on; if every way ends so, the loop runs out and message_ holds the
        // last way's reason.
        switch (RunAttempt(url, proxy, local_path)) {
            case AttemptEnd::Succeeded:
                return true;
            case AttemptEnd::Failed:
                return false;
            case AttemptEnd::TryNext:
                break;
        }
    }
    return false;
}

CHttpDownloader::AttemptEnd CHttpDownloader::RunAttempt(const std::string& url, ProxyChoice proxy,
                                                        const std::filesystem::path& local_path) {
    // A handle that cannot be made leaves handle_ null, so the next way tries to make it again.
    if (handle_ == nullptr) {
        handle_ = NewCurlEasy();
        if (handle_ == nullptr) {
            message_ = kHttpInitFailed;
            return AttemptEnd::TryNext;
        }
    }
    // Counted per way: each proxy choice starts with fresh limits.
    int credential_sends = 0;
    int prompts = 0;
    int retries = 0;
    while (true) {
        // A set user name wins over a prompted answer; with neither, no credentials are sent. The
        // pointer taken below points into this local and is valid for this pass only.
        const std::optional<Credentials> credentials =
            !user_name_.empty() ? std::optional<Credentials>({user_name_, password_}) : prompted_;
        HttpGetRequest request;
        request.url = url;
        request.proxy = proxy;
        if (proxy == ProxyChoice::Explicit) {
            request.proxy_url = ProxyUrl(proxy_host_, proxy_port_);
        }
        request.credentials = credentials ? &*credentials : nullptr;
        request.stall_limit = stall_limit_;
        request.https_only = https_only_;

        // A new sink on every pass, so a retry asks for the whole body from the start.
        DownloadFileSink sink(local_path);
        const HttpGetOutcome outcome = PerformHttpGet(handle_, request, sink);
        if (!outcome.configured) {
            message_ = kHttpSessionFailed;
            return AttemptEnd::TryNext;
        }
        // Status 0 means no answer arrived.
        if (outcome.status == 0) {
            message_ = url + ": " + DescribeTransferFailure(outcome);
            return AttemptEnd::TryNext;  // not sent, or no answer: another way may reach it
        }
        if (outcome.IsChallenge()) {
            if (!user_name_.empty()) {
                // With kMaxCredentialSends at 3, the request goes out three times: refusals bring
                // the count to 1, 2 and then 3, which fails.
                if (++credential_sends == kMaxCredentialSends) {
                    return AttemptEnd::Failed;
                }
                continue;
            }
            // A challenge that nothing can answer ends this way only, since another route may not
            // ask.
            if (prompt_ == nullptr) {
                return AttemptEnd::TryNext;
            }
            // The post-increment lets the prompt be asked three times; the fourth challenge fails.
            if (prompts++ == kMaxDownloaderPrompts) {
                return AttemptEnd::Failed;
            }
            auto answer = prompt_->AskForCredentials({url, outcome.realm, outcome.status == 407});
            // A dismissed prompt ends the whole download, not just this way.
            if (!answer) {
                canceled_ = true;
                return AttemptEnd::Failed;
            }
            // Kept on the object, so later downloads send it too when no user name is set.
            prompted_ = std::move(*answer);
            continue;
        }
        // With the default 1000 ms the waits are 1, 2 and 4 seconds; a fourth passing failure
        // falls through to the failure below.
        if (IsPassingFailure(outcome) && retries < kDownloadRetries) {
            std::this_thread::sleep_for(retry_wait_ * (1 << retries));
            ++retries;
            continue;
        }
        // An empty body counts as a failure although the server answered with success.
        if (!outcome.Succeeded() || sink.size() == 0) {
            message_ = url + ": " +
                       (outcome.Succeeded() ? std::string("the answer is empty")
                                            : DescribeTransferFailure(outcome));
            return AttemptEnd::Failed;
        }
        // The sink's commit decides the result once the body counts as complete.
        return Succeeded(sink.Commit()) ? AttemptEnd::Succeeded : AttemptEnd::Failed;
    }
}

bool CHttpDownloader::DownloadToTempFile(const std::string& url,
                                         std::filesystem::path& local_path) {
    const std::filesystem::path temp = CreateTemporaryFile(kDefaultTempPrefix, UrlExtension(url));
    if (temp.empty()) {
        return false;
    }
    if (!DownloadToFile(url, temp)) {
        // The failed download is what the caller hears of; a leftover is a private
        // temporary file that nothing reads.
        IgnoreResult(DeleteFileForce(temp));
        return false;
    }
    // Set only on success; after a failure the caller's path is left unchanged.
    local_path = temp;
    return true;
}

}  // namespace curatrix
