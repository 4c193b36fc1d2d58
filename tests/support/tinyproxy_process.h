#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/test_support.h"

namespace curatrix::test {

struct TinyproxyOptions {
    // When set, every request goes on to this port on 127.0.0.1 as to an upstream proxy,
    // whatever host it names; the test server there sees the absolute URL.
    int upstream_port = 0;
    // When set, the proxy asks for these credentials (407).
    std::string user_name;
    std::string password;
};

// A tinyproxy on 127.0.0.1 with its own configuration, log and pid file in a temporary
// folder, stopped with the object. running() is false (with a reason) when it cannot start.
class TinyproxyProcess {
  public:
    explicit TinyproxyProcess(const TinyproxyOptions& options);
    ~TinyproxyProcess();
    TinyproxyProcess(const TinyproxyProcess&) = delete;
    TinyproxyProcess& operator=(const TinyproxyProcess&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    bool TryStart(const std::string& program, const TinyproxyOptions& options);
    void Stop();

    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

}  // namespace curatrix::test
