#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_test_server.h"

namespace curatrix::test {

// A loopback HTTP server for the self-update: serves the files it is given by path (404
// for any other) and remembers every path asked for, in order.
class UpdateServer {
  public:
    UpdateServer() {
        server_.server().Get(".*",
                             [this](const httplib::Request& request, httplib::Response& response) {
                                 std::lock_guard lock(mutex_);
                                 requested_.push_back(request.path);
                                 const auto file = files_.find(request.path);
                                 if (file == files_.end()) {
                                     response.status = 404;
                                     response.set_content("not found", "text/plain");
                                     return;
                                 }
                                 response.set_content(file->second, "application/octet-stream");
                             });
        server_.Start();
    }

    void Serve(const std::string& path, const std::string& body) {
        std::lock_guard lock(mutex_);
        files_[path] = body;
    }
    std::vector<std::string> requested() {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path) const { return server_.Url(path); }

  private:
    NoProxyEnvironment no_proxy_;
    HttpTestServer server_;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> requested_;
};

}  // namespace curatrix::test
