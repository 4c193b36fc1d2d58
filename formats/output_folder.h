#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace curatrix {

// Creates folders and files below a root folder, relative to open folder descriptors.
// Every step below the root refuses symbolic links, so a link already present in the tree
// cannot lead a write outside it. The folder last entered stays open, which makes runs of
// files in one folder cost one open each.
class OutputFolder {
  public:
    OutputFolder() = default;
    ~OutputFolder() = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Creates the root with its missing parents and opens it.
    [[nodiscard]] bool Open(const std::filesystem::path& root);

    // Opens (creating as needed) a folder given relative to the root with "/" between parts;
    // the empty string is the root. Returns its descriptor, owned by this object, or -1.
    [[nodiscard]] int Enter(std::string_view relative);

    // Creates or truncates a file in a folder returned by Enter(); the caller closes it.
    [[nodiscard]] static int CreateFile(int folder, std::string_view name);
    static void RemoveFile(int folder, std::string_view name);

  private:
    UniqueFd root_;
    UniqueFd current_;  // none: the root
    std::string current_path_;
};

}  // namespace curatrix
