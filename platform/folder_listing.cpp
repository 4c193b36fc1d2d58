#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/file_util.h"

namespace curatrix {

namespace {

struct DirCloser {
    void operator()(DIR* listing) const { ::closedir(listing); }
};

// The listing's type when it tells, else what the name leads to.
bool IsRegularEntry(int folder, const dirent& entry) {
    if (entry.d_type == DT_REG) {
        return true;
    }
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
        return false;
    }
    struct stat info {};
    return ::fstatat(folder, entry.d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

UniqueFd OpenFolderForReading(const std::filesystem::path& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::vector<std::string> ListFileNamesAt(int folder, std::string_view pattern) {
    std::vector<std::string> names;
    // The listing owns a copy of the descriptor, which shares its position with the
    // original: rewound, so that a folder listed before is listed whole again.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return names;
    }
    const std::unique_ptr<DIR, DirCloser> listing(::fdopendir(copy));
    if (!listing) {
        ::close(copy);
        return names;
    }
    ::rewinddir(listing.get());
    const bool match_all = pattern == "*.*" || pattern == "*";
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if ((match_all || MatchesPattern(name, pattern)) && IsRegularEntry(folder, *entry)) {
            names.emplace_back(name);
        }
    }
    return names;
}

}  // namespace curatrix
