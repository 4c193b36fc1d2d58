#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace curatrix {

// Keeps the partial files of downloads that broke off, so that a later transfer, in this run
// or the next, goes on from where they stopped instead of starting from zero. One private
// folder (0700, the user's own, never entered through a link) holds for each address
// "<key>.part", the bytes received, with the address and the validator (ETag or
// Last-Modified) of the version of the file that those bytes belong to in its extended
// attribute "user.curatrix.resume" (in "<key>.meta" on file systems without one); the key is
// taken from a digest of the address. A transfer holds an exclusive lock on its partial file, so
// two runs never write the same one.
class PartialDownloadStore {
  public:
    // Entries untouched for this long are removed when the store opens.
    static constexpr std::chrono::hours kStaleAfter{24 * 7};

    PartialDownloadStore() = default;
    ~PartialDownloadStore() { Close(); }
    PartialDownloadStore(const PartialDownloadStore&) = delete;
    PartialDownloadStore& operator=(const PartialDownloadStore&) = delete;

    // Opens the folder, making it (and its parents) when missing. Refuses (the errno code,
    // EACCES or ELOOP) a folder that is a link, belongs to someone else or is open to others.
    // Removes stale entries and partial files without a validator.
    [[nodiscard]] HResult Open(const std::filesystem::path& folder);
    [[nodiscard]] bool IsOpen() const { return folder_.valid(); }
    const std::filesystem::path& path() const { return path_; }
    // Lets the folder go, removing it when nothing is kept in it.
    void Close();

    struct Entry {
        UniqueFd fd;  // open for reading and writing, locked
        std::filesystem::path path;
        std::string validator;  // empty when the bytes cannot be resumed (then none kept)
    };
    // The partial file of the address (created empty when there is none), locked for this
    // transfer; nullopt when another transfer holds it or it cannot be opened.
    [[nodiscard]] std::optional<Entry> Take(std::string_view url);
    // Records which version of the file the partial bytes of the address (in the partial
    // file open as `part`) belong to. Empty forgets it: the bytes cannot be resumed (or are
    // about to be committed or deleted).
    void SaveValidator(int part, std::string_view url, const std::string& validator);

  private:
    void RemoveStaleEntries();

    UniqueFd folder_;
    std::filesystem::path path_;
    // The file system took no attribute: records are meta files. Set by whichever transfer
    // finds out first; transfers may run on several threads.
    std::atomic<bool> metaFiles_{false};
};

}  // namespace curatrix
