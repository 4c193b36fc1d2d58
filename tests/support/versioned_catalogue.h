#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_test_server.h"
#include "tests/support/test_support.h"

namespace curatrix::test {

// Serves the catalogue of a source folder at "<prefix>/gallery_categories.xml" with the
// version headers a test sets, and answers a request that names the current version with
// 304, as a web server with validators does; every other address goes on to the server's
// routes and mount points. Install before the server starts.
class VersionedCatalogue {
  public:
    struct Request {
        std::string if_none_match;
        std::string if_modified_since;
        int status = 0;
        std::size_t body_bytes = 0;
    };

    VersionedCatalogue(std::filesystem::path folder, std::string prefix)
        : folder_(std::move(folder)), path_(std::move(prefix) + "/gallery_categories.xml") {}

    void Install(HttpTestServer& server) {
        server.server().set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                if (req.path != path_) {
                    return httplib::Server::HandlerResponse::Unhandled;
                }
                Answer(req, res);
                return httplib::Server::HandlerResponse::Handled;
            });
    }

    // The version headers of the next answers; empty ones are not sent.
    void SetVersion(std::string etag, std::string last_modified) {
        std::lock_guard lock(mutex_);
        etag_ = std::move(etag);
        last_modified_ = std::move(last_modified);
    }

    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void ClearRequests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

  private:
    void Answer(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        Request seen{req.get_header_value("If-None-Match"),
                     req.get_header_value("If-Modified-Since")};
        if (!etag_.empty()) {
            res.set_header("ETag", etag_);
        }
        if (!last_modified_.empty()) {
            res.set_header("Last-Modified", last_modified_);
        }
        // If-None-Match wins over If-Modified-Since, as HTTP has it; a weak ETag matches too.
        const bool current =
            req.has_header("If-None-Match")
                ? !etag_.empty() && seen.if_none_match == etag_
                : !last_modified_.empty() && seen.if_modified_since == last_modified_;
        if (current) {
            res.status = 304;
        } else {
            res.status = 200;
            const std::string body = ReadFile(folder_ / "gallery_categories.xml");
            seen.body_bytes = body.size();
            res.set_content(body, "application/xml");
        }
        seen.status = res.status;
        requests_.push_back(std::move(seen));
    }

    std::filesystem::path folder_;
    std::string path_;
    std::mutex mutex_;
    std::string etag_;
    std::string last_modified_;
    std::vector<Request> requests_;
};

}  // namespace curatrix::test
