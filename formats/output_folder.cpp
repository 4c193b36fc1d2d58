/*
 * Holds a descriptor on the root and on the folder entered last, and creates or removes files
 * relative to them with the *at calls. Open must succeed before Enter, and Enter reuses the kept
 * descriptor when asked for the same relative path again.
 */
#include "formats/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/contained_path.h"
#include "platform/file_util.h"

namespace curatrix {

bool OutputFolder::Open(const std::filesystem::path& root) {
    if (!CreateFolderWithParents(root)) {
        return false;
    }
    root_.Reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return root_.valid();
}

int OutputFolder::Enter(std::string_view relative) {
    if (relative == current_path_) {
        return current_ ? current_.get() : root_.get();
    }
    current_.Reset();
    current_path_.clear();
    // A failure leaves no folder kept and current_path_ empty, so the next call starts from the
    // root again.
    if (!relative.empty() && Failed(OpenFolderBelow(root_.get(), relative, true, current_))) {
        return -1;
    }
    current_path_.assign(relative);
    return current_ ? current_.get() : root_.get();
}

int OutputFolder::CreateFile(int folder, std::string_view name) {
    const std::string leaf(name);
    return ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    0666);
}

void OutputFolder::RemoveFile(int folder, std::string_view name) {
    const std::string leaf(name);
    ::unlinkat(folder, leaf.c_str(), 0);
}

}  // namespace curatrix
