// Retries, resumed transfers and checksums of DownloadUrlToFile against a loopback server
// that breaks its answers on purpose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>

#include <mutex>
#include <set>
#include <thread>

#include "engine/checksum_result.h"
#include "engine/http_download.h"
#include "engine/parallel_downloads.h"
#include "engine/partial_download_store.h"
#include "platform/sha256.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::HttpTestServer;
using test::TempDir;

std::string Sha256Of(const std::string& bytes) {
    Sha256Digest digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.FinishHex();
}

// One file behind "/file.bin" whose server can drop the connection halfway through its
// answer, refuse byte ranges, answer 5xx, or replace the file (new ETag, new bytes) after
// the first request. Every request's Range and If-Range headers are recorded.
//
// Every case runs through both ways of downloading: one blocking call (DownloadUrlToFile) and
// the multi handle of ParallelDownloads, which must keep the same rules.
enum class Driver { Single, Parallel };
void PrintTo(Driver driver, std::ostream* out) {
    *out << (driver == Driver::Single ? "DownloadUrlToFile" : "ParallelDownloads");
}

class ResumableDownloadTest : public ::testing::TestWithParam<Driver> {
  protected:
    ResumableDownloadTest()
        : first_(test::PatternBytes(200 * 1024)),
          second_(std::string(first_.rbegin(), first_.rend())) {
        server_.server().Get("/file.bin", [this](const httplib::Request& req,
                                                 httplib::Response& res) { Answer(req, res); });
        server_.Start();
    }

    void Answer(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        ranges_.push_back(req.get_header_value("Range"));
        if_ranges_.push_back(req.get_header_value("If-Range"));
        // The library would cut the body to the asked range by itself; this server decides.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (failures_left_ > 0) {
            --failures_left_;
            res.status = 503;
            return;
        }
        const bool replaced = replace_after_first_ && ranges_.size() > 1;
        const std::string& body = replaced ? second_ : first_;
        const std::string etag = replaced ? "\"v2\"" : "\"v1\"";
        res.set_header("ETag", etag);
        std::size_t start = 0;
        if (serves_ranges_) {
            res.set_header("Accept-Ranges", "bytes");
            const std::string range = req.get_header_value("Range");
            if (range.rfind("bytes=", 0) == 0 && req.get_header_value("If-Range") == etag) {
                start = std::stoul(range.substr(6));
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                    std::to_string(body.size() - 1) + "/" +
                                                    std::to_string(body.size()));
            }
        }
        const bool drop = drops_left_ > 0;
        if (drop) {
            --drops_left_;
        }
        auto rest = std::make_shared<std::string>(body.substr(start));
        res.set_content_provider(
            rest->size(), "application/octet-stream",
            [rest, drop](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (drop) {
                    sink.write(rest->data(), rest->size() / 2);
                    return false;  // the connection closes before the announced length
                }
                return sink.write(rest->data() + offset, length);
            });
    }

    // Downloads on a thread of its own, as the engine's worker does (see http_download_test).
    HResult Download(const fs::path& target, DownloadOptions options) {
        options.retry_wait = std::chrono::milliseconds(1);
        if (GetParam() == Driver::Parallel) {
            ParallelDownloads downloads(2, ParallelDownloads::kUnlimited);
            downloads.Add({server_.Url("/file.bin"), target, options});
            EXPECT_EQ(downloads.Start(), S_OK);
            const auto result = downloads.Wait(0, std::chrono::seconds(60));
            if (!result) {
                ADD_FAILURE() << "the download did not end";
                return E_FAIL;
            }
            if (options.actual_sha256 != nullptr) {
                *options.actual_sha256 = result->actual_sha256;
            }
            return result->code;
        }
        HResult hr = E_FAIL;
        std::thread worker(
            [&] { hr = DownloadUrlToFile(server_.Url("/file.bin"), target, nullptr, options); });
        worker.join();
        return hr;
    }

    std::set<std::string> FolderNames(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    const std::string first_;
    const std::string second_;  // the file after the publisher replaced it
    test::NoProxyEnvironment no_proxy_;
    TempDir dir_;
    std::mutex mutex_;
    std::vector<std::string> ranges_;
    std::vector<std::string> if_ranges_;
    int drops_left_ = 0;
    int failures_left_ = 0;
    bool serves_ranges_ = true;
    bool replace_after_first_ = false;
    HttpTestServer server_;  // last: stopped first, while the state above still exists
};

TEST_P(ResumableDownloadTest, BrokenTransferIsRetriedResumingWhereTheServerAllows) {
    const std::string half = "bytes=" + std::to_string(first_.size() / 2) + "-";
    struct Case {
        const char* name;
        bool serves_ranges;
        bool replaced;
        std::vector<std::string> ranges;     // asked by each request
        std::vector<std::string> if_ranges;  // guarding each
        const std::string& result;
    } cases[] = {
        {"resumed with a range", true, false, {"", half}, {"", "\"v1\""}, first_},
        {"no range support: starts over", false, false, {"", ""}, {"", ""}, first_},
        // The If-Range no longer matches: the server sends the new file whole, which must not
        // be joined to the old file's first half.
        {"file replaced: fetched whole", true, true, {"", half}, {"", "\"v1\""}, second_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ranges_.clear();
        if_ranges_.clear();
        drops_left_ = 1;
        serves_ranges_ = c.serves_ranges;
        replace_after_first_ = c.replaced;
        DownloadOptions options;
        options.expected_sha256 = Sha256Of(c.result);
        std::string actual;
        options.actual_sha256 = &actual;
        const fs::path target = dir_ / "package.zip";
        ASSERT_EQ(Download(target, options), S_OK);
        EXPECT_TRUE(test::ReadFile(target) == c.result);
        EXPECT_EQ(actual, options.expected_sha256);
        EXPECT_EQ(ranges_, c.ranges);
        EXPECT_EQ(if_ranges_, c.if_ranges);
        EXPECT_EQ(FolderNames(dir_.path()), std::set<std::string>{"package.zip"});
        fs::remove(target);
    }
}

TEST_P(ResumableDownloadTest, ServerErrorsAreRetriedAFewTimesOnly) {
    failures_left_ = 3;
    EXPECT_EQ(Download(dir_ / "a.zip", {}), S_OK);
    EXPECT_EQ(ranges_.size(), 4u);
    EXPECT_TRUE(test::ReadFile(dir_ / "a.zip") == first_);

    ranges_.clear();
    failures_left_ = 4;
    EXPECT_EQ(Download(dir_ / "b.zip", {}), E_FAIL);
    EXPECT_EQ(ranges_.size(), 4u);  // the first try and three retries
    EXPECT_FALSE(fs::exists(dir_ / "b.zip"));
}

TEST_P(ResumableDownloadTest, BytesThatDifferFromTheChecksumLeaveNoFile) {
    test::WriteFile(dir_ / "package.zip", "the copy of the last run");
    DownloadOptions options;
    options.expected_sha256 = Sha256Of("something else");
    std::string actual;
    options.actual_sha256 = &actual;
    drops_left_ = 1;  // the resumed bytes count too
    EXPECT_EQ(Download(dir_ / "package.zip", options), kChecksumMismatch);
    EXPECT_EQ(actual, Sha256Of(first_));
    EXPECT_EQ(test::ReadFile(dir_ / "package.zip"), "the copy of the last run");
    EXPECT_EQ(FolderNames(dir_.path()), std::set<std::string>{"package.zip"});
}

// A run that gave up (or was killed: the store holds the same then, since the validator is
// written before the first byte) leaves its bytes in the store; the next run's download of
// the address asks for the rest only and checks the whole file.
TEST_P(ResumableDownloadTest, ALaterRunResumesThePartialFileOfAnEarlierOne) {
    const fs::path store_folder = dir_ / "partial";
    drops_left_ = 100;
    {
        PartialDownloadStore store;
        ASSERT_EQ(store.Open(store_folder), S_OK);
        DownloadOptions options;
        options.partials = &store;
        EXPECT_EQ(Download(dir_ / "package.zip", options), E_FAIL);
    }
    EXPECT_FALSE(fs::exists(dir_ / "package.zip"));
    std::uintmax_t kept = 0;
    for (const auto& entry : fs::directory_iterator(store_folder)) {
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
        if (entry.path().extension() == ".part") {
            kept = entry.file_size();
        }
    }
    struct stat folder_info {};
    ASSERT_EQ(::stat(store_folder.c_str(), &folder_info), 0);
    EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
    ASSERT_GT(kept, first_.size() / 2);
    ASSERT_LT(kept, first_.size());

    ranges_.clear();
    drops_left_ = 0;
    PartialDownloadStore store;
    ASSERT_EQ(store.Open(store_folder), S_OK);
    DownloadOptions options;
    options.partials = &store;
    options.expected_sha256 = Sha256Of(first_);
    ASSERT_EQ(Download(dir_ / "package.zip", options), S_OK);
    EXPECT_EQ(ranges_, std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
    EXPECT_TRUE(test::ReadFile(dir_ / "package.zip") == first_);
    EXPECT_TRUE(FolderNames(store_folder).empty());
    store.Close();
    EXPECT_FALSE(fs::exists(store_folder));  // an empty store goes with its run
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, ResumableDownloadTest,
                         ::testing::Values(Driver::Single, Driver::Parallel),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                             return info.param == Driver::Single ? "Single" : "Parallel";
                         });

TEST(PartialDownloadStoreTest, OpeningDropsStaleAndUnresumableEntriesAndRefusesOpenFolders) {
    TempDir dir;
    const fs::path folder = dir / "partial";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const std::string key(40, 'a');
    const std::string unresumable(40, 'b');
    test::WriteFile(folder / (key + ".part"), "old bytes");
    test::WriteFile(folder / (key + ".meta"), "http://example/a.zip\n\"v1\"\n");
    test::WriteFile(folder / (unresumable + ".part"), "bytes of no known version");
    test::WriteFile(folder / "notes.txt", "not the store's");
    const timespec long_ago[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 8 * 24 * 3600, 0}};
    for (const char* suffix : {".part", ".meta"}) {
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / (key + suffix)).c_str(), long_ago, 0), 0);
    }
    PartialDownloadStore store;
    ASSERT_EQ(store.Open(folder), S_OK);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::set<std::string>{"notes.txt"});
    store.Close();

    // Others could place bytes in a folder open to them.
    fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
    EXPECT_TRUE(Failed(store.Open(folder)));
    const fs::path link = dir / "link";
    fs::create_directory_symlink(folder, link);
    EXPECT_TRUE(Failed(store.Open(link)));
}

}  // namespace
}  // namespace curatrix
