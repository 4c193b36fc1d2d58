#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/failure_detail.h"
#include "platform/result.h"

namespace curatrix {

namespace fs = std::filesystem;

// A file of the source as a run has it: in the source folder itself, or a download of the
// run's own.
struct FetchedFile {
    fs::path path;
    bool temporary = false;  // a file of this run's own, deleted after use
    fs::path finalPath;      // download only: where it goes once it has been checked
};

// A fetch that ended: the file, or why there is none.
struct FetchOutcome {
    HResult code = E_FAIL;
    FetchedFile fetched;
    FailureDetail why;
};

// Package and pack names fetched before the installation began.
using Predownloaded = std::unordered_map<std::string, FetchOutcome>;

// A name of the catalogue checked for fetching: where it lies below the source, and the
// digest its entry gives.
struct FetchRequest {
    fs::path relative;
    std::optional<std::string> expected;
};

// A download from a web source: the address, the file it goes to and, in a download folder,
// the place the file takes once checked.
struct PlannedDownload {
    std::string url;
    fs::path local;
    fs::path finalPath;
    std::optional<std::string> expected;
};

// How a download ended, besides its result code.
struct DownloadEnd {
    std::string actualSha256;
    std::uint64_t bytes = 0;
    std::chrono::milliseconds elapsed{0};
    std::string failure;     // why the download failed
    std::string fetchedUrl;  // where the body came from, after redirects
};

}  // namespace curatrix
