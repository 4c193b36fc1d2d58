#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace curatrix::test {

// A private certificate authority and a server certificate signed by it, made with the
// openssl program in a temporary folder, as a school that runs its own authority has them.
// ok() is false (with the reason in error()) when openssl fails.
class TestCertificates {
  public:
    // `names`: the subjectAltName of the server certificate ("IP:127.0.0.1,DNS:localhost").
    explicit TestCertificates(const std::string& names = "IP:127.0.0.1,DNS:localhost");

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The authority's certificate (PEM), what a client must trust.
    std::filesystem::path authority() const { return dir_ / "authority.pem"; }
    // A folder that holds the authority under its subject hash, as SSL_CERT_DIR expects.
    std::filesystem::path authorityFolder() const { return dir_ / "hashed"; }
    std::filesystem::path certificate() const { return dir_ / "server.pem"; }
    std::filesystem::path key() const { return dir_ / "server.key"; }

  private:
    bool Openssl(const std::vector<std::string>& args);

    TempDir dir_;
    std::string error_;
};

// An HTTP server on 127.0.0.1 in the test process, on a port the system picked. Add routes
// through server() before Start; the listening socket exists from construction, so clients
// may connect as soon as Start returns.
class HttpTestServer {
  public:
    HttpTestServer();
    // The same over TLS with the certificate and key given.
    explicit HttpTestServer(const TestCertificates& certificates);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    httplib::Server& server() { return *server_; }
    void Start();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (https for a TLS server) followed by the path.
    std::string Url(const std::string& path) const;

    // For handlers that hold a response open (a stalled body): blocks until Release is
    // called or the server is stopped.
    void WaitForRelease();
    void Release();
    // For tests that act once a handler holds its response: the handler calls MarkHeld
    // before it blocks, and WaitUntilHeld returns true once it has. The guard only keeps a
    // broken test from hanging: false when no handler got there in that time.
    void MarkHeld();
    bool WaitUntilHeld(std::chrono::seconds guard = std::chrono::seconds(60));

  private:
    void Bind();

    std::unique_ptr<httplib::Server> server_;
    std::string scheme_ = "http";
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> listen_ended_{false};
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::condition_variable held_cv_;
    bool held_ = false;
};

// A TCP port on 127.0.0.1 that refuses connections for as long as the object lives: the
// socket is bound, so nobody else gets the port, but never listens.
class ClosedPort {
  public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const;

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Clears the proxy environment variables that libcurl honours, so that loopback requests
// of a test never go through a proxy of the machine.
class NoProxyEnvironment {
  public:
    NoProxyEnvironment() = default;

  private:
    ScopedEnv http_{"http_proxy", std::nullopt};
    ScopedEnv https_{"https_proxy", std::nullopt};
    ScopedEnv https_upper_{"HTTPS_PROXY", std::nullopt};
    ScopedEnv all_{"all_proxy", std::nullopt};
    ScopedEnv all_upper_{"ALL_PROXY", std::nullopt};
    ScopedEnv no_{"no_proxy", std::nullopt};
    ScopedEnv no_upper_{"NO_PROXY", std::nullopt};
};

// Names the trusted certificate authorities as the curl tool reads them, for the life of the
// object: each variable is set to its value or unset (nullopt), whatever the machine sets.
class AuthorityEnvironment {
  public:
    explicit AuthorityEnvironment(const std::optional<std::string>& cert_file,
                                  const std::optional<std::string>& cert_dir = std::nullopt,
                                  const std::optional<std::string>& curl_bundle = std::nullopt)
        : file_("SSL_CERT_FILE", cert_file),
          dir_("SSL_CERT_DIR", cert_dir),
          bundle_("CURL_CA_BUNDLE", curl_bundle) {}

  private:
    ScopedEnv file_;
    ScopedEnv dir_;
    ScopedEnv bundle_;
};

// Deterministic bytes for bodies, so that a shifted or repeated piece is noticed.
std::string PatternBytes(std::size_t size);

}  // namespace curatrix::test
