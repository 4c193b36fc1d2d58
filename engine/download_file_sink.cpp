#include "engine/download_file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_util.h"

namespace curatrix {

namespace {

// A working name (kWorkingNameMark): no file of a catalogue or a package is ever taken for it.
constexpr std::string_view kPartialPrefix = ".curatrix-download-";
constexpr std::string_view kPartialSuffix = ".part";
constexpr std::size_t kPrefixReadSize = 256 * 1024;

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

HResult DownloadFileSink::AdoptPartial(UniqueFd fd, std::filesystem::path path) {
    Abandon();
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) {
        return HResultFromLastError();
    }
    if (digest_ && end > 0) {
        // The kept bytes count for the checksum of the whole file as much as the new ones.
        std::vector<char> buffer(kPrefixReadSize);
        for (off_t offset = 0; offset < end;) {
            const ssize_t got = ::pread(fd.get(), buffer.data(), buffer.size(), offset);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return got < 0 ? HResultFromLastError() : E_FAIL;
            }
            digest_->Update(buffer.data(), static_cast<std::size_t>(got));
            offset += got;
        }
    }
    fd_ = fd.Release();
    partial_ = std::move(path);
    size_ = static_cast<std::uint64_t>(end);
    return S_OK;
}

HResult DownloadFileSink::Write(const char* data, std::size_t size) {
    if (fd_ < 0 && Failed(OpenPartial())) {
        return E_FAIL;
    }
    if (!WriteAllToDescriptor(fd_, std::string_view(data, size))) {
        return E_FAIL;
    }
    if (digest_) {
        digest_->Update(data, size);
    }
    size_ += size;
    return S_OK;
}

HResult DownloadFileSink::Restart() {
    if (digest_) {
        digest_->Reset();
    }
    size_ = 0;
    if (fd_ < 0) {
        return S_OK;
    }
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        // New bytes behind the old ones would pass the digest of the new ones alone: the
        // file is dropped, and the next write starts a fresh one.
        const HResult hr = HResultFromLastError();
        Abandon();
        return hr;
    }
    return S_OK;
}

std::string DownloadFileSink::FinishDigest() {
    return digest_ ? digest_->FinishHex() : std::string();
}

HResult DownloadFileSink::Commit() {
    if (fd_ < 0 && Failed(OpenPartial())) {
        return E_FAIL;
    }
    // The file keeps the mode of the one it replaces; a target whose state cannot be read
    // (rather than one that is not there) fails the download instead of changing its mode.
    mode_t mode = 0;
    const HResult looked = ModeForReplacing(target_, mode);
    if (Failed(looked)) {
        Abandon();
        return looked;
    }
    const bool mode_set = ::fchmod(fd_, mode) == 0;
    // close reports late write errors of some file systems.
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!mode_set || !closed || ::rename(partial_.c_str(), target_.c_str()) != 0) {
        Abandon();
        return E_FAIL;
    }
    partial_.clear();
    size_ = 0;
    return S_OK;
}

void DownloadFileSink::Keep() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    partial_.clear();
    size_ = 0;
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
    size_ = 0;
}

}  // namespace curatrix
