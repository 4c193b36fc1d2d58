#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "formats/xml_output.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace curatrix {

// Receives a file's new content piece by piece and compares it with the file it is to
// replace, read through a buffer as the pieces arrive. While the two agree nothing is
// written; at the first difference a private temporary file beside the target receives the
// part that agreed (copied from the target) and everything after it. A content identical to
// the target's never touches the disk. The target itself is never written: the caller
// renames the finished temporary file over it.
class ChangedFileOutput final : public XmlOutputSink {
  public:
    explicit ChangedFileOutput(std::filesystem::path target);
    // Deletes a temporary file that was not taken by Release().
    ~ChangedFileOutput() override;
    ChangedFileOutput(const ChangedFileOutput&) = delete;
    ChangedFileOutput& operator=(const ChangedFileOutput&) = delete;

    [[nodiscard]] HResult Take(std::string_view bytes) override;

    // After the last piece: decides whether the content differs (a target longer than the
    // content does too) and closes the temporary file. E_FAIL when it cannot be created,
    // written or closed.
    [[nodiscard]] HResult Finish();
    // Whether the content differs from the target's (or there is no readable target); then
    // temporary() is the finished file.
    [[nodiscard]] bool changed() const { return changed_; }
    const std::filesystem::path& temporary() const { return temporary_; }
    // The temporary file is the caller's from now on (renamed or deleted by it).
    void Release() { temporary_.clear(); }

  private:
    // Starts the temporary file with the first `agreed_` bytes of the target.
    [[nodiscard]] HResult Diverge();
    [[nodiscard]] HResult Write(std::string_view bytes);

    std::filesystem::path target_;
    UniqueFd old_;  // the target, read in step with the pieces; closed once they differ
    std::vector<char> old_piece_;
    std::size_t agreed_ = 0;
    bool changed_ = false;
    std::filesystem::path temporary_;
    UniqueFd new_;
    HResult status_ = S_OK;
};

}  // namespace curatrix
