#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/sha256.h"
#include "platform/unique_fd.h"

namespace curatrix {

// Receives a download body for a target path. The bytes go to a private partial file, by
// default a temporary file in the target's folder created with the first bytes, and only
// Commit renames it over the target: the target is never half written, and a download that
// fails leaves no file unless it is kept for resuming (Keep).
//
// The partial file survives Restart and further transfers, so a broken transfer can go on
// from where it stopped: Write appends. With hashing on, every byte that reaches the file
// also feeds a SHA-256 digest, so the whole file is checked without a second read.
class DownloadFileSink {
  public:
    explicit DownloadFileSink(std::filesystem::path target);
    ~DownloadFileSink();  // removes an uncommitted partial file (see Keep)
    DownloadFileSink(const DownloadFileSink&) = delete;
    DownloadFileSink& operator=(const DownloadFileSink&) = delete;

    // Takes an existing partial file (of an earlier transfer, opened for writing) instead of
    // a temporary one; its bytes are the start of the body. With hashing on they are read
    // once to bring the digest up to them. The errno code when that read fails.
    [[nodiscard]] HResult AdoptPartial(UniqueFd fd, std::filesystem::path path);
    // Feeds every byte of the file to a SHA-256 digest (call before the first Write or
    // AdoptPartial).
    void EnableHashing() { digest_.emplace(); }

    [[nodiscard]] HResult Write(const char* data, std::size_t size);
    // Empties the partial file: the body starts again from its first byte. A file that
    // cannot be emptied is deleted instead (the next Write makes a new one), and why is
    // returned.
    [[nodiscard]] HResult Restart();

    // Called with the response's validator (strong ETag or Last-Modified, empty when none)
    // before the first byte of a body reaches the file; the caller may record which version
    // of the file the partial bytes belong to.
    void SetBodyStartHook(std::function<void(const std::string& validator)> hook) {
        bodyStartHook_ = std::move(hook);
    }
    void BeginBody(const std::string& validator) {
        if (bodyStartHook_) {
            bodyStartHook_(validator);
        }
    }

    // The digest of every byte in the file (64 lower-case hexadecimal digits); empty when
    // hashing is off or failed. Call once, when the body is complete.
    [[nodiscard]] std::string FinishDigest();

    // Moves the finished file into place (an empty body gives an empty file). The file gets
    // the permissions that writing the target in place would have given: those of the file
    // it replaces, else the defaults of the process's umask.
    [[nodiscard]] HResult Commit();

    // Removes the partial file; nothing reaches the target.
    void Abandon();
    // Closes the partial file and leaves it where it is, for a later transfer to resume.
    void Keep();

    // Bytes in the partial file: where a resumed transfer goes on.
    std::uint64_t size() const { return size_; }
    const std::filesystem::path& partial() const { return partial_; }

  private:
    [[nodiscard]] HResult OpenPartial();

    std::filesystem::path target_;
    std::filesystem::path partial_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::optional<Sha256Digest> digest_;
    std::function<void(const std::string&)> bodyStartHook_;
};

}  // namespace curatrix
