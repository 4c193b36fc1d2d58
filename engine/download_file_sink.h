#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/result.h"

namespace curatrix {

// Receives a download body for a target path. The bytes go to a private temporary file in
// the target's folder, created with the first bytes, and only Commit renames it over the
// target: the target is never half written, and a download that fails leaves no file.
class DownloadFileSink {
  public:
    explicit DownloadFileSink(std::filesystem::path target);
    ~DownloadFileSink();  // removes an uncommitted partial file
    DownloadFileSink(const DownloadFileSink&) = delete;
    DownloadFileSink& operator=(const DownloadFileSink&) = delete;

    HResult Write(const char* data, std::size_t size);

    // Moves the finished file into place (an empty body gives an empty file). The file gets
    // the permissions that writing the target in place would have given: those of the file
    // it replaces, else the defaults of the process's umask.
    HResult Commit();

    // Removes the partial file; nothing reaches the target.
    void Abandon();

    std::uint64_t bytes_written() const { return bytes_written_; }

  private:
    HResult OpenPartial();

    std::filesystem::path target_;
    std::filesystem::path partial_;
    int fd_ = -1;
    std::uint64_t bytes_written_ = 0;
};

}  // namespace curatrix
