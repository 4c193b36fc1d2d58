/*
 * Wraps POSIX and std::filesystem calls for the rest of the program: joining paths and checking
 * names taken from data, existence and type checks, listing with case-insensitive wildcards,
 * atomic writes and replacement, mode and umask handling, and whole-file reads and comparison.
 * Failures come back as HResult values built from errno, as bool, optional or an errno number,
 * depending on the function. Every std::filesystem call uses its error_code overload, so no
 * exception leaves these functions. WriteFileAtomic builds on WriteAllToDescriptor, ReplaceFile on
 * ReadFileBytes and WriteFileAtomic, ReadFileBytes on ReadWholeFile and ReadAllFromDescriptor, and
 * SameFileBytes on ReadUpTo.
 */
#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/text.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace {

std::string NormaliseSeparators(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

}  // namespace

fs::path JoinPath(const fs::path& base, std::string_view name) {
    std::string normalised = NormaliseSeparators(name);
    // Leading slashes are stripped because appending an absolute path with operator/ replaces the
    // base; "\\sub\\a.jpg" joins as base/"sub/a.jpg".
    while (!normalised.empty() && normalised.front() == '/') {
        normalised.erase(normalised.begin());
    }
    if (base.empty()) {
        return fs::path(normalised);
    }
    return normalised.empty() ? base : base / fs::path(normalised);
}

bool PathExists(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

HResult LookUpPath(const fs::path& path, bool& exists) {
    exists = false;
    struct stat info {};
    // stat follows links, so a link whose target is missing counts as absent.
    if (::stat(path.c_str(), &info) == 0) {
        exists = true;
        return S_OK;
    }
    // A missing entry (ENOENT) or a file where a folder was expected on the way (ENOTDIR) means
    // absent with S_OK; any other errno is reported as the failure.
    return errno == ENOENT || errno == ENOTDIR ? S_OK : HResultFromLastError();
}

bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool DeleteFileForce(const fs::path& path) {
    // The file's own permissions never stand in the way of unlink: only its folder's do.
    if (::unlink(path.c_str()) == 0) {
        return true;
    }
    // On any failure other than ENOENT, success is reported only if the path is gone after all.
    return errno == ENOENT ? false : !PathExists(path);
}

bool CopyFileOverwrite(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

bool CreateFolderWithParents(const fs::path& folder) {
    if (folder.empty()) {
        return false;
    }
    std::error_code ec;
    // Its error is not checked here: the folder existing afterwards decides, even when another
    // process made it first.
    fs::create_directories(folder, ec);
    std::error_code type_ec;
    if (fs::is_directory(folder, type_ec)) {
        return true;
    }
    // Callers report errno: it must be the cause of the failed creation, not what the check
    // above left there (ENOENT for a folder that could not be made).
    errno = ec ? ec.value() : (type_ec ? type_ec.value() : ENOTDIR);
    return false;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    // Iterative wildcard match with single backtracking point for "*".
    std::size_t n = 0, p = 0, star = std::string_view::npos, mark = 0;
    // Folds only ASCII A–Z; '?' matches any one character, whatever its case.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
            ++n, ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "abc" matches "abc*".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

HResult ListFiles(const fs::path& folder, std::string_view pattern, std::vector<fs::path>& files) {
    files.clear();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        // A missing folder is an empty listing with S_OK, not an error.
        return ec == std::errc::no_such_file_or_directory ? S_OK : HResultFromErrno(ec.value());
    }
    // "*.*" matches every name on the original platform, extension or not.
    const bool match_all = pattern == "*.*" || pattern == "*";
    // The non-throwing increment: a listing that fails part way is a result, not an exception.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (!match_all && !MatchesPattern(path.filename().native(), pattern)) {
            continue;
        }
        std::error_code type_ec;
        // is_regular_file follows links, so a link to a regular file is listed.
        const bool regular = it->is_regular_file(type_ec);
        // A link that leads nowhere (or in a circle) is no file; any other failure leaves
        // open what the name is.
        if (type_ec && type_ec != std::errc::no_such_file_or_directory &&
            type_ec != std::errc::not_a_directory &&
            type_ec != std::errc::too_many_symbolic_link_levels) {
            return HResultFromErrno(type_ec.value());
        }
        if (regular) {
            files.push_back(path);
        }
    }
    // ec here holds any failure from increment, which also ends the loop.
    return ec ? HResultFromErrno(ec.value()) : S_OK;
}

std::vector<fs::path> ListFiles(const fs::path& folder, std::string_view pattern) {
    std::vector<fs::path> files;
    // What the failure cut short stays out; the callers of this form accept that.
    IgnoreResult(ListFiles(folder, pattern, files));
    return files;
}

fs::path UniqueNameWithSuffix(const fs::path& base, bool keep_extension) {
    if (!PathExists(base)) {
        return base;
    }
    const fs::path parent = base.parent_path();
    // With keep_extension, "photo.jpg" gives "photo1.jpg", "photo2.jpg"; without it, "photo.jpg1".
    const std::string stem = keep_extension ? base.stem().string() : base.filename().string();
    const std::string extension = keep_extension ? base.extension().string() : std::string();
    // The counter has no upper bound; the loop ends only at a name PathExists reports absent.
    for (unsigned counter = 1;; ++counter) {
        fs::path candidate = parent / (stem + std::to_string(counter) + extension);
        if (!PathExists(candidate)) {
            return candidate;
        }
    }
}

std::optional<fs::path> SafeRelativePath(std::string_view name) {
    const std::string normalised = NormaliseSeparators(name);
    if (normalised.empty() || normalised.front() == '/') {
        return std::nullopt;
    }
    // Refuses drive-letter forms such as "C:foo" as well as "C:/foo".
    if (normalised.size() >= 2 && normalised[1] == ':' &&
        ((normalised[0] >= 'A' && normalised[0] <= 'Z') ||
         (normalised[0] >= 'a' && normalised[0] <= 'z'))) {
        return std::nullopt;
    }
    fs::path relative;
    std::size_t start = 0;
    // The <= lets the last part, or an empty one after a trailing slash, be handled; start then
    // passes the size and the loop ends.
    while (start <= normalised.size()) {
        std::size_t end = normalised.find('/', start);
        if (end == std::string::npos) {
            end = normalised.size();
        }
        const std::string_view part(normalised.data() + start, end - start);
        if (part == "..") {
            return std::nullopt;
        }
        // Empty and "." parts are dropped: "a\\.\\b//c" gives "a/b/c", while "./." leaves nothing
        // and is refused below.
        if (!part.empty() && part != ".") {
            relative /= fs::path(std::string(part));
        }
        start = end + 1;
    }
    if (relative.empty()) {
        return std::nullopt;
    }
    return relative;
}

HResult WriteFileAtomic(const fs::path& target, std::string_view bytes) {
    // A bare file name gets "." as its folder, so the temporary file and the directory fsync use
    // the current folder.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // ".curatrix-": the mark of the program's working names (see kWorkingNameMark).
    std::string name(1, '.');
    name.append(target.filename().string()).append(".curatrix-XXXXXX");
    // The temporary file sits in the target's folder, so the rename below stays on one file system
    // and replaces the target in a single step.
    std::string pattern = (folder / name).string();
    // mkstemp rewrites the six X's in place in pattern, which then names the created file.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return HResultFromLastError();
    }
    bool ok = WriteAllToDescriptor(fd, bytes) && ::fsync(fd) == 0;
    // errno is saved before close and chmod can overwrite it.
    int saved = errno;
    // Some file systems report a lost write only when the file is closed.
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // The target takes the usual mode, not the temporary file's private one.
    if (ok && ::chmod(pattern.c_str(), 0644) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        // The failure above is the one to report; the unlink cannot make it worse.
        ::unlink(pattern.c_str());
        return HResultFromErrno(saved);
    }
    if (::rename(pattern.c_str(), target.c_str()) != 0) {
        const HResult hr = HResultFromLastError();
        ::unlink(pattern.c_str());
        return hr;
    }
    // The new name lasts only once the folder that holds it is on disk too.
    const UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent || ::fsync(parent.get()) != 0) {
        // The rename has already happened here, so a failure means the target holds the new bytes
        // but the new name may not yet be on disk.
        return HResultFromLastError();
    }
    return S_OK;
}

HResult ReplaceFile(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return S_OK;
    }
    // EXDEV means the two paths are on different file systems, where rename cannot work; only then
    // is the file copied.
    if (errno != EXDEV) {
        return HResultFromLastError();
    }
    auto bytes = ReadFileBytes(from);
    if (!bytes) {
        // A read failure gives the generic E_FAIL; no errno is carried.
        return E_FAIL;
    }
    const HResult hr = WriteFileAtomic(to, *bytes);
    // The source is removed only after the target is written, and a failed unlink is not reported.
    if (Succeeded(hr)) {
        ::unlink(from.c_str());
    }
    return hr;
}

// The umask cannot be read without changing it, which would race with other threads that
// create files; the kernel reports it in /proc instead.
mode_t ProcessUmask() {
    // Read once per process; 022 is used when /proc cannot be opened or has no Umask line.
    static const mode_t mask = [] {
        mode_t value = 022;
        // "e" opens the stream with close-on-exec.
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr) {
                unsigned parsed = 0;
                // The format's space matches the tab in "Umask:\t0027", and %o reads octal, giving
                // 027.
                if (std::sscanf(line, "Umask: %o", &parsed) == 1) {
                    value = static_cast<mode_t>(parsed);
                    break;
                }
            }
            std::fclose(status);
        }
        return value;
    }();
    return mask;
}

HResult ModeForReplacing(const fs::path& replaced, mode_t& mode) {
    struct stat existing {};
    // With a umask of 022 this is 0644; a replaced path that exists but is not a regular file also
    // leaves this default.
    mode = 0666 & ~ProcessUmask();
    if (::stat(replaced.c_str(), &existing) == 0) {
        if (S_ISREG(existing.st_mode)) {
            // 07777 keeps the permission bits together with setuid, setgid and sticky, dropping
            // the file-type bits.
            mode = existing.st_mode & 07777;
        }
    } else if (errno != ENOENT) {
        return HResultFromLastError();
    }
    return S_OK;
}

HResult SetModeOfReplacedFile(const fs::path& file, const fs::path& replaced) {
    mode_t mode = 0;
    const HResult looked = ModeForReplacing(replaced, mode);
    if (Failed(looked)) {
        return looked;
    }
    return ::chmod(file.c_str(), mode) == 0 ? S_OK : HResultFromLastError();
}

fs::path CreatePrivateTempFile(const fs::path& folder, std::string_view prefix,
                               std::string_view suffix) {
    std::string pattern =
        (folder / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
    // mkstemps keeps the suffix's characters after the six X's; the descriptor is closed at once,
    // and the file stays for the caller.
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    return fs::path(pattern);
}

fs::path CreatePrivateTempFolder(const fs::path& folder, std::string_view prefix) {
    std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return fs::path(pattern);
}

bool WriteAllToDescriptor(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::optional<std::string> ReadFileBytes(const fs::path& path) {
    std::string bytes;
    // ReadWholeFile clears the string first, so a failure never hands back partial bytes.
    if (ReadWholeFile(path, bytes) != 0) {
        return std::nullopt;
    }
    return bytes;
}

int ReadWholeFile(const fs::path& path, std::string& bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Falls back to EIO so that a failure is never reported as 0, which means success.
        return errno != 0 ? errno : EIO;
    }
    const bool read = ReadAllFromDescriptor(fd, bytes);
    // errno is taken before close can change it.
    const int error = errno;
    ::close(fd);
    return read ? 0 : (error != 0 ? error : EIO);
}

bool ReadAllFromDescriptor(int fd, std::string& bytes) {
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Appends to whatever bytes already holds; only ReadWholeFile clears it first.
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

ssize_t ReadUpTo(int fd, char* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, buffer + done, length - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    // Fewer bytes than length are returned only when the file ended first.
    return static_cast<ssize_t>(done);
}

bool SameFileBytes(const fs::path& first, const fs::path& second) {
    const UniqueFd a(::open(first.c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd b(::open(second.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat a_info {};
    struct stat b_info {};
    // Comparing sizes first settles files of different lengths without reading them.
    if (!a || !b || ::fstat(a.get(), &a_info) != 0 || ::fstat(b.get(), &b_info) != 0 ||
        !S_ISREG(a_info.st_mode) || !S_ISREG(b_info.st_mode) || a_info.st_size != b_info.st_size) {
        return false;
    }
    // Compared piece by piece in buffers the thread keeps: a gallery manifest runs to tens
    // of megabytes.
    constexpr std::size_t kPiece = std::size_t{256} << 10;
    // Allocated once per thread and reused by every later call on that thread, 256 KiB for each
    // file.
    thread_local std::unique_ptr<char[]> a_piece(new char[kPiece]);
    thread_local std::unique_ptr<char[]> b_piece(new char[kPiece]);
    for (;;) {
        const ssize_t a_got = ReadUpTo(a.get(), a_piece.get(), kPiece);
        const ssize_t b_got = ReadUpTo(b.get(), b_piece.get(), kPiece);
        if (a_got < 0 || a_got != b_got ||
            std::memcmp(a_piece.get(), b_piece.get(), static_cast<std::size_t>(a_got)) != 0) {
            return false;
        }
        // A short piece means both files have ended; files whose size is a multiple of the piece,
        // say 512 KiB, end on a further round that reads 0 bytes from each and compares nothing.
        if (static_cast<std::size_t>(a_got) < kPiece) {
            return true;
        }
    }
}

bool IsEntryOf(int descriptor, int folder, const char* name) {
    bool same = false;
    // A look that fails counts as not the same entry.
    return Succeeded(LookUpEntryOf(descriptor, folder, name, same)) && same;
}

HResult LookUpEntryOf(int descriptor, int folder, const char* name, bool& same) {
    same = false;
    struct stat open_one {};
    struct stat named {};
    if (::fstat(descriptor, &open_one) != 0) {
        return HResultFromLastError();
    }
    // AT_SYMLINK_NOFOLLOW compares the name itself, so a link to the open file does not count as
    // that entry.
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? S_OK : HResultFromLastError();
    }
    // Device and inode together identify a file; inode numbers alone repeat across file systems.
    same = open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino;
    return S_OK;
}

void RemoveTree(const fs::path& path) {
    std::error_code ec;
    // The error_code overload keeps a failure from throwing; what could not be removed stays.
    fs::remove_all(path, ec);
}

}  // namespace curatrix
