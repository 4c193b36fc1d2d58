#pragma once

#include <string>

namespace curatrix {

// Fetches a file for the program's own update while showing progress. The status window
// is one; a plain download without a window is another.
class IUpdateDownloader {
  public:
    virtual ~IUpdateDownloader() = default;
    // Downloads the address to a private local file and returns its path, or an empty text
    // when the download failed. The caller owns the file from then on.
    [[nodiscard]] virtual std::string DownloadFile(const std::string& url) = 0;
};

}  // namespace curatrix
