#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/credential_prompt.h"
#include "engine/curl_easy.h"
#include "engine/http_download.h"
#include "engine/http_transfer.h"

namespace curatrix {

inline constexpr const char* kHttpInitFailed = "Failed to initialize the HTTP library";
inline constexpr const char* kHttpSessionFailed = "Failed to establish an HTTP session";
inline constexpr const char* kHttpRequestFailed = "Failed to open an HTTP request";

// How often a request is sent with credentials that the server keeps refusing, and how often
// one request asks the prompt, before the download gives up.
inline constexpr int kMaxCredentialSends = 3;
inline constexpr int kMaxDownloaderPrompts = 3;

// A downloader for single files (the self-update's version file and installer) that tries
// three ways to reach the server: a direct connection, the explicit proxy when one is set,
// then the proxy of the standard environment variables. The next way is tried only when a
// request could not be sent at all; any answer of the server ends the download, except that
// a body that broke off or stalled, and a 5xx answer, is asked for again from the start up to
// kDownloadRetries times with growing waits (as DownloadUrlToFile does).
class CHttpDownloader {
  public:
    CHttpDownloader() = default;
    CHttpDownloader(const CHttpDownloader&) = delete;
    CHttpDownloader& operator=(const CHttpDownloader&) = delete;

    // The proxy for http and https of the second attempt; an empty host means none.
    void SetProxy(std::string host, std::uint16_t port);
    // Sent when the server or proxy asks for credentials.
    void SetCredentials(std::string user_name, std::string password);
    // Makes the downloader interactive: without a user name, a 401 or 407 asks the prompt.
    // Null makes it non-interactive.
    void SetCredentialPrompt(std::shared_ptr<ICredentialPrompt> prompt);
    void SetStallLimit(std::chrono::seconds limit) { stall_limit_ = limit; }

    // True when the whole body, at least one byte, is in the local file. Nothing is left at
    // the path when the download fails. An https address is only followed to https ones,
    // so what it delivers always came with a checked certificate.
    [[nodiscard]] bool DownloadToFile(const std::string& url,
                                      const std::filesystem::path& local_path);

    // Downloads into a new private file in the temporary folder named "IKFTemp", a unique
    // part and the extension of the fetched name; gives its path. The file is removed when
    // the download fails.
    [[nodiscard]] bool DownloadToTempFile(const std::string& url,
                                          std::filesystem::path& local_path);

    // The person dismissed the credential prompt during the last download.
    [[nodiscard]] bool canceled() const { return canceled_; }
    // Why the last download failed, for the owner to show; empty when no text applies.
    const std::string& message() const { return message_; }

  private:
    enum class AttemptEnd { Succeeded, Failed, TryNext };

    [[nodiscard]] AttemptEnd RunAttempt(const std::string& url, ProxyChoice proxy,
                                        const std::filesystem::path& local_path);

    std::string proxy_host_;
    std::uint16_t proxy_port_ = 0;
    std::string user_name_;
    std::string password_;
    std::shared_ptr<ICredentialPrompt> prompt_;
    std::optional<Credentials> prompted_;
    std::chrono::seconds stall_limit_ = kDownloadStallLimit;
    std::chrono::milliseconds retry_wait_ = DefaultDownloadRetryWait();
    bool https_only_ = false;  // the address is https: no redirect may leave it
    CurlEasyPtr handle_;
    bool canceled_ = false;
    std::string message_;
};

}  // namespace curatrix
