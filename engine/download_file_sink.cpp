#include "engine/download_file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file_util.h"

namespace curatrix {

namespace {

constexpr std::string_view kPartialPrefix = ".download-";
constexpr std::string_view kPartialSuffix = ".part";

// The umask cannot be read without changing it, which would race with other threads that
// create files; the kernel reports it in /proc instead.
mode_t ProcessUmask() {
    static const mode_t mask = [] {
        mode_t value = 022;
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr) {
                unsigned parsed = 0;
                if (std::sscanf(line, "Umask: %o", &parsed) == 1) {
                    value = static_cast<mode_t>(parsed);
                    break;
                }
            }
            std::fclose(status);
        }
        return value;
    }();
    return mask;
}

}  // namespace

DownloadFileSink::DownloadFileSink(std::filesystem::path target) : target_(std::move(target)) {}

DownloadFileSink::~DownloadFileSink() {
    Abandon();
}

HResult DownloadFileSink::OpenPartial() {
    std::filesystem::path folder = target_.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::string pattern = (folder / kPartialPrefix).string();
    pattern += "XXXXXX";
    pattern += kPartialSuffix;
    fd_ = ::mkostemps(pattern.data(), static_cast<int>(kPartialSuffix.size()), O_CLOEXEC);
    if (fd_ < 0) {
        return E_FAIL;
    }
    partial_ = std::move(pattern);
    return S_OK;
}

HResult DownloadFileSink::Write(const char* data, std::size_t size) {
    if (fd_ < 0 && Failed(OpenPartial())) {
        return E_FAIL;
    }
    if (!WriteAllToDescriptor(fd_, std::string_view(data, size))) {
        return E_FAIL;
    }
    bytes_written_ += size;
    return S_OK;
}

HResult DownloadFileSink::Commit() {
    if (fd_ < 0 && Failed(OpenPartial())) {
        return E_FAIL;
    }
    struct stat existing {};
    const mode_t mode = ::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                            ? (existing.st_mode & 07777)
                            : (0666 & ~ProcessUmask());
    const bool mode_set = ::fchmod(fd_, mode) == 0;
    // close reports late write errors of some file systems.
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!mode_set || !closed || ::rename(partial_.c_str(), target_.c_str()) != 0) {
        Abandon();
        return E_FAIL;
    }
    partial_.clear();
    return S_OK;
}

void DownloadFileSink::Abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!partial_.empty()) {
        ::unlink(partial_.c_str());
        partial_.clear();
    }
}

}  // namespace curatrix
