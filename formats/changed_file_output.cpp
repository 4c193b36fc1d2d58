#include "formats/changed_file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file_util.h"

namespace curatrix {

ChangedFileOutput::ChangedFileOutput(std::filesystem::path target) : target_(std::move(target)) {
    UniqueFd old(::open(target_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (old && ::fstat(old.get(), &info) == 0 && S_ISREG(info.st_mode)) {
        old_ = std::move(old);
    }
}

ChangedFileOutput::~ChangedFileOutput() {
    new_.Reset();
    if (!temporary_.empty()) {
        // A destructor has no one to tell: a temporary that cannot be deleted stays beside
        // the target under its private name, and the target is untouched.
        IgnoreResult(DeleteFileForce(temporary_));
    }
}

HResult ChangedFileOutput::Take(std::string_view bytes) {
    if (Failed(status_)) {
        return status_;
    }
    if (!changed_) {
        if (old_piece_.size() < bytes.size()) {
            old_piece_.resize(bytes.size());
        }
        const ssize_t got = old_ ? ReadUpTo(old_.get(), old_piece_.data(), bytes.size()) : -1;
        if (got == static_cast<ssize_t>(bytes.size()) &&
            std::memcmp(old_piece_.data(), bytes.data(), bytes.size()) == 0) {
            agreed_ += bytes.size();
            return S_OK;
        }
        status_ = Diverge();
        if (Failed(status_)) {
            return status_;
        }
    }
    status_ = Write(bytes);
    return status_;
}

HResult ChangedFileOutput::Finish() {
    if (Failed(status_)) {
        return status_;
    }
    if (!changed_) {
        char extra = 0;
        if (old_ && ReadUpTo(old_.get(), &extra, 1) == 0) {
            old_.Reset();
            return S_OK;  // the same bytes, to the end
        }
        status_ = Diverge();
        if (Failed(status_)) {
            return status_;
        }
    }
    if (!new_.Close()) {
        status_ = HResultFromLastError();  // some file systems report lost bytes only here
    }
    return status_;
}

HResult ChangedFileOutput::Diverge() {
    changed_ = true;
    const std::filesystem::path folder =
        target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    temporary_ = CreatePrivateTempFile(folder, "imsmanifest_temp", ".xml");
    if (temporary_.empty()) {
        return HResultFromLastError();
    }
    new_.Reset(::open(temporary_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!new_) {
        return HResultFromLastError();
    }
    // The part that agreed, from the target again: it was compared, not kept.
    std::size_t copied = 0;
    while (copied < agreed_) {
        const std::size_t want = std::min(agreed_ - copied, old_piece_.size());
        const ssize_t got =
            ::pread(old_.get(), old_piece_.data(), want, static_cast<off_t>(copied));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return HResultFromLastError();
        }
        if (got == 0) {
            return E_FAIL;  // the target shrank while it was compared
        }
        const HResult hr =
            Write(std::string_view(old_piece_.data(), static_cast<std::size_t>(got)));
        if (Failed(hr)) {
            return hr;
        }
        copied += static_cast<std::size_t>(got);
    }
    old_.Reset();
    return S_OK;
}

HResult ChangedFileOutput::Write(std::string_view bytes) {
    // A short write (disk full, quota) leaves the file incomplete.
    return WriteAllToDescriptor(new_.get(), bytes) ? S_OK : HResultFromLastError();
}

}  // namespace curatrix
