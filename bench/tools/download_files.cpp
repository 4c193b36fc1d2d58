// Downloads every URL of a list (one per line) into a folder with DownloadUrlToFile, one
// after the other on one thread, as the engine fetches the packages of a run. Each file is
// named after the last part of its URL. Used by bench/http_bench.sh.
//
//   download_files <output-folder> <url-list>

#include <cstdio>
#include <fstream>
#include <string>

#include "engine/http_download.h"

namespace {

// The engine always passes a progress relay; a trivial one keeps the per-chunk call in the
// measurement.
class CountingProgress : public curatrix::IDownloadProgress {
  public:
    curatrix::HResult OnDownloadProgress(std::uint32_t done, std::uint32_t, std::int32_t,
                                         const std::string&) override {
        last_done = done;
        return curatrix::S_OK;
    }
    std::uint32_t last_done = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <output-folder> <url-list>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::ifstream list(argv[2]);
    if (!list) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    CountingProgress progress;
    std::string url;
    int count = 0;
    while (std::getline(list, url)) {
        if (url.empty()) {
            continue;
        }
        const std::string name = url.substr(url.rfind('/') + 1);
        const curatrix::HResult hr = curatrix::DownloadUrlToFile(url, folder / name, &progress);
        if (curatrix::Failed(hr)) {
            std::fprintf(stderr, "%s: %s\n", url.c_str(), curatrix::DescribeResult(hr));
            return 1;
        }
        ++count;
    }
    std::printf("%d files\n", count);
    return 0;
}
