/*
 * Tests DownloadUrlToFile end to end against a local httplib server, using tinyproxy and test
 * certificates where a proxy or TLS is needed. The fixture registers one route for each server
 * behaviour, such as sized, chunked and close-delimited bodies, conditional answers, redirects,
 * cut or stalled bodies, a Basic challenge, and routes that record what arrives. Those records
 * live in fields guarded by one mutex. Each download runs on a thread of its own, and the test
 * then checks the result code, the file written, the progress calls, the prompts asked and what
 * the server saw. Engine-wide credentials and the prompt are reset on both construction and
 * destruction, so no test inherits another's login.
 */
#include "engine/http_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/web_address.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_support.h"
#include "tests/support/tinyproxy_process.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::HttpTestServer;
using test::PatternBytes;
using test::TempDir;

// The Basic login that the private route and the authenticating proxy accept; the password holds a
// colon, which the engine must carry through as part of the password.
constexpr const char* kUser = "teacher";
constexpr const char* kPassword = "s3cret:pass";
// Validators that /versioned.bin always sends; the tag keeps its quotes because ETag values are
// quoted strings, and a request naming exactly this tag gets 304.
constexpr const char* kVersionTag = "\"v1\"";
constexpr const char* kVersionDate = "Tue, 01 Dec 2026 10:00:00 GMT";

// Answers from a script; the last answer repeats.
class ScriptedPrompt : public ICredentialPrompt {
  public:
    explicit ScriptedPrompt(std::vector<std::optional<Credentials>> answers)
        : answers_(std::move(answers)) {}

    // Records every request, then answers with answers_[min(n, size) - 1], where n counts the
    // requests so far. With one scripted answer, the third request gets index min(3, 1) - 1 = 0,
    // so a wrong answer repeats until the engine stops asking.
    std::optional<Credentials> AskForCredentials(const CredentialRequest& request) override {
        asked.push_back(request);
        return answers_[std::min(asked.size(), answers_.size()) - 1];
    }

    // Every request the engine made, in order; tests read its size and each request's url, realm
    // and proxy fields.
    std::vector<CredentialRequest> asked;

  private:
    std::vector<std::optional<Credentials>> answers_;
};

// One recorded OnDownloadProgress call, kept in full so a test can check the order and values of
// every call.
struct ProgressCall {
    std::uint32_t done;
    std::uint32_t total;
    std::int32_t code;
    std::string text;
};

class RecordingProgress : public IDownloadProgress {
  public:
    // Stores each call and returns answer_when_stopping once done reaches stop_after; with
    // stop_after 1, the first call that reports any data returns the stop answer.
    HResult OnDownloadProgress(std::uint32_t done, std::uint32_t total, std::int32_t code,
                               const std::string& text) override {
        calls.push_back({done, total, code, text});
        return done >= stop_after ? answer_when_stopping : S_OK;
    }
    // Reports the cancel flag, which a test sets from its own thread while the download runs on
    // another.
    bool CancelRequested() const override { return cancel; }

    std::vector<ProgressCall> calls;
    // With this default, a body smaller than UINT32_MAX bytes never reaches the limit, so every
    // call answers S_OK.
    std::uint32_t stop_after = UINT32_MAX;
    HResult answer_when_stopping = S_OK;
    std::atomic<bool> cancel{false};  // set from another thread
};

// Compares the request's header with the Basic value httplib builds for kUser and kPassword;
// is_proxy selects the proxy form, and .second takes the value out of the name/value pair.
bool IsAuthorised(const httplib::Request& request, const std::string& header_name,
                  bool is_proxy = false) {
    return request.get_header_value(header_name) ==
           httplib::make_basic_authentication_header(kUser, kPassword, is_proxy).second;
}

class DownloadUrlToFileTest : public ::testing::Test {
  protected:
    // 300 KiB of PatternBytes, which is 307200 bytes, large enough that the chunked route sends
    // several pieces.
    DownloadUrlToFileTest() : body_(PatternBytes(300 * 1024)) {
        // With stored credentials cleared and no prompt installed, any challenge fails unless a
        // test installs a prompt itself.
        ClearEngineCredentials();
        InstallCredentialPrompt(nullptr, true);
        auto& s = server_.server();
        s.Get("/sized.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "application/octet-stream");
        });
        s.Get("/chunked.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                    // Sends at most 64 KiB per call from the given offset. 307200 bytes go out as
                    // four pieces of 65536 and one of 45056, and sink.done() after the last piece
                    // ends the chunked body.
                    const std::size_t piece =
                        std::min<std::size_t>(64 * 1024, body_.size() - offset);
                    sink.write(body_.data() + offset, piece);
                    if (offset + piece == body_.size()) {
                        sink.done();
                    }
                    return true;
                });
        });
        s.Get("/until-close.bin", [this](const httplib::Request&, httplib::Response& res) {
            // Connection: close with a provider that has no length makes the closing of the
            // connection the end of the body, so the client sees neither Content-Length nor
            // chunks.
            res.set_header("Connection", "close");
            res.set_content_provider(
                "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                    sink.write(body_.data(), body_.size());
                    return false;  // closes the connection, which ends a body without length
                });
        });
        s.Get("/empty.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "application/octet-stream");
        });
        s.Get("/missing.bin", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such package", "text/plain");
        });
        // A 500 with no body at all.
        s.Get("/failing.bin",
              [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        // One version of a file, which answers a request that names it with 304.
        s.Get("/versioned.bin", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // Records the two condition headers of every request, each empty where absent,
                // joined by '|' so a test can tell exactly which it sent.
                std::lock_guard lock(mutex_);
                conditions_.push_back(req.get_header_value("If-None-Match") + "|" +
                                      req.get_header_value("If-Modified-Since"));
            }
            res.set_header("ETag", kVersionTag);
            res.set_header("Last-Modified", kVersionDate);
            // If-None-Match takes precedence: the date is weighed only when no tag was sent, so a
            // stale tag with the current date still gets the full body.
            if (req.get_header_value("If-None-Match") == kVersionTag ||
                (!req.has_header("If-None-Match") &&
                 req.get_header_value("If-Modified-Since") == kVersionDate)) {
                res.status = 304;
                return;
            }
            res.set_content(body_, "application/octet-stream");
        });
        // Answers 304 even to a request that named no version.
        s.Get("/always-304.bin",
              [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
        s.Get("/moved.bin", [](const httplib::Request&, httplib::Response& res) {
            // A relative redirect, resolved against this same server.
            res.set_redirect("/sized.bin", 302);
        });
        s.Get("/moved-to-missing.bin", [](const httplib::Request&, httplib::Response& res) {
            // A redirect whose target answers 404, so following it must still end in failure.
            res.set_redirect("/missing.bin", 301);
        });
        s.Get("/truncated.bin", [this](const httplib::Request&, httplib::Response& res) {
            // Content-Length announces 307200 bytes, but only 153600 arrive before the provider
            // gives up.
            res.set_content_provider(
                body_.size(), "application/octet-stream",
                [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                    sink.write(body_.data(), body_.size() / 2);
                    return false;  // the connection closes before the announced length
                });
        });
        s.Get("/broken-chunks.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](std::size_t, httplib::DataSink& sink) {
                                                 // Writes 1000 bytes as one chunk, then stops without
                                                 // the terminating zero-length chunk.
                                                 sink.write(body_.data(), 1000);
                                                 return false;  // no last chunk
                                             });
        });
        s.Get("/stalled.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                100, "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The first call sends one of the 100 announced bytes. The next call marks the
                    // server held and blocks until a test releases it, so the client waits with 99
                    // bytes outstanding.
                    if (offset == 0) {
                        sink.write("x", 1);
                        return true;
                    }
                    server_.MarkHeld();
                    server_.WaitForRelease();
                    return false;
                });
        });
        // A few bytes every 100 ms: steady, but far below the speed floor.
        s.Get("/dripping.bin", [](const httplib::Request&, httplib::Response& res) {
            // Announces 1000 bytes and sends 10 of them every 100 ms, about 100 bytes a second, so
            // the whole body would take some ten seconds even though data keeps arriving.
            res.set_content_provider(
                1000, "application/octet-stream",
                [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return sink.write("0123456789", std::min<std::size_t>(length, 10));
                });
        });
        s.Get("/private.bin", [this](const httplib::Request& req, httplib::Response& res) {
            // Counts only requests carrying the right Authorization; all others get 401 with realm
            // Gallery, which the prompt's request must then report.
            std::lock_guard lock(mutex_);
            if (IsAuthorised(req, "Authorization")) {
                ++authorised_requests_;
                res.set_content(body_, "application/octet-stream");
            } else {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"Gallery\"");
                res.set_content("log in first", "text/plain");
            }
        });
        // Records both the raw target, still percent-encoded, and the path httplib decoded, so the
        // encoding test can compare them.
        s.Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            targets_.push_back(req.target);
            paths_.push_back(req.path);
            res.set_content("named", "text/plain");
        });
        s.Get(R"(/redirect-to/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.matches[1].str() + "://127.0.0.1/package.zip", 302);
        });
        s.Get("/counted.bin", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++counted_requests_;
            res.set_content(body_, "application/octet-stream");
        });
        s.Get("/peer", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // Records the client's source port; three downloads that show a single port were all
            // served over one connection.
            peer_ports_.insert(req.remote_port);
            res.set_content("peer", "text/plain");
        });
        // The optional scheme-and-host prefix lets this route also match an absolute-form target
        // forwarded by a proxy; the recorded Via header shows which proxy carried the request.
        s.Get(R"((http://[^/]+)?/via-proxy\.bin)",
              [this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mutex_);
                  via_.push_back(req.get_header_value("Via"));
                  res.set_content(body_, "application/octet-stream");
              });
        // Starts only after every route is registered.
        server_.Start();
    }

    ~DownloadUrlToFileTest() override {
        // Undoes whatever a test installed, so the next fixture starts with no credentials and no
        // prompt.
        ClearEngineCredentials();
        InstallCredentialPrompt(nullptr, true);
    }

    // Downloads on a thread of their own, as the engine's worker does: its connections close
    // when the thread ends, so the server never waits for an idle client at shutdown.
    template <typename Work>
    static auto OnWorkerThread(Work work) {
        // The result must be default constructible; the worker fills it, and it is read only after
        // join.
        decltype(work()) result{};
        std::thread worker([&] { result = work(); });
        worker.join();
        return result;
    }

    static HResult Download(const std::string& url, const fs::path& path,
                            IDownloadProgress* progress = nullptr,
                            const DownloadOptions& options = {}) {
        // Runs each download on a fresh thread, so its connections end together with that thread.
        return OnWorkerThread([&] { return DownloadUrlToFile(url, path, progress, options); });
    }

    // The folder holds nothing but the listed names (no partial files are left behind).
    void ExpectFolderHoldsOnly(const std::set<std::string>& names) {
        std::set<std::string> found;
        // Lists only the top level of the temporary folder, so a partial file left beside the
        // target shows up as an extra name.
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            found.insert(entry.path().filename().string());
        }
        EXPECT_EQ(found, names);
    }

    const std::string body_;
    test::NoProxyEnvironment no_proxy_;
    TempDir dir_;
    std::mutex mutex_;
    // Route handlers write these counters and records on server threads under mutex_, and tests
    // read them after the download has returned.
    int authorised_requests_ = 0;
    int counted_requests_ = 0;
    std::vector<std::string> targets_;
    std::vector<std::string> paths_;
    std::set<int> peer_ports_;
    std::vector<std::string> via_;
    std::vector<std::string> conditions_;  // If-None-Match|If-Modified-Since of each request
    HttpTestServer server_;  // last: stopped first, while the state above still exists
};

TEST_F(DownloadUrlToFileTest, DownloadsBodiesWithAndWithoutContentLength) {
    struct Case {
        const char* path;
        bool length_known;
    } cases[] = {{"/sized.bin", true}, {"/chunked.bin", false}, {"/until-close.bin", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The same target is reused each round, so every case overwrites the file of the case
        // before it.
        const fs::path target = dir_ / "package.zip";
        RecordingProgress progress;
        ASSERT_EQ(Download(server_.Url(c.path), target, &progress), S_OK);
        EXPECT_EQ(test::ReadFile(target), body_);
        ASSERT_FALSE(progress.calls.empty());
        std::uint32_t previous = 0;
        for (const auto& call : progress.calls) {
            // done must rise strictly from call to call and end at the full body size.
            EXPECT_GT(call.done, previous);
            previous = call.done;
            EXPECT_EQ(call.total, c.length_known ? body_.size() : 0u);
            // Every call reports code 5 with the same text.
            EXPECT_EQ(call.code, 5);
            EXPECT_EQ(call.text, "Downloading data...");
        }
        EXPECT_EQ(progress.calls.back().done, body_.size());
        // Only the target remains, so no partial file stays beside it.
        ExpectFolderHoldsOnly({"package.zip"});
    }
}

// A conditional request whose version is current ends with kNotModified and leaves the
// caller's file as it was; one whose version is stale, or that names none, brings the whole
// body and the answer's validators; a 304 that nobody asked for is a failure.
TEST_F(DownloadUrlToFileTest, AConditionalRequestAnsweredNotModifiedWritesNoFile) {
    struct Case {
        const char* what;
        std::string if_none_match, if_modified_since;
        HResult expected;
    } cases[] = {
        {"no version named", "", "", S_OK},
        {"current ETag", kVersionTag, "", kNotModified},
        {"current date", "", kVersionDate, kNotModified},
        {"stale ETag", "\"v0\"", "", S_OK},
        {"stale ETag with the current date", "\"v0\"", kVersionDate, S_OK},
    };
    const fs::path target = dir_ / "catalogue.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is rewritten each round, so a 304 can be recognised by the old content still
        // being there.
        test::WriteFile(target, "copy");
        conditions_.clear();
        DownloadAnswer answer;
        // Preset to the opposite of the expected outcome (true when S_OK is expected, false when
        // kNotModified is), so the check below proves the download set the field itself.
        answer.not_modified = c.expected == S_OK;  // must be overwritten
        DownloadOptions options;
        options.if_none_match = c.if_none_match;
        options.if_modified_since = c.if_modified_since;
        options.answer = &answer;
        EXPECT_EQ(Download(server_.Url("/versioned.bin"), target, nullptr, options), c.expected);
        // Exactly one request went out, carrying the condition headers as given; '|' alone means
        // neither header was sent.
        ASSERT_EQ(conditions_.size(), 1u);
        EXPECT_EQ(conditions_[0], c.if_none_match + "|" + c.if_modified_since);
        EXPECT_EQ(answer.not_modified, c.expected == kNotModified);
        EXPECT_EQ(test::ReadFile(target), c.expected == kNotModified ? "copy" : body_);
        if (c.expected == S_OK) {
            EXPECT_EQ(answer.etag, kVersionTag);
            EXPECT_EQ(answer.last_modified, kVersionDate);
        }
        ExpectFolderHoldsOnly({"catalogue.xml"});
    }
    std::string failure;
    DownloadOptions unasked;
    unasked.failure = &failure;
    // /always-304.bin answers 304 although no version was named; that counts as a failure with a
    // reason, and new.zip never appears.
    EXPECT_EQ(Download(server_.Url("/always-304.bin"), dir_ / "new.zip", nullptr, unasked), E_FAIL);
    EXPECT_EQ(failure, "HTTP 304 Not Modified");
    ExpectFolderHoldsOnly({"catalogue.xml"});
}

TEST_F(DownloadUrlToFileTest, FollowsRedirectsAndWritesEmptyBodies) {
    const fs::path moved = dir_ / "moved.zip";
    // The relative 302 is followed to /sized.bin, and the file holds that route's body.
    EXPECT_EQ(Download(server_.Url("/moved.bin"), moved, nullptr), S_OK);
    EXPECT_EQ(test::ReadFile(moved), body_);

    const fs::path empty = dir_ / "empty.zip";
    // An empty 200 still creates a zero-byte file rather than no file.
    EXPECT_EQ(Download(server_.Url("/empty.bin"), empty, nullptr), S_OK);
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);
}

TEST_F(DownloadUrlToFileTest, FailuresLeaveNoFileAndKeepAnOldOne) {
    // An address where nothing listens, used for the refused connection.
    test::ClosedPort closed;
    const char* paths[] = {"/missing.bin", "/failing.bin", "/moved-to-missing.bin",
                           "/truncated.bin", "/broken-chunks.bin"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        // A 404, a 500, a redirect to a 404, a cut body and a body without its last chunk all
        // fail, and none leaves a file behind.
        EXPECT_EQ(Download(server_.Url(path), dir_ / "new.zip", nullptr), E_FAIL);
        ExpectFolderHoldsOnly({});
    }
    EXPECT_EQ(Download(closed.Url("/sized.bin"), dir_ / "new.zip", nullptr), E_FAIL);
    // The target's folder does not exist, so the received bytes have nowhere to go.
    EXPECT_EQ(Download(server_.Url("/sized.bin"), dir_ / "no-folder" / "new.zip", nullptr), E_FAIL);
    ExpectFolderHoldsOnly({});

    // A failed download over an existing file leaves the old content in place.
    test::WriteFile(dir_ / "old.zip", "previous version");
    // The cut body replaces nothing: the old content survives, and the old file is the only one in
    // the folder.
    EXPECT_EQ(Download(server_.Url("/truncated.bin"), dir_ / "old.zip", nullptr), E_FAIL);
    EXPECT_EQ(test::ReadFile(dir_ / "old.zip"), "previous version");
    ExpectFolderHoldsOnly({"old.zip"});
}

// The thread's handle outlives a refused redirect: the downloads after it still reach the
// server.
TEST_F(DownloadUrlToFileTest, RedirectToAnotherSchemeFailsAndLaterDownloadsStillWork) {
    // For each scheme, a good download, a refused redirect and two more good ones run on one
    // worker thread; counted_requests_ reaching 3 shows the later downloads still reached the
    // server, and b.zip never exists.
    for (const char* scheme : {"ftp", "file", "gopher"}) {
        SCOPED_TRACE(scheme);
        const std::string redirected = server_.Url(std::string("/redirect-to/") + scheme);
        const auto results = OnWorkerThread([&] {
            std::vector<HResult> hr;
            hr.push_back(DownloadUrlToFile(server_.Url("/counted.bin"), dir_ / "a.zip", nullptr));
            hr.push_back(DownloadUrlToFile(redirected, dir_ / "b.zip", nullptr));
            hr.push_back(DownloadUrlToFile(server_.Url("/counted.bin"), dir_ / "c.zip", nullptr));
            hr.push_back(DownloadUrlToFile(server_.Url("/counted.bin"), dir_ / "d.zip", nullptr));
            return hr;
        });
        EXPECT_EQ(results, (std::vector<HResult>{S_OK, E_FAIL, S_OK, S_OK}));
        EXPECT_EQ(counted_requests_, 3);
        // Reset so that each scheme's round counts only its own requests.
        counted_requests_ = 0;
        EXPECT_TRUE(test::ReadFile(dir_ / "d.zip") == body_);
        ExpectFolderHoldsOnly({"a.zip", "c.zip", "d.zip"});
        for (const char* name : {"a.zip", "c.zip", "d.zip"}) {
            // Removed so the next round's folder check starts from an empty folder.
            fs::remove(dir_ / name);
        }
    }
}

TEST_F(DownloadUrlToFileTest, ReplacesAnExistingFileKeepingItsPermissions) {
    const fs::path target = dir_ / "package.zip";
    test::WriteFile(target, "previous version");
    // A distinctive mode that the test can recognise on the replaced file afterwards.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(Download(server_.Url("/sized.bin"), target, nullptr), S_OK);
    EXPECT_EQ(test::ReadFile(target), body_);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits of st_mode.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(DownloadUrlToFileTest, StalledOrTooSlowTransferFailsAfterTheStallLimit) {
    DownloadOptions options;
    // A one-second limit keeps the test short; both a slow steady trickle and total silence must
    // end in E_FAIL.
    options.stall_limit = std::chrono::seconds(1);
    for (const char* path : {"/dripping.bin", "/stalled.bin"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Download(server_.Url(path), dir_ / "slow.zip", nullptr, options), E_FAIL);
        ExpectFolderHoldsOnly({});
    }
    // The stalled handler still blocks in WaitForRelease, and releasing it lets that server thread
    // return.
    server_.Release();
}

TEST_F(DownloadUrlToFileTest, CancelStopsAStalledTransferAtOnce) {
    RecordingProgress progress;
    DownloadOptions options;
    // A stall would end the download with E_FAIL, and only after this long.
    options.stall_limit = std::chrono::seconds(60);
    HResult result = S_OK;
    // A plain thread rather than OnWorkerThread, because the test thread must set cancel while the
    // download is still blocked.
    std::thread worker([&] {
        result = DownloadUrlToFile(server_.Url("/stalled.bin"), dir_ / "stalled.zip", &progress,
                                   options);
    });
    // Waits until the handler holds the connection, so cancel lands during the stall rather than
    // before the request.
    EXPECT_TRUE(server_.WaitUntilHeld());
    progress.cancel = true;
    worker.join();
    // E_ABORT rather than the E_FAIL a stall would give, and long before the 60-second limit.
    EXPECT_EQ(result, E_ABORT);
    server_.Release();
    ExpectFolderHoldsOnly({});
}

TEST_F(DownloadUrlToFileTest, NegativeProgressAnswerStopsWithThatAnswer) {
    RecordingProgress progress;
    // The first progress call already has done >= 1, so it returns E_ABORT; a single recorded call
    // shows nothing more was reported after that answer.
    progress.stop_after = 1;
    progress.answer_when_stopping = E_ABORT;
    EXPECT_EQ(Download(server_.Url("/chunked.bin"), dir_ / "stopped.zip", &progress), E_ABORT);
    EXPECT_EQ(progress.calls.size(), 1u);
    ExpectFolderHoldsOnly({});
}

TEST_F(DownloadUrlToFileTest, AskedCredentialsAreStoredAndSentLater) {
    auto prompt = std::make_shared<ScriptedPrompt>(
        std::vector<std::optional<Credentials>>{Credentials{kUser, kPassword}});
    InstallCredentialPrompt(prompt, true);

    // This download meets the 401, asks the prompt once, retries with the answer and stores it
    // engine-wide.
    ASSERT_EQ(Download(server_.Url("/private.bin"), dir_ / "first.zip", nullptr), S_OK);
    EXPECT_EQ(test::ReadFile(dir_ / "first.zip"), body_);
    ASSERT_EQ(prompt->asked.size(), 1u);
    EXPECT_EQ(prompt->asked[0].url, server_.Url("/private.bin"));
    EXPECT_EQ(prompt->asked[0].realm, "Gallery");
    EXPECT_FALSE(prompt->asked[0].proxy);
    EXPECT_EQ(GetEngineCredentials().user_name, kUser);

    // The second download sends the stored login without asking, giving two authorised requests
    // and still only one prompt.
    ASSERT_EQ(Download(server_.Url("/private.bin"), dir_ / "second.zip", nullptr), S_OK);
    EXPECT_EQ(prompt->asked.size(), 1u);
    EXPECT_EQ(authorised_requests_, 2);
    ExpectFolderHoldsOnly({"first.zip", "second.zip"});
}

TEST_F(DownloadUrlToFileTest, ChallengeWithoutAnAnswerFails) {
    const std::string url = server_.Url("/private.bin");
    const fs::path target = dir_ / "private.zip";

    // No prompt installed (an unattended run).
    EXPECT_EQ(Download(url, target, nullptr), E_FAIL);

    // A prompt that is not allowed is never asked.
    auto dismissing =
        std::make_shared<ScriptedPrompt>(std::vector<std::optional<Credentials>>{std::nullopt});
    // The false argument forbids prompting, so the installed prompt is never asked and the
    // challenge fails.
    InstallCredentialPrompt(dismissing, false);
    EXPECT_EQ(Download(url, target, nullptr), E_FAIL);
    EXPECT_TRUE(dismissing->asked.empty());

    // Dismissed by the person.
    InstallCredentialPrompt(dismissing, true);
    // A nullopt answer stands for a dismissed dialog, which ends in E_ABORT rather than E_FAIL.
    EXPECT_EQ(Download(url, target, nullptr), E_ABORT);
    EXPECT_EQ(dismissing->asked.size(), 1u);

    // Wrong answers again and again: asking stops after a few rounds.
    auto wrong = std::make_shared<ScriptedPrompt>(
        std::vector<std::optional<Credentials>>{Credentials{kUser, "wrong"}});
    InstallCredentialPrompt(wrong, true);
    // The same wrong answer repeats, and the prompt is asked exactly kMaxCredentialPrompts times
    // before the download fails.
    EXPECT_EQ(Download(url, target, nullptr), E_FAIL);
    EXPECT_EQ(wrong->asked.size(), static_cast<std::size_t>(kMaxCredentialPrompts));
    ExpectFolderHoldsOnly({});
}

TEST_F(DownloadUrlToFileTest, EncodedNameReachesTheServer) {
    const std::string name =
        "Maths\\Gr\xC3\xB6\xC3\x9F"
        "e & Ma\xC3\x9F #1.zip";
    // The name mixes a backslash, non-ASCII bytes, spaces, '&' and '#'.
    const std::string url = MakeDownloadUrl(server_.Url("/files"), name);
    ASSERT_EQ(Download(url, dir_ / "named.zip", nullptr), S_OK);
    ASSERT_EQ(targets_.size(), 1u);
    // The backslash became a path separator. Space went out as %20, & as %26, # as %23 and each
    // non-ASCII byte by its hex value, while httplib's decoded path gives the original bytes back.
    EXPECT_EQ(targets_[0], "/files/Maths/Gr%C3%B6%C3%9Fe%20%26%20Ma%C3%9F%20%231.zip");
    EXPECT_EQ(paths_[0],
              "/files/Maths/Gr\xC3\xB6\xC3\x9F"
              "e & Ma\xC3\x9F #1.zip");
}

TEST_F(DownloadUrlToFileTest, ReusesTheConnectionForTheNextDownload) {
    // All three downloads share one worker thread, so the engine can keep its connection open
    // between them.
    const bool all_done = OnWorkerThread([&] {
        bool done = true;
        for (int i = 0; i < 3; ++i) {
            done =
                done && DownloadUrlToFile(server_.Url("/peer"), dir_ / "peer.txt", nullptr) == S_OK;
        }
        return done;
    });
    EXPECT_TRUE(all_done);
    EXPECT_EQ(peer_ports_.size(), 1u);
}

TEST_F(DownloadUrlToFileTest, GoesThroughTheProxyOfTheEnvironment) {
    test::TinyproxyOptions options;
    options.upstream_port = server_.port();
    // tinyproxy is given the test server's port as its upstream.
    test::TinyproxyProcess proxy(options);
    if (!proxy.running()) {
        // Skips rather than fails where tinyproxy cannot run.
        GTEST_SKIP() << "tinyproxy cannot start: " << proxy.error();
    }
    test::ScopedEnv env("http_proxy", proxy.Url());
    // Nothing listens at the address itself: only the proxy can deliver it.
    test::ClosedPort closed;
    ASSERT_EQ(Download(closed.Url("/via-proxy.bin"), dir_ / "proxied.zip", nullptr), S_OK);
    EXPECT_EQ(test::ReadFile(dir_ / "proxied.zip"), body_);
    ASSERT_EQ(via_.size(), 1u);
    // tinyproxy adds a Via header naming itself, which shows the request went through it.
    EXPECT_NE(via_[0].find("tinyproxy"), std::string::npos);
}

TEST_F(DownloadUrlToFileTest, AsksForProxyCredentials) {
    test::TinyproxyOptions options;
    options.upstream_port = server_.port();
    options.user_name = kUser;
    options.password = "proxy-pass";
    // The proxy wants the same user with its own password; one prompt flagged as proxy, plus a
    // delivered file, show the 407 was answered.
    test::TinyproxyProcess proxy(options);
    if (!proxy.running()) {
        GTEST_SKIP() << "tinyproxy cannot start: " << proxy.error();
    }
    test::ScopedEnv env("http_proxy", proxy.Url());
    auto prompt = std::make_shared<ScriptedPrompt>(
        std::vector<std::optional<Credentials>>{Credentials{kUser, "proxy-pass"}});
    InstallCredentialPrompt(prompt, true);
    test::ClosedPort closed;
    ASSERT_EQ(Download(closed.Url("/via-proxy.bin"), dir_ / "proxied.zip", nullptr), S_OK);
    ASSERT_EQ(prompt->asked.size(), 1u);
    EXPECT_TRUE(prompt->asked[0].proxy);
    EXPECT_EQ(test::ReadFile(dir_ / "proxied.zip"), body_);
}

// Each failure reaches the caller in the words of the server or of libcurl, whatever the
// way it failed: no connection, an error status, a cut body, a certificate that is not
// trusted or names another host, a proxy that wants credentials, a redirect off https.
TEST_F(DownloadUrlToFileTest, AFailureSaysWhyInTheWordsOfTheServerOrOfLibcurl) {
    test::TestCertificates authority;
    test::TestCertificates other_host("DNS:school.invalid");
    ASSERT_TRUE(authority.ok()) << authority.error();
    ASSERT_TRUE(other_host.ok()) << other_host.error();
    const std::string plain_target = server_.Url("/sized.bin");
    HttpTestServer secure(authority);
    HttpTestServer misnamed(other_host);
    for (HttpTestServer* tls : {&secure, &misnamed}) {
        tls->server().Get("/sized.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "application/octet-stream");
        });
        // plain_target is captured by reference; it is declared before both servers, so it
        // outlives their handlers.
        tls->server().Get("/to-http.bin", [&](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(plain_target, 302);
        });
        tls->Start();
    }
    test::TinyproxyOptions proxy_options;
    proxy_options.upstream_port = server_.port();
    proxy_options.user_name = kUser;
    proxy_options.password = "proxy-pass";
    test::TinyproxyProcess proxy(proxy_options);
    test::ClosedPort closed;

    struct Case {
        const char* what;
        std::string url;
        std::string cause;    // a part of the reason
        std::string trusted;  // SSL_CERT_FILE
        std::string proxy;    // http_proxy and https_proxy
    } cases[] = {
        {"refused", closed.Url("/sized.bin"), "Connection refused", "", ""},
        {"no such host", "http://nohost.invalid/sized.bin",
         "Could not resolve host: nohost.invalid", "", ""},
        {"missing", server_.Url("/missing.bin"), "HTTP 404 Not Found", "", ""},
        {"server error", server_.Url("/failing.bin"), "HTTP 500 Internal Server Error", "", ""},
        {"cut", server_.Url("/truncated.bin"), "Transferred a partial file", "", ""},
        {"unknown authority", secure.Url("/sized.bin"),
         "SSL certificate problem: unable to get local issuer certificate", "", ""},
        {"another host", misnamed.Url("/sized.bin"),
         "no alternative certificate subject name matches target host name '127.0.0.1'",
         other_host.authority().string(), ""},
        {"redirect off https", secure.Url("/to-http.bin"),
         "the server redirects to " + plain_target, authority.authority().string(), ""},
        {"proxy wants credentials", closed.Url("/via-proxy.bin"),
         "HTTP 407 Proxy Authentication Required", "", proxy.Url()},
        {"proxy refuses the tunnel", secure.Url("/sized.bin"),
         "HTTP 407 Proxy Authentication Required", authority.authority().string(), proxy.Url()},
        {"works", secure.Url("/sized.bin"), "", authority.authority().string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Proxy cases fail outright rather than skip if tinyproxy is missing, and the remaining
        // cases still run.
        if (!c.proxy.empty() && !proxy.running()) {
            ADD_FAILURE() << "tinyproxy cannot start: " << proxy.error();
            continue;
        }
        // An empty field leaves the variable unset rather than set to an empty string.
        const auto unset = [](const std::string& value) {
            return value.empty() ? std::nullopt : std::optional<std::string>(value);
        };
        test::AuthorityEnvironment trusted(unset(c.trusted));
        test::ScopedEnv http_proxy("http_proxy", unset(c.proxy));
        test::ScopedEnv https_proxy("https_proxy", unset(c.proxy));
        // Starts non-empty, so the success case proves the download cleared it.
        std::string failure = "not set";
        DownloadOptions options;
        options.failure = &failure;
        // No prompt is installed here, so a proxy's 407 ends the download with that status.
        const HResult hr = Download(c.url, dir_ / "package.zip", nullptr, options);
        if (c.cause.empty()) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(failure, "");
            // Removed so the next case's folder check sees an empty folder.
            fs::remove(dir_ / "package.zip");
            continue;
        }
        EXPECT_EQ(hr, E_FAIL);
        // Only a part of the message must appear, since the full reason may hold more than the
        // cause.
        EXPECT_NE(failure.find(c.cause), std::string::npos) << failure;
        ExpectFolderHoldsOnly({});
    }

    // A local cause is told as such.
    std::string failure;
    DownloadOptions options;
    options.failure = &failure;
    EXPECT_EQ(
        Download(server_.Url("/sized.bin"), dir_ / "no-folder" / "package.zip", nullptr, options),
        E_FAIL);
    // A missing folder is reported with the system's error text rather than as a transfer failure.
    EXPECT_EQ(failure, "the received bytes cannot be written: No such file or directory");
}

// An https address stays on https: a redirect to plain http is refused before any request
// goes out unprotected, and the address a redirect led to is told to the caller.
TEST_F(DownloadUrlToFileTest, AnHttpsAddressIsNeverFollowedToHttp) {
    test::TestCertificates authority;
    ASSERT_TRUE(authority.ok()) << authority.error();
    test::AuthorityEnvironment trusted(authority.authority().string());
    // /counted.bin on the plain server counts every request that reaches it; staying at 0 shows
    // the redirect was refused before any plain request went out.
    const std::string plain = server_.Url("/counted.bin");
    HttpTestServer secure(authority);
    secure.server().Get("/to-http.bin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain, 302);
    });
    secure.server().Get("/moved.bin", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/sized.bin", 301);
    });
    secure.server().Get("/sized.bin", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(body_, "application/octet-stream");
    });
    secure.Start();

    EXPECT_EQ(Download(secure.Url("/to-http.bin"), dir_ / "package.zip", nullptr), E_FAIL);
    EXPECT_EQ(counted_requests_, 0);
    ExpectFolderHoldsOnly({});

    std::string fetched;
    DownloadOptions options;
    options.fetched_url = &fetched;
    // A 301 within https is followed, and fetched_url receives the final address rather than the
    // one asked for.
    ASSERT_EQ(Download(secure.Url("/moved.bin"), dir_ / "package.zip", nullptr, options), S_OK);
    EXPECT_EQ(test::ReadFile(dir_ / "package.zip"), body_);
    EXPECT_EQ(fetched, secure.Url("/sized.bin"));
}

// A school's own certificate authority is trusted through the variables the curl tool reads.
TEST_F(DownloadUrlToFileTest, TrustsTheAuthorityThatTheEnvironmentNames) {
    test::TestCertificates authority;
    ASSERT_TRUE(authority.ok()) << authority.error();
    HttpTestServer secure(authority);
    secure.server().Get("/sized.bin", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(body_, "application/octet-stream");
    });
    secure.Start();
    const std::string file = authority.authority().string();
    const std::string folder = authority.authorityFolder().string();
    // A bundle path with no file behind it.
    const std::string elsewhere = (dir_ / "no-such-bundle.pem").string();
    struct Case {
        const char* what;
        std::optional<std::string> curl_bundle, cert_file, cert_dir;
        HResult expected;
    } cases[] = {
        {"CURL_CA_BUNDLE", file, std::nullopt, std::nullopt, S_OK},
        {"SSL_CERT_FILE", std::nullopt, file, std::nullopt, S_OK},
        {"SSL_CERT_DIR", std::nullopt, std::nullopt, folder, S_OK},
        {"CURL_CA_BUNDLE before SSL_CERT_FILE", elsewhere, file, std::nullopt, E_FAIL},
        {"none: the system's store", std::nullopt, std::nullopt, std::nullopt, E_FAIL},
    };
    // CURL_CA_BUNDLE naming a missing file takes precedence over a valid SSL_CERT_FILE, so that
    // case fails; with nothing set, the system's store does not hold the test authority, and the
    // server is rejected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The constructor takes cert_file, cert_dir and curl_bundle in that order, which differs
        // from the order of the Case fields.
        test::AuthorityEnvironment trusted(c.cert_file, c.cert_dir, c.curl_bundle);
        EXPECT_EQ(Download(secure.Url("/sized.bin"), dir_ / "package.zip", nullptr), c.expected);
        fs::remove(dir_ / "package.zip");
    }
}

}  // namespace
}  // namespace curatrix
