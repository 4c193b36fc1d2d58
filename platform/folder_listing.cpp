#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/file_util.h"

namespace curatrix {

namespace {

struct DirCloser {
    void operator()(DIR* listing) const { ::closedir(listing); }
};

// Whether a listed entry is a regular file: the listing's type when it tells, else what the
// name leads to. 0 or 1, or -1 with errno set when that cannot be told.
int IsRegularEntry(int folder, const dirent& entry) {
    if (entry.d_type == DT_REG) {
        return 1;
    }
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
        return 0;
    }
    struct stat info {};
    if (::fstatat(folder, entry.d_name, &info, 0) != 0) {
        // A link that leads nowhere (or in a circle), or a name deleted since it was listed,
        // is no file; any other failure leaves open what the name is.
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 0 : -1;
    }
    return S_ISREG(info.st_mode) ? 1 : 0;
}

}  // namespace

UniqueFd OpenFolderForReading(const std::filesystem::path& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

HResult ListFileNamesAt(int folder, std::string_view pattern, std::vector<std::string>& names) {
    names.clear();
    // The listing owns a copy of the descriptor, which shares its position with the
    // original: rewound, so that a folder listed before is listed whole again.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return HResultFromLastError();
    }
    const std::unique_ptr<DIR, DirCloser> listing(::fdopendir(copy));
    if (!listing) {
        const HResult hr = HResultFromLastError();
        ::close(copy);
        return hr;
    }
    ::rewinddir(listing.get());
    const bool match_all = pattern == "*.*" || pattern == "*";
    for (;;) {
        errno = 0;  // readdir tells its end from its failure only by errno
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            return errno == 0 ? S_OK : HResultFromLastError();
        }
        const std::string_view name = entry->d_name;
        if (!match_all && !MatchesPattern(name, pattern)) {
            continue;
        }
        const int regular = IsRegularEntry(folder, *entry);
        if (regular < 0) {
            return HResultFromLastError();
        }
        if (regular > 0) {
            names.emplace_back(name);
        }
    }
}

}  // namespace curatrix
