/*
 * Runs openssl to make a private authority and a server certificate, serves an httplib server on
 * loopback from a background thread, holds a bound port that never listens, and makes a repeatable
 * byte pattern. A TLS server reads its certificate and key from the paths TestCertificates gives.
 * The server binds at construction and serves only after Start. Handlers and the test thread meet
 * through one mutex guarding two flags, each with its own condition variable, and neither flag is
 * ever reset. The destructor releases, stops and joins, in that order.
 */
#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace curatrix::test {

// Three openssl steps run in a fresh temporary folder: a self-signed authority, then a key and
// request for the server, then that request signed by the authority. Every key is an unencrypted
// P-256 EC key.
TestCertificates::TestCertificates(const std::string& names) {
    const std::string days = "2";
    const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> authority = {"req", "-x509"};
    authority.insert(authority.end(), ec_key.begin(), ec_key.end());
    authority.insert(authority.end(), {"-keyout", (dir_ / "authority.key").string(), "-out",
                                       this->authority().string(), "-days", days, "-subj",
                                       "/CN=Curatrix Test School Authority"});
    std::vector<std::string> request = {"req"};
    request.insert(request.end(), ec_key.begin(), ec_key.end());
    request.insert(request.end(),
                   {"-keyout", key().string(), "-out", (dir_ / "server.csr").string(), "-subj",
                    "/CN=curatrix test server"});
    WriteFile(dir_ / "server.ext", "subjectAltName=" + names + "\n");
    const std::vector<std::string> sign = {"x509",
                                           "-req",
                                           "-in",
                                           (dir_ / "server.csr").string(),
                                           "-CA",
                                           this->authority().string(),
                                           "-CAkey",
                                           (dir_ / "authority.key").string(),
                                           "-CAcreateserial",
                                           "-out",
                                           certificate().string(),
                                           "-days",
                                           days,
                                           "-extfile",
                                           (dir_ / "server.ext").string()};
    // The || chain stops at the first failing step, so no later step runs on missing inputs and
    // the hashed folder is not created.
    if (!Openssl(authority) || !Openssl(request) || !Openssl(sign)) {
        return;
    }
    std::filesystem::create_directories(authorityFolder());
    std::filesystem::copy_file(this->authority(), authorityFolder() / "authority.pem");
    // rehash names the folder's entries after each certificate's subject hash, which is how a
    // folder given as SSL_CERT_DIR is searched.
    Openssl({"rehash", authorityFolder().string()});
}

bool TestCertificates::Openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult result = RunProgram(argv);
    // Only the first failure is kept, so error() names the step that broke the chain.
    if (result.exit_code != 0 && error_.empty()) {
        error_ = "openssl " + args.front() + " failed: " + result.err;
    }
    return result.exit_code == 0;
}

HttpTestServer::HttpTestServer() : server_(std::make_unique<httplib::Server>()) {
    Bind();
}

HttpTestServer::HttpTestServer(const TestCertificates& certificates)
    : server_(std::make_unique<httplib::SSLServer>(certificates.certificate().c_str(),
                                                   certificates.key().c_str())),
      scheme_("https") {
    // An SSLServer that could not load the certificate or key is invalid. error() is empty unless
    // an openssl step failed.
    if (!server_->is_valid()) {
        throw std::runtime_error("the test HTTPS server refuses its certificate: " +
                                 certificates.error());
    }
    Bind();
}

void HttpTestServer::Bind() {
    // Binds to the loopback address only; the system picks the port.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("cannot bind the test HTTP server");
    }
}

HttpTestServer::~HttpTestServer() {
    // WaitForRelease wakes only on Release, so handlers are freed first, before stop and the join
    // below.
    Release();
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void HttpTestServer::Start() {
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        // Set however the loop ends, including a failure to start, so the wait below cannot spin
        // forever.
        listen_ended_ = true;
    });
    // stop() does nothing to a server that has not begun its accept loop yet, so a quick test
    // could otherwise end before the loop starts and then wait for it forever. The library
    // offers no notification, only this flag.
    while (!server_->is_running() && !listen_ended_) {
        std::this_thread::yield();
    }
}

std::string HttpTestServer::Url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::WaitForRelease() {
    std::unique_lock lock(mutex_);
    // The predicate counts a Release made before the wait. Because released_ stays set, every
    // later wait returns at once.
    released_cv_.wait(lock, [this] { return released_; });
}

void HttpTestServer::Release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
}

void HttpTestServer::MarkHeld() {
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    held_cv_.notify_all();
}

bool HttpTestServer::WaitUntilHeld(std::chrono::seconds guard) {
    std::unique_lock lock(mutex_);
    // Returns true as soon as held_ is set, and false only if the guard runs out first.
    return held_cv_.wait_for(lock, guard, [this] { return held_; });
}

ClosedPort::ClosedPort() {
    // Port 0 in the zeroed address lets the system pick a free loopback port, which getsockname
    // reads back. The socket never listens, so connections are refused while it stays bound.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot reserve a closed port");
    }
    port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string ClosedPort::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    // An xorshift generator (shifts 13, 17, 5) from a fixed nonzero seed, keeping the low byte of
    // each state. A shorter result is always a prefix of a longer one.
    std::uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    return bytes;
}

}  // namespace curatrix::test
