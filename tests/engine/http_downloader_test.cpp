/*
 * Tests the HTTP downloader against a local test server whose routes script each kind of answer: a
 * full body, an empty one, a 404, a body cut off early, a run of 503s, a redirect to FTP, and a
 * Basic authentication challenge. The handlers run on server threads and record Via headers and
 * request counts under a mutex. The tests compare those records with what the downloader returns,
 * the message it reports and the files it leaves behind. Environment guards in the fixture send
 * temporary files to a fixture folder and shorten the wait between retries. A last test feeds the
 * library check a filled-in curl version struct.
 */
#include "engine/http_downloader.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <vector>

#include "engine/internet_library_check.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_support.h"
#include "tests/support/tinyproxy_process.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::HttpTestServer;
using test::PatternBytes;
using test::TempDir;

// The only user and password the /private.xml route accepts; any other Authorization value, or
// none, gets a 401.
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "update-pass";

// A credential prompt that records every request it is given and always returns the same answer;
// std::nullopt plays a dismissed prompt, which the tests expect to mark the download as canceled.
class ScriptedPrompt : public ICredentialPrompt {
  public:
    explicit ScriptedPrompt(std::optional<Credentials> answer) : answer_(std::move(answer)) {}
    std::optional<Credentials> AskForCredentials(const CredentialRequest& request) override {
        asked.push_back(request);
        return answer_;
    }
    // Public, so that tests can count the questions and read the realm each one carried.
    std::vector<CredentialRequest> asked;

  private:
    std::optional<Credentials> answer_;
};

class HttpDownloaderTest : public ::testing::Test {
  protected:
    // One body serves /setup.exe, /busy.exe and the cut-off /truncated.exe, so the tests can
    // compare downloaded files against body_.
    HttpDownloaderTest() : body_(PatternBytes(70 * 1024)) {
        auto& s = server_.server();
        s.Get(R"((http://[^/]+)?/setup\.exe)",
              [this](const httplib::Request& req, httplib::Response& res) {
                  // Handlers run on the server's threads while the test thread reads via_, so
                  // every write to shared state takes mutex_.
                  std::lock_guard lock(mutex_);
                  // Stores an empty string for a direct request; the proxy test expects every
                  // stored value to name tinyproxy.
                  via_.push_back(req.get_header_value("Via"));
                  res.set_content(body_, "application/octet-stream");
              });
        s.Get("/version.xml", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<version>2.0.0.1</version>", "text/xml");
        });
        s.Get("/empty.xml", [](const httplib::Request&, httplib::Response& res) {
            // Status 200 with an empty body, which the downloader still has to count as a failure.
            res.set_content("", "text/xml");
        });
        s.Get("/missing.xml", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such file", "text/plain");
        });
        s.Get("/truncated.exe", [this](const httplib::Request&, httplib::Response& res) {
            // The provider announces the full body size but writes only 1000 bytes and then
            // returns false, so the connection ends before the announced length and the transfer
            // is reported as partial.
            res.set_content_provider(body_.size(), "application/octet-stream",
                                     [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(body_.data(), 1000);
                                         return false;
                                     });
        });
        s.Get("/busy.exe", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // Each of the first busy_answers_ requests gets a 503. For example, with busy_answers_
            // = 2, requests 1 and 2 get 503 and request 3 gets the body, leaving busy_requests_ at
            // 3.
            if (++busy_requests_ <= busy_answers_) {
                res.status = 503;
                return;
            }
            res.set_content(body_, "application/octet-stream");
        });
        s.Get("/moved-to-ftp.exe", [](const httplib::Request&, httplib::Response& res) {
            // Sends the client to another scheme, which the downloader must refuse to follow.
            res.set_redirect("ftp://127.0.0.1/setup.exe", 302);
        });
        s.Get("/private.xml", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // Requests are counted apart by whether they carry an Authorization header, so tests
            // can tell plain attempts from attempts that sent credentials.
            const bool has_credentials = req.has_header("Authorization");
            if (has_credentials) {
                ++credentialed_requests_;
            } else {
                ++plain_requests_;
            }
            // Only the exact Basic header for kUser and kPassword passes. A wrong password also
            // gets the 401, with realm "Updates", which the prompt test reads back.
            if (req.get_header_value("Authorization") ==
                httplib::make_basic_authentication_header(kUser, kPassword).second) {
                res.set_content("<version>2.0.0.1</version>", "text/xml");
                return;
            }
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"Updates\"");
        });
        server_.Start();
    }

    // Members are built in declaration order, so temp_ exists before temp_env_ reads its path.
    // server_ comes last, so it is destroyed first, before the body, mutex and counters that its
    // handlers use.
    const std::string body_;
    test::NoProxyEnvironment no_proxy_;
    TempDir dir_;
    TempDir temp_;
    test::ScopedEnv temp_env_{"CURATRIX_TEMP_DIR", temp_.path().string()};
    std::mutex mutex_;
    std::vector<std::string> via_;
    int plain_requests_ = 0;
    int credentialed_requests_ = 0;
    int busy_requests_ = 0;
    int busy_answers_ = 0;  // 503s before the body
    // A one-millisecond wait keeps the retry test fast.
    test::ScopedEnv retry_wait_{"CURATRIX_DOWNLOAD_RETRY_WAIT_MS", "1"};
    HttpTestServer server_;
};

bool IsEmptyFolder(const fs::path& folder) {
    return fs::is_empty(folder);
}

// The temporary file's extension comes from the URL path with the query left off:
// "version.xml?channel=test" gives ".xml". The file is only readable and writable by its owner
// (0600).
TEST_F(HttpDownloaderTest, DownloadsToAFileAndToATemporaryFile) {
    CHttpDownloader downloader;
    const fs::path target = dir_ / "setup.exe";
    ASSERT_TRUE(downloader.DownloadToFile(server_.Url("/setup.exe"), target));
    EXPECT_EQ(test::ReadFile(target), body_);
    EXPECT_TRUE(downloader.message().empty());

    fs::path temp_file;
    ASSERT_TRUE(downloader.DownloadToTempFile(server_.Url("/version.xml?channel=test"), temp_file));
    EXPECT_EQ(temp_file.parent_path(), temp_.path());
    EXPECT_TRUE(temp_file.filename().string().starts_with("IKFTemp"));
    EXPECT_EQ(temp_file.extension(), ".xml");
    EXPECT_EQ(test::ReadFile(temp_file), "<version>2.0.0.1</version>");
    struct stat info {};
    ASSERT_EQ(::stat(temp_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Each case must fail without counting as canceled, leave no file and no temporary path, and
// report a message that starts with the URL, ": " and the reason; rfind(..., 0) == 0 is the prefix
// test.
TEST_F(HttpDownloaderTest, FailuresLeaveNoFile) {
    CHttpDownloader downloader;
    // An empty body fails although the server answered with success.
    const struct {
        const char* path;
        const char* why;
    } cases[] = {{"/empty.xml", "the answer is empty"},
                 {"/missing.xml", "HTTP 404 Not Found"},
                 {"/truncated.exe", "Transferred a partial file"}};
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(downloader.DownloadToFile(server_.Url(path), dir_ / "file"));
        EXPECT_FALSE(downloader.canceled());
        EXPECT_EQ(downloader.message().rfind(server_.Url(path) + ": " + why, 0), 0u)
            << downloader.message();
        fs::path temp_file;
        EXPECT_FALSE(downloader.DownloadToTempFile(server_.Url(path), temp_file));
        EXPECT_TRUE(temp_file.empty());
    }
    EXPECT_TRUE(IsEmptyFolder(dir_.path()));
    EXPECT_TRUE(IsEmptyFolder(temp_.path()));
}

// A busy server and a body that broke off get the same retries as the packages' downloads.
TEST_F(HttpDownloaderTest, PassingFailuresAreAskedForAgainAFewTimes) {
    // With 2 busy answers the third request succeeds; with 3 the fourth succeeds; with 4 every one
    // of the four requests gets 503 and the download gives up, so four requests are the most it
    // makes.
    const struct {
        int busy_answers;
        bool succeeds;
        int requests;
    } cases[] = {{2, true, 3}, {3, true, 4}, {4, false, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.busy_answers);
        // The server outlives the loop, so the counters are reset for each case.
        busy_requests_ = 0;
        busy_answers_ = c.busy_answers;
        CHttpDownloader downloader;
        EXPECT_EQ(downloader.DownloadToFile(server_.Url("/busy.exe"), dir_ / "setup.exe"),
                  c.succeeds);
        EXPECT_EQ(busy_requests_, c.requests);
        EXPECT_EQ(fs::exists(dir_ / "setup.exe"), c.succeeds);
        // Removing the file lets the next case's existence check start from nothing.
        fs::remove(dir_ / "setup.exe");
    }
}

// The single via_ entry shows that /setup.exe was requested once, after the refused redirect left
// the downloader usable.
TEST_F(HttpDownloaderTest, RedirectToAnotherSchemeFailsAndTheNextDownloadStillWorks) {
    CHttpDownloader downloader;
    EXPECT_FALSE(downloader.DownloadToFile(server_.Url("/moved-to-ftp.exe"), dir_ / "moved.exe"));
    EXPECT_FALSE(fs::exists(dir_ / "moved.exe"));
    ASSERT_TRUE(downloader.DownloadToFile(server_.Url("/setup.exe"), dir_ / "setup.exe"));
    EXPECT_TRUE(test::ReadFile(dir_ / "setup.exe") == body_);
    EXPECT_EQ(via_.size(), 1u);
}

// An unsupported scheme, text that is no address and an empty string all fail with the same
// message.
TEST_F(HttpDownloaderTest, RefusesAddressesItCannotRequest) {
    CHttpDownloader downloader;
    for (const char* url : {"ftp://127.0.0.1/setup.exe", "not an address", ""}) {
        EXPECT_FALSE(downloader.DownloadToFile(url, dir_ / "file")) << url;
        EXPECT_EQ(downloader.message(), "Failed to open an HTTP request") << url;
    }
}

// With refused credentials the downloader sends them exactly kMaxCredentialSends times and then
// stops; this is not a cancel.
TEST_F(HttpDownloaderTest, SendsItsCredentialsAndStopsWhenTheyAreRefused) {
    CHttpDownloader downloader;
    downloader.SetCredentials(kUser, kPassword);
    EXPECT_TRUE(downloader.DownloadToFile(server_.Url("/private.xml"), dir_ / "version.xml"));

    credentialed_requests_ = 0;
    downloader.SetCredentials(kUser, "wrong");
    EXPECT_FALSE(downloader.DownloadToFile(server_.Url("/private.xml"), dir_ / "refused.xml"));
    EXPECT_EQ(credentialed_requests_, kMaxCredentialSends);
    EXPECT_FALSE(downloader.canceled());
    EXPECT_FALSE(fs::exists(dir_ / "refused.xml"));
}

// A prompt that answers is asked once, with the realm taken from the WWW-Authenticate header. A
// prompt that returns nothing cancels the download and leaves no file.
TEST_F(HttpDownloaderTest, InteractiveDownloaderAsksThePrompt) {
    CHttpDownloader downloader;
    auto prompt = std::make_shared<ScriptedPrompt>(Credentials{kUser, kPassword});
    downloader.SetCredentialPrompt(prompt);
    ASSERT_TRUE(downloader.DownloadToFile(server_.Url("/private.xml"), dir_ / "version.xml"));
    ASSERT_EQ(prompt->asked.size(), 1u);
    EXPECT_EQ(prompt->asked[0].realm, "Updates");

    CHttpDownloader dismissed;
    dismissed.SetCredentialPrompt(std::make_shared<ScriptedPrompt>(std::nullopt));
    EXPECT_FALSE(dismissed.DownloadToFile(server_.Url("/private.xml"), dir_ / "dismissed.xml"));
    EXPECT_TRUE(dismissed.canceled());
    EXPECT_FALSE(fs::exists(dir_ / "dismissed.xml"));
}

// With no credentials and no prompt, a 401 ends only the current attempt, and canceled stays false
// because nobody dismissed anything.
TEST_F(HttpDownloaderTest, NonInteractiveChallengeMovesToTheNextAttempt) {
    CHttpDownloader downloader;
    EXPECT_FALSE(downloader.DownloadToFile(server_.Url("/private.xml"), dir_ / "version.xml"));
    EXPECT_FALSE(downloader.canceled());
    // The direct attempt and the one with the environment's settings.
    EXPECT_EQ(plain_requests_, 2);
}

// The direct request goes to a closed port and fails. An explicit proxy reaches the server. A dead
// explicit proxy is then skipped in favour of http_proxy from the environment.
TEST_F(HttpDownloaderTest, FallsBackToTheExplicitProxyAndThenToTheEnvironment) {
    test::TinyproxyOptions options;
    options.upstream_port = server_.port();
    test::TinyproxyProcess proxy(options);
    if (!proxy.running()) {
        GTEST_SKIP() << "tinyproxy cannot start: " << proxy.error();
    }
    // Nothing listens at the address itself: the direct attempt fails to send.
    test::ClosedPort closed;
    const std::string url = closed.Url("/setup.exe");

    CHttpDownloader unreachable;
    EXPECT_FALSE(unreachable.DownloadToFile(url, dir_ / "direct.exe"));

    CHttpDownloader explicit_proxy;
    explicit_proxy.SetProxy("127.0.0.1", static_cast<std::uint16_t>(proxy.port()));
    ASSERT_TRUE(explicit_proxy.DownloadToFile(url, dir_ / "explicit.exe"));
    EXPECT_EQ(test::ReadFile(dir_ / "explicit.exe"), body_);

    // A dead explicit proxy is passed over for the environment's proxy.
    test::ClosedPort dead_proxy;
    // http_proxy is set only from this point on, so the two earlier downloaders ran without it.
    test::ScopedEnv env("http_proxy", proxy.Url());
    CHttpDownloader environment_proxy;
    environment_proxy.SetProxy("127.0.0.1", static_cast<std::uint16_t>(dead_proxy.port()));
    ASSERT_TRUE(environment_proxy.DownloadToFile(url, dir_ / "environment.exe"));
    EXPECT_EQ(test::ReadFile(dir_ / "environment.exe"), body_);

    // The direct attempts never reached the server, so exactly the two proxied requests were
    // logged, both carrying tinyproxy's Via.
    ASSERT_EQ(via_.size(), 2u);
    for (const auto& via : via_) {
        EXPECT_NE(via.find("tinyproxy"), std::string::npos) << via;
    }
}

// The linked library must pass the check. A lower version number fails it, a library that lacks
// https fails with the same too-old error, and a null struct gives the version-unknown error.
TEST(InternetLibraryCheck, NeedsARecentLibraryWithHttpAndHttps) {
    std::string error;
    EXPECT_TRUE(CheckInternetLibrary(error)) << error;

    const char* both[] = {"file", "http", "https", nullptr};
    const char* no_https[] = {"http", nullptr};
    curl_version_info_data info{};
    info.version_num = 0x075800;
    info.protocols = both;
    EXPECT_TRUE(IsUsableHttpLibrary(&info, error));

    info.version_num = 0x074000;
    EXPECT_FALSE(IsUsableHttpLibrary(&info, error));
    EXPECT_EQ(error, kHttpLibraryTooOld);

    info.version_num = 0x075800;
    info.protocols = no_https;
    // Cleared so that the expected text has to be written again by this call rather than left over
    // from the previous one.
    error.clear();
    EXPECT_FALSE(IsUsableHttpLibrary(&info, error));
    EXPECT_EQ(error, kHttpLibraryTooOld);

    EXPECT_FALSE(IsUsableHttpLibrary(nullptr, error));
    EXPECT_EQ(error, kHttpLibraryVersionUnknown);
}

}  // namespace
}  // namespace curatrix
