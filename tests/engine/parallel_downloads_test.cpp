// Many downloads at once against a loopback server that counts what it sees: how many
// requests run together, over how many connections, how far ahead of the consumer, and
// what a cancel leaves behind.
#include "engine/parallel_downloads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "engine/checksum_result.h"
#include "engine/partial_download_store.h"
#include "platform/sha256.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

std::string Sha256Of(const std::string& bytes) {
    Sha256Digest digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.FinishHex();
}

std::set<std::string> FolderNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// "/f/<n>" answers with a body of its own for each n, after holding the request for a while
// (or, with `hold_halfway`, after half the body until the test lets it go), so that requests
// overlap.
class ParallelDownloadsTest : public ::testing::Test {
  protected:
    ParallelDownloadsTest() {
        server_.server().set_keep_alive_timeout(1);
        server_.server().set_keep_alive_max_count(1000);
        server_.server().Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++missing_requests_;
            res.status = 404;
        });
        server_.server().Get(R"(/f/(\d+))", [this](const httplib::Request& req,
                                                   httplib::Response& res) { Answer(req, res); });
        server_.Start();
    }
    ~ParallelDownloadsTest() override { ReleaseAll(); }

    static std::string BodyOf(int n) { return test::PatternBytes(64 * 1024 + n); }

    void Answer(const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            ++in_flight_;
            most_in_flight_ = std::max(most_in_flight_, in_flight_);
            ports_.insert(req.remote_port);
            ranges_.push_back(req.get_header_value("Range"));
        }
        changed_.notify_all();
        const_cast<httplib::Request&>(req).ranges.clear();
        auto body = std::make_shared<std::string>(BodyOf(n));
        std::size_t start = 0;
        const std::string range = req.get_header_value("Range");
        res.set_header("ETag", "\"" + std::to_string(n) + "\"");
        res.set_header("Accept-Ranges", "bytes");
        if (range.rfind("bytes=", 0) == 0) {
            start = std::stoul(range.substr(6));
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                std::to_string(body->size() - 1) + "/" +
                                                std::to_string(body->size()));
        }
        if (!hold_halfway_) {
            // Held until as many transfers as the test expects have been seen at once (or
            // for long enough to show that they never are), so that overlapping transfers do
            // not rest on how quickly this machine serves them.
            {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, 10s,
                                  [this] { return most_in_flight_ >= expected_at_once_; });
            }
            Leave();
            res.set_content(body->substr(start), "application/octet-stream");
            return;
        }
        auto rest = std::make_shared<std::string>(body->substr(start));
        res.set_content_provider(
            rest->size(), "application/octet-stream",
            [this, rest](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write(rest->data(), rest->size() / 2);
                    {
                        std::lock_guard lock(mutex_);
                        ++held_;
                    }
                    changed_.notify_all();
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [this] { return released_; });
                    --in_flight_;
                    return false;  // the connection closes halfway
                }
                return sink.write(rest->data() + offset, length);
            });
    }

    void Leave() {
        std::lock_guard lock(mutex_);
        --in_flight_;
    }
    void ReleaseAll() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    // "/f/0" to "/f/<count - 1>" into files of the same names in the folder, kept in the store
    // when they break off, checked against their bodies' digests when asked.
    void AddFiles(ParallelDownloads& downloads, int count, const fs::path& folder,
                  PartialDownloadStore& store, bool checked) {
        for (int n = 0; n < count; ++n) {
            DownloadOptions options;
            options.partials = &store;
            if (checked) {
                options.expected_sha256 = Sha256Of(BodyOf(n));
            }
            downloads.Add(
                {server_.Url("/f/" + std::to_string(n)), folder / std::to_string(n), options});
        }
    }
    int Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    template <typename Predicate>
    bool WaitUntil(Predicate predicate) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, predicate);
    }

    test::NoProxyEnvironment no_proxy_;
    TempDir dir_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    int missing_requests_ = 0;
    int in_flight_ = 0;
    int most_in_flight_ = 0;
    int expected_at_once_ = 1;
    int held_ = 0;
    bool hold_halfway_ = false;
    bool released_ = false;
    std::set<int> ports_;
    std::vector<std::string> ranges_;
    test::HttpTestServer server_;  // last: stopped first, while the state above still exists
};

TEST_F(ParallelDownloadsTest, UpToNTransfersRunAtOnceOverKeptConnections) {
    constexpr int kFiles = 12;
    for (const std::size_t connections : {1u, 3u}) {
        SCOPED_TRACE(connections);
        {
            std::lock_guard lock(mutex_);
            most_in_flight_ = 0;
            expected_at_once_ = static_cast<int>(connections);
            ports_.clear();
        }
        ParallelDownloads downloads(connections, ParallelDownloads::kUnlimited);
        for (int n = 0; n < kFiles; ++n) {
            DownloadOptions options;
            options.expected_sha256 = Sha256Of(BodyOf(n));
            downloads.Add({server_.Url("/f/" + std::to_string(n)),
                           dir_ / std::to_string(connections) / ("file" + std::to_string(n)),
                           options});
        }
        fs::create_directories(dir_ / std::to_string(connections));
        ASSERT_EQ(downloads.Start(), S_OK);
        for (int n = 0; n < kFiles; ++n) {
            const auto result = downloads.Wait(n, 30s);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->code, S_OK) << n;
            EXPECT_EQ(result->actual_sha256, Sha256Of(BodyOf(n)));
            EXPECT_EQ(result->bytes, BodyOf(n).size());
            EXPECT_TRUE(test::ReadFile(dir_ / std::to_string(connections) /
                                       ("file" + std::to_string(n))) == BodyOf(n));
        }
        std::lock_guard lock(mutex_);
        EXPECT_EQ(most_in_flight_, static_cast<int>(connections));
        EXPECT_LE(ports_.size(), connections);  // every connection served several files
    }
}

TEST_F(ParallelDownloadsTest, FilesRunNoFurtherAheadThanTheConsumerAllows) {
    ParallelDownloads downloads(4, 2);
    for (int n = 0; n < 6; ++n) {
        downloads.Add({server_.Url("/f/" + std::to_string(n)), dir_ / std::to_string(n), {}});
    }
    ASSERT_EQ(downloads.Start(), S_OK);
    ASSERT_TRUE(WaitUntil([this] { return requests_ == 2; }));
    const auto guard = std::chrono::steady_clock::now() + 30s;
    while (downloads.FractionFrom(0) < 2.0 && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_DOUBLE_EQ(downloads.FractionFrom(0), 2.0);  // both finished
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Requests(), 2);  // they wait for the consumer; nothing more starts
    ASSERT_TRUE(downloads.Wait(0, 30s));
    ASSERT_TRUE(WaitUntil([this] { return requests_ == 3; }));
    for (int n = 1; n < 6; ++n) {
        const auto result = downloads.Wait(n, 30s);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->code, S_OK);
    }
    EXPECT_EQ(Requests(), 6);
}

// A cancel ends every transfer at once. The files get nothing; the bytes received stay in
// the store, and the next run asks for the rest of each file only.
TEST_F(ParallelDownloadsTest, CancelStopsEveryTransferAndKeepsTheirBytesForTheNextRun) {
    constexpr int kFiles = 3;
    const fs::path files = dir_ / "files";
    const fs::path store_folder = dir_ / "partial";
    fs::create_directories(files);
    hold_halfway_ = true;
    {
        PartialDownloadStore store;
        ASSERT_EQ(store.Open(store_folder), S_OK);
        ParallelDownloads downloads(kFiles, ParallelDownloads::kUnlimited);
        AddFiles(downloads, kFiles, files, store, false);
        ASSERT_EQ(downloads.Start(), S_OK);
        ASSERT_TRUE(WaitUntil([this] { return held_ == kFiles; }));
        // Half of every body has reached its file.
        const auto guard = std::chrono::steady_clock::now() + 30s;
        while (downloads.FractionFrom(0) < 0.5 * kFiles - 0.01 &&
               std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(10ms);
        }
        // The server holds every transfer until ReleaseAll: only the cancel can end them.
        downloads.Cancel();
        for (int n = 0; n < kFiles; ++n) {
            const auto result = downloads.Wait(n, 30s);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->code, E_ABORT);
        }
        ReleaseAll();
    }
    EXPECT_TRUE(FolderNames(files).empty());
    std::size_t kept = 0;
    for (const std::string& name : FolderNames(store_folder)) {
        EXPECT_EQ(fs::path(name).extension(), ".part") << name;
        ++kept;
    }
    EXPECT_EQ(kept, static_cast<std::size_t>(kFiles));

    hold_halfway_ = false;
    ranges_.clear();
    PartialDownloadStore store;
    ASSERT_EQ(store.Open(store_folder), S_OK);
    ParallelDownloads downloads(kFiles, ParallelDownloads::kUnlimited);
    AddFiles(downloads, kFiles, files, store, true);
    ASSERT_EQ(downloads.Start(), S_OK);
    for (int n = 0; n < kFiles; ++n) {
        const auto result = downloads.Wait(n, 30s);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->code, S_OK);
    }
    for (const std::string& range : ranges_) {
        EXPECT_EQ(range.rfind("bytes=", 0), 0u) << range;
    }
    EXPECT_EQ(FolderNames(files), (std::set<std::string>{"0", "1", "2"}));
    EXPECT_TRUE(FolderNames(store_folder).empty());
}

// A checksum that fails, a 404 (not asked for again) and a job without an address fail their
// own files only.
TEST_F(ParallelDownloadsTest, EachFileEndsWithItsOwnResult) {
    ParallelDownloads downloads(2, ParallelDownloads::kUnlimited);
    DownloadOptions wrong;
    wrong.expected_sha256 = Sha256Of("not the body");
    downloads.Add({server_.Url("/f/0"), dir_ / "0", {}});
    downloads.Add({server_.Url("/f/1"), dir_ / "1", wrong});
    downloads.Add({server_.Url("/missing"), dir_ / "missing", {}});
    downloads.Add({server_.Url("/f/3"), dir_ / "3", {}});
    downloads.Add({});  // no address: no transfer
    ASSERT_EQ(downloads.Start(), S_OK);
    const HResult expected[] = {S_OK, kChecksumMismatch, E_FAIL, S_OK, E_INVALIDARG};
    for (int n = 0; n < 5; ++n) {
        const auto result = downloads.Wait(n, 30s);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->code, expected[n]) << n;
    }
    EXPECT_EQ(downloads.Wait(1, 0ms)->actual_sha256, Sha256Of(BodyOf(1)));
    EXPECT_EQ(FolderNames(dir_.path()), (std::set<std::string>{"0", "3"}));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(requests_, 3);
    EXPECT_EQ(missing_requests_, 1);  // a 404 is no reason to ask again
}

}  // namespace
}  // namespace curatrix
