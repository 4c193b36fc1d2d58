#include "formats/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_util.h"

namespace curatrix {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int OpenOrMakeFolder(int parent, const std::string& name) {
    int fd = ::openat(parent, name.c_str(), kFolderFlags);
    if (fd >= 0 || errno != ENOENT) {
        return fd;
    }
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
        return -1;
    }
    return ::openat(parent, name.c_str(), kFolderFlags);
}

}  // namespace

OutputFolder::~OutputFolder() {
    if (current_ >= 0) {
        ::close(current_);
    }
    if (root_ >= 0) {
        ::close(root_);
    }
}

bool OutputFolder::Open(const std::filesystem::path& root) {
    if (!CreateFolderWithParents(root)) {
        return false;
    }
    root_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return root_ >= 0;
}

int OutputFolder::Enter(std::string_view relative) {
    if (relative == current_path_) {
        return current_ >= 0 ? current_ : root_;
    }
    if (current_ >= 0) {
        ::close(current_);
        current_ = -1;
    }
    current_path_.clear();
    int fd = root_;
    std::size_t start = 0;
    std::string part;
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) {
            end = relative.size();
        }
        part.assign(relative.substr(start, end - start));
        const int next = OpenOrMakeFolder(fd, part);
        if (fd != root_) {
            ::close(fd);
        }
        if (next < 0) {
            return -1;
        }
        fd = next;
        start = end + 1;
    }
    if (fd != root_) {
        current_ = fd;
    }
    current_path_.assign(relative);
    return fd;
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
