// A preloaded library that makes chosen file-system calls of a program fail, so tests can see
// what the program does when a disk, a network share or a permission lets it down.
//
// CURATRIX_FAULT holds rules separated by ";", each
//
//     call:ERRNO:path-part[:skip[:times]]
//
// call      open, openat, fopen, opendir, fdopendir, readdir, fsync, fdatasync, syncfs, rename,
//           renameat, link, unlink, unlinkat, rmdir, mkdir, mkdirat, mkstemp, mkdtemp,
//           ftruncate, write, read, pread, pwrite, copy_file_range, close, fchmod, chmod, stat,
//           lstat, fstat, fstatat, statx, flock, fgetxattr, fsetxattr, fremovexattr
//           (mkstemps counts as mkstemp, the 64-bit twins as their plain call)
// ERRNO     EIO, ENOSPC, EACCES, EPERM, EROFS, ENOENT, EBUSY, EINTR, EDQUOT, ENOTDIR, EEXIST
// path-part the call fails only when its path contains this text; for calls on a descriptor
//           the path is the descriptor's (/proc/self/fd), for rename either path counts, and
//           for readdir the listed folder's; an empty part matches every path, and a part
//           that ends with "$" only a path that ends with the rest of it
// skip      matching calls let through before the first failure (default 0)
// times     failures after that (default: every later matching call)
//
// CURATRIX_FAULT_NTH fails one call picked by its number instead of its path, for sweeps that
// fail every call of a run in turn:
//
//     calls:N:ERRNO
//
// calls     the counted calls, separated by ",", or "all" for every call this library wraps
// N         the counted call that fails (from 1); 0 only counts
// ERRNO     as above
//
// CURATRIX_FAULT_COUNT_FILE=FILE appends the number of counted calls of the process to FILE
// when it ends (one line per process that ends normally), so a sweep knows how far N goes.
//
// Without CURATRIX_FAULT and CURATRIX_FAULT_NTH the library changes nothing.
// CURATRIX_FAULT_LOG=FILE appends one line per injected failure to FILE, so a test can tell that
// its rule was hit. The counters are per process: a program that starts another starts it with
// fresh counters, and a forked child counts from 0.
//
// A failed close still releases the descriptor, as the kernel's does; every other failed call
// does nothing but set errno. Wrapping mkstemp, mkstemps and mkdtemp counts the file or folder
// they make (the C library opens it internally, past the other wrappers); readdir stands for
// the getdents64 calls behind it.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct Rule {
    char call[16] = {};
    int error = 0;
    char path_part[512] = {};
    long skip = 0;
    long times = -1;
    std::atomic<long> seen{0};
};

constexpr int kMaxRules = 16;
Rule g_rules[kMaxRules];
int g_rule_count = 0;
std::once_flag g_parsed;
// Set while the library itself calls a function it wraps (reading /proc, writing the log).
thread_local bool t_inside = false;

struct ErrnoName {
    const char* name;
    int value;
};
constexpr ErrnoName kErrnoNames[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC},   {"EACCES", EACCES}, {"EPERM", EPERM},
    {"EROFS", EROFS},   {"ENOENT", ENOENT},   {"EBUSY", EBUSY},   {"EINTR", EINTR},
    {"EDQUOT", EDQUOT}, {"ENOTDIR", ENOTDIR}, {"EEXIST", EEXIST},
};

int ErrnoFromName(const char* name) {
    for (const ErrnoName& entry : kErrnoNames) {
        if (std::strcmp(entry.name, name) == 0)
            return entry.value;
    }
    return 0;
}

// Copies the field of `text` up to `separator` (or its end) into `out`, returns the rest.
const char* NextField(const char* text, char separator, char* out, size_t out_size) {
    size_t length = 0;
    while (text[length] != '\0' && text[length] != separator && text[length] != ';')
        ++length;
    const size_t copied = length < out_size - 1 ? length : out_size - 1;
    std::memcpy(out, text, copied);
    out[copied] = '\0';
    return text + length;
}

void ParseRules() {
    const char* spec = std::getenv("CURATRIX_FAULT");
    if (spec == nullptr)
        return;
    const char* cursor = spec;
    while (*cursor != '\0' && g_rule_count < kMaxRules) {
        Rule& rule = g_rules[g_rule_count];
        char field[512];
        cursor = NextField(cursor, ':', rule.call, sizeof rule.call);
        if (*cursor == ':')
            ++cursor;
        cursor = NextField(cursor, ':', field, sizeof field);
        rule.error = ErrnoFromName(field);
        if (*cursor == ':')
            ++cursor;
        cursor = NextField(cursor, ':', rule.path_part, sizeof rule.path_part);
        if (*cursor == ':') {
            cursor = NextField(cursor + 1, ':', field, sizeof field);
            rule.skip = std::strtol(field, nullptr, 10);
        }
        if (*cursor == ':') {
            cursor = NextField(cursor + 1, ':', field, sizeof field);
            rule.times = std::strtol(field, nullptr, 10);
        }
        while (*cursor != '\0' && *cursor != ';')
            ++cursor;
        if (*cursor == ';')
            ++cursor;
        if (rule.error != 0 && rule.call[0] != '\0')
            ++g_rule_count;
    }
}

void LogInjection(const char* call, const char* path, int error) {
    const char* log = std::getenv("CURATRIX_FAULT_LOG");
    if (log == nullptr)
        return;
    t_inside = true;
    if (FILE* out = std::fopen(log, "a")) {
        std::fprintf(out, "%s %s %s\n", call, path != nullptr ? path : "", std::strerror(error));
        std::fclose(out);
    }
    t_inside = false;
}

// Whether the path holds the part, or ends with it when the part ends with "$".
bool PartMatches(const char* path, const char* part) {
    if (path == nullptr)
        return false;
    const size_t part_length = std::strlen(part);
    if (part_length == 0 || part[part_length - 1] != '$')
        return std::strstr(path, part) != nullptr;
    const size_t path_length = std::strlen(path);
    return path_length >= part_length - 1 &&
           std::strncmp(path + path_length - (part_length - 1), part, part_length - 1) == 0;
}

// The error to inject into this call of `call` on `path` (and `other_path`), or 0.
int Injected(const char* call, const char* path, const char* other_path = nullptr) {
    if (t_inside)
        return 0;
    std::call_once(g_parsed, ParseRules);
    for (int index = 0; index < g_rule_count; ++index) {
        Rule& rule = g_rules[index];
        if (std::strcmp(rule.call, call) != 0)
            continue;
        const bool matches = rule.path_part[0] == '\0' || PartMatches(path, rule.path_part) ||
                             PartMatches(other_path, rule.path_part);
        if (!matches)
            continue;
        const long number = rule.seen.fetch_add(1);
        if (number < rule.skip)
            continue;
        if (rule.times >= 0 && number >= rule.skip + rule.times)
            continue;
        LogInjection(call, path, rule.error);
        return rule.error;
    }
    return 0;
}

bool AnyRuleFor(const char* call) {
    if (t_inside)
        return false;
    std::call_once(g_parsed, ParseRules);
    for (int index = 0; index < g_rule_count; ++index) {
        if (std::strcmp(g_rules[index].call, call) == 0)
            return true;
    }
    return false;
}

// The path a descriptor stands for; empty when it cannot be told.
struct FdPath {
    char text[4096] = {};
};

FdPath PathOfFd(int fd) {
    FdPath result;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    t_inside = true;
    const ssize_t length = ::readlink(link, result.text, sizeof result.text - 1);
    t_inside = false;
    if (length > 0)
        result.text[length] = '\0';
    return result;
}

// A path relative to a folder descriptor, made absolute where the descriptor tells its path.
FdPath PathAt(int dirfd, const char* path) {
    FdPath result;
    if (path == nullptr)
        return result;
    if (path[0] == '/' || dirfd == AT_FDCWD) {
        std::snprintf(result.text, sizeof result.text, "%s", path);
        return result;
    }
    const FdPath folder = PathOfFd(dirfd);
    const size_t folder_length = std::strlen(folder.text);
    const size_t path_length = std::strlen(path);
    if (folder_length + 1 + path_length >= sizeof result.text)
        return result;
    std::memcpy(result.text, folder.text, folder_length);
    result.text[folder_length] = '/';
    std::memcpy(result.text + folder_length + 1, path, path_length + 1);
    return result;
}

// ---------------------------------------------------------------------------------------
// The N-th counted call

struct NthRule {
    char calls[520] = {};  // ",open,read," or ",all,"
    long number = 0;       // 0: only count
    int error = 0;
};

NthRule g_nth;
bool g_nth_active = false;
std::atomic<long> g_counted{0};
std::once_flag g_nth_parsed;

void ParseNth() {
    const char* spec = std::getenv("CURATRIX_FAULT_NTH");
    if (spec == nullptr || spec[0] == '\0')
        return;
    char field[512];
    const char* cursor = NextField(spec, ':', field, sizeof field);
    std::snprintf(g_nth.calls, sizeof g_nth.calls, ",%s,", field);
    if (*cursor == ':') {
        cursor = NextField(cursor + 1, ':', field, sizeof field);
        g_nth.number = std::strtol(field, nullptr, 10);
    }
    if (*cursor == ':') {
        NextField(cursor + 1, ':', field, sizeof field);
        g_nth.error = ErrnoFromName(field);
    }
    if (g_nth.error == 0)
        g_nth.number = 0;
    g_nth_active = true;
}

bool Counts(const char* call) {
    if (std::strstr(g_nth.calls, ",all,") != nullptr)
        return true;
    char needle[40];
    std::snprintf(needle, sizeof needle, ",%s,", call);
    return std::strstr(g_nth.calls, needle) != nullptr;
}

// Counts this call when its kind is counted; the error to inject when it is the chosen one.
int CountedFault(const char* call) {
    if (t_inside)
        return 0;
    std::call_once(g_nth_parsed, ParseNth);
    if (!g_nth_active || !Counts(call))
        return 0;
    const long number = g_counted.fetch_add(1, std::memory_order_relaxed) + 1;
    return number == g_nth.number ? g_nth.error : 0;
}

void WriteCount() {
    const char* file = std::getenv("CURATRIX_FAULT_COUNT_FILE");
    if (!g_nth_active || file == nullptr)
        return;
    t_inside = true;
    if (FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%ld\n", g_counted.load());
        std::fclose(out);
    }
    t_inside = false;
}

// Runs after the program's own destructors, so their calls are counted too.
__attribute__((destructor)) void WriteCountAtExit() {
    WriteCount();
}

// A forked child counts its own calls.
__attribute__((constructor)) void ResetCountInChildren() {
    ::pthread_atfork(nullptr, nullptr, [] { g_counted.store(0); });
}

// The error to inject into this call of `call`, or 0: the N-th counted call, then the rules.
// `path_of` gives the path the call works on; it is only worked out when it is needed.
template <typename PathOf>
int Fault(const char* call, PathOf path_of) {
    if (const int error = CountedFault(call)) {
        LogInjection(call, path_of().text, error);
        return error;
    }
    if (!AnyRuleFor(call))
        return 0;
    return Injected(call, path_of().text);
}

// A path that is there already, in the shape Fault takes.
FdPath PathText(const char* path) {
    FdPath result;
    if (path != nullptr)
        std::snprintf(result.text, sizeof result.text, "%s", path);
    return result;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int FailWith(int error) {
    errno = error;
    return -1;
}

mode_t ModeArgument(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t)
                                                                      : 0;
}

// Calls on a descriptor; the rule names the plain call (read for __read_chk, pread for
// pread64 and __pread_chk, ...).
const char* RuleName(const char* call) {
    if (std::strncmp(call, "__", 2) == 0)
        call += 2;
    static const char* const kPlain[] = {"pread", "pwrite", "ftruncate", "read", "fstat"};
    for (const char* plain : kPlain) {
        if (std::strncmp(call, plain, std::strlen(plain)) == 0)
            return plain;
    }
    return call;
}

}  // namespace

extern "C" {

// Each call and its large-file twin (open64, ...) share one rule name.
#define CURATRIX_OPEN_CALL(name)                                               \
    int name(const char* path, int flags, ...) {                               \
        va_list arguments;                                                     \
        va_start(arguments, flags);                                            \
        const mode_t mode = ModeArgument(flags, arguments);                    \
        va_end(arguments);                                                     \
        if (const int error = Fault("open", [&] { return PathText(path); })) { \
            return FailWith(error);                                            \
        }                                                                      \
        static const auto next = Next<int (*)(const char*, int, ...)>(#name);  \
        return next(path, flags, mode);                                        \
    }

#define CURATRIX_OPENAT_CALL(name)                                                    \
    int name(int dirfd, const char* path, int flags, ...) {                           \
        va_list arguments;                                                            \
        va_start(arguments, flags);                                                   \
        const mode_t mode = ModeArgument(flags, arguments);                           \
        va_end(arguments);                                                            \
        if (const int error = Fault("openat", [&] { return PathAt(dirfd, path); })) { \
            return FailWith(error);                                                   \
        }                                                                             \
        static const auto next = Next<int (*)(int, const char*, int, ...)>(#name);    \
        return next(dirfd, path, flags, mode);                                        \
    }

#define CURATRIX_FOPEN_CALL(name)                                                  \
    FILE* name(const char* path, const char* mode) {                               \
        if (const int error = Fault("fopen", [&] { return PathText(path); })) {    \
            errno = error;                                                         \
            return nullptr;                                                        \
        }                                                                          \
        static const auto next = Next<FILE* (*)(const char*, const char*)>(#name); \
        return next(path, mode);                                                   \
    }

#define CURATRIX_READDIR_CALL(name, entry_type)                                               \
    struct entry_type* name(DIR* listing) {                                                   \
        if (const int error = Fault("readdir", [&] { return PathOfFd(::dirfd(listing)); })) { \
            errno = error;                                                                    \
            return nullptr;                                                                   \
        }                                                                                     \
        static const auto next = Next<struct entry_type* (*)(DIR*)>(#name);                   \
        return next(listing);                                                                 \
    }

#define CURATRIX_PATH_STAT_CALL(name, rule, stat_type)                                 \
    int name(const char* path, struct stat_type* info) {                               \
        if (const int error = Fault(rule, [&] { return PathText(path); })) {           \
            return FailWith(error);                                                    \
        }                                                                              \
        static const auto next = Next<int (*)(const char*, struct stat_type*)>(#name); \
        return next(path, info);                                                       \
    }

#define CURATRIX_FSTATAT_CALL(name, stat_type)                                                   \
    int name(int dirfd, const char* path, struct stat_type* info, int flags) {                   \
        if (const int error = Fault("fstatat", [&] { return PathAt(dirfd, path); })) {           \
            return FailWith(error);                                                              \
        }                                                                                        \
        static const auto next = Next<int (*)(int, const char*, struct stat_type*, int)>(#name); \
        return next(dirfd, path, info, flags);                                                   \
    }

#define CURATRIX_MKSTEMP_CALL(name, parameters, arguments)                           \
    int name parameters {                                                            \
        if (const int error = Fault("mkstemp", [&] { return PathText(pattern); })) { \
            return FailWith(error);                                                  \
        }                                                                            \
        static const auto next = Next<int(*) parameters>(#name);                     \
        return next arguments;                                                       \
    }

CURATRIX_OPEN_CALL(open)
CURATRIX_OPEN_CALL(open64)
CURATRIX_OPENAT_CALL(openat)
CURATRIX_OPENAT_CALL(openat64)
CURATRIX_FOPEN_CALL(fopen)
CURATRIX_FOPEN_CALL(fopen64)
CURATRIX_READDIR_CALL(readdir, dirent)
CURATRIX_READDIR_CALL(readdir64, dirent64)
CURATRIX_PATH_STAT_CALL(stat, "stat", stat)
CURATRIX_PATH_STAT_CALL(stat64, "stat", stat64)
CURATRIX_PATH_STAT_CALL(lstat, "lstat", stat)
CURATRIX_PATH_STAT_CALL(lstat64, "lstat", stat64)
CURATRIX_FSTATAT_CALL(fstatat, stat)
CURATRIX_FSTATAT_CALL(fstatat64, stat64)
CURATRIX_MKSTEMP_CALL(mkstemp, (char* pattern), (pattern))
CURATRIX_MKSTEMP_CALL(mkstemp64, (char* pattern), (pattern))
CURATRIX_MKSTEMP_CALL(mkstemps, (char* pattern, int suffix_length), (pattern, suffix_length))
CURATRIX_MKSTEMP_CALL(mkstemps64, (char* pattern, int suffix_length), (pattern, suffix_length))

#undef CURATRIX_OPEN_CALL
#undef CURATRIX_OPENAT_CALL
#undef CURATRIX_FOPEN_CALL
#undef CURATRIX_READDIR_CALL
#undef CURATRIX_PATH_STAT_CALL
#undef CURATRIX_FSTATAT_CALL
#undef CURATRIX_MKSTEMP_CALL

DIR* opendir(const char* path) {
    if (const int error = Fault("opendir", [&] { return PathText(path); })) {
        errno = error;
        return nullptr;
    }
    static const auto next = Next<DIR* (*)(const char*)>("opendir");
    return next(path);
}

DIR* fdopendir(int fd) {
    if (const int error = Fault("fdopendir", [&] { return PathOfFd(fd); })) {
        errno = error;
        return nullptr;
    }
    static const auto next = Next<DIR* (*)(int)>("fdopendir");
    return next(fd);
}

char* mkdtemp(char* pattern) {
    if (const int error = Fault("mkdtemp", [&] { return PathText(pattern); })) {
        errno = error;
        return nullptr;
    }
    static const auto next = Next<char* (*)(char*)>("mkdtemp");
    return next(pattern);
}

#define CURATRIX_FD_CALL(name, result_type, parameters, arguments)                    \
    result_type name parameters {                                                     \
        if (const int error = Fault(RuleName(#name), [&] { return PathOfFd(fd); })) { \
            errno = error;                                                            \
            return -1;                                                                \
        }                                                                             \
        static const auto next = Next<result_type(*) parameters>(#name);              \
        return next arguments;                                                        \
    }

CURATRIX_FD_CALL(fsync, int, (int fd), (fd))
CURATRIX_FD_CALL(fdatasync, int, (int fd), (fd))
CURATRIX_FD_CALL(syncfs, int, (int fd), (fd))
CURATRIX_FD_CALL(ftruncate, int, (int fd, off_t length), (fd, length))
CURATRIX_FD_CALL(ftruncate64, int, (int fd, off64_t length), (fd, length))
CURATRIX_FD_CALL(write, ssize_t, (int fd, const void* data, size_t size), (fd, data, size))
CURATRIX_FD_CALL(read, ssize_t, (int fd, void* data, size_t size), (fd, data, size))
CURATRIX_FD_CALL(pread, ssize_t, (int fd, void* data, size_t size, off_t offset),
                 (fd, data, size, offset))
CURATRIX_FD_CALL(pread64, ssize_t, (int fd, void* data, size_t size, off64_t offset),
                 (fd, data, size, offset))
CURATRIX_FD_CALL(pwrite, ssize_t, (int fd, const void* data, size_t size, off_t offset),
                 (fd, data, size, offset))
CURATRIX_FD_CALL(pwrite64, ssize_t, (int fd, const void* data, size_t size, off64_t offset),
                 (fd, data, size, offset))
// Programs built with _FORTIFY_SOURCE read through these.
CURATRIX_FD_CALL(__read_chk, ssize_t, (int fd, void* data, size_t size, size_t capacity),
                 (fd, data, size, capacity))
CURATRIX_FD_CALL(__pread_chk, ssize_t,
                 (int fd, void* data, size_t size, off_t offset, size_t capacity),
                 (fd, data, size, offset, capacity))
CURATRIX_FD_CALL(__pread64_chk, ssize_t,
                 (int fd, void* data, size_t size, off64_t offset, size_t capacity),
                 (fd, data, size, offset, capacity))
CURATRIX_FD_CALL(fchmod, int, (int fd, mode_t mode), (fd, mode))
CURATRIX_FD_CALL(fstat, int, (int fd, struct stat* info), (fd, info))
CURATRIX_FD_CALL(fstat64, int, (int fd, struct stat64* info), (fd, info))
CURATRIX_FD_CALL(flock, int, (int fd, int operation), (fd, operation))
CURATRIX_FD_CALL(fgetxattr, ssize_t, (int fd, const char* name, void* value, size_t size),
                 (fd, name, value, size))
CURATRIX_FD_CALL(fsetxattr, int,
                 (int fd, const char* name, const void* value, size_t size, int flags),
                 (fd, name, value, size, flags))
CURATRIX_FD_CALL(fremovexattr, int, (int fd, const char* name), (fd, name))

#undef CURATRIX_FD_CALL

// The descriptor goes whatever close reports, as with the kernel's close.
int close(int fd) {
    const int error = Fault("close", [&] { return PathOfFd(fd); });
    static const auto next = Next<int (*)(int)>("close");
    const int result = next(fd);
    return error != 0 ? FailWith(error) : result;
}

ssize_t copy_file_range(int fd, off64_t* in_offset, int out_fd, off64_t* out_offset, size_t size,
                        unsigned flags) {
    if (const int error = Fault("copy_file_range", [&] { return PathOfFd(out_fd); })) {
        return FailWith(error);
    }
    static const auto next =
        Next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
    return next(fd, in_offset, out_fd, out_offset, size, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* info) {
    if (const int error = Fault("statx", [&] { return PathAt(dirfd, path); })) {
        return FailWith(error);
    }
    static const auto next = Next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
    return next(dirfd, path, flags, mask, info);
}

// Rules on the two-path calls match either path.
int rename(const char* from, const char* to) {
    if (const int error = CountedFault("rename")) {
        LogInjection("rename", from, error);
        return FailWith(error);
    }
    if (const int error = Injected("rename", from, to))
        return FailWith(error);
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

int RenameAtFault(int from_dir, const char* from, int to_dir, const char* to) {
    if (const int error = CountedFault("renameat")) {
        LogInjection("renameat", PathAt(from_dir, from).text, error);
        return error;
    }
    if (!AnyRuleFor("renameat"))
        return 0;
    return Injected("renameat", PathAt(from_dir, from).text, PathAt(to_dir, to).text);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (const int error = RenameAtFault(from_dir, from, to_dir, to))
        return FailWith(error);
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return next(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (const int error = RenameAtFault(from_dir, from, to_dir, to))
        return FailWith(error);
    static const auto next =
        Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return next(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
    if (const int error = CountedFault("link")) {
        LogInjection("link", to, error);
        return FailWith(error);
    }
    if (const int error = Injected("link", from, to))
        return FailWith(error);
    static const auto next = Next<int (*)(const char*, const char*)>("link");
    return next(from, to);
}

#define CURATRIX_PATH_CALL(name, parameters, arguments)                       \
    int name parameters {                                                     \
        if (const int error = Fault(#name, [&] { return PathText(path); })) { \
            return FailWith(error);                                           \
        }                                                                     \
        static const auto next = Next<int(*) parameters>(#name);              \
        return next arguments;                                                \
    }

#define CURATRIX_PATH_AT_CALL(name, parameters, arguments)                         \
    int name parameters {                                                          \
        if (const int error = Fault(#name, [&] { return PathAt(dirfd, path); })) { \
            return FailWith(error);                                                \
        }                                                                          \
        static const auto next = Next<int(*) parameters>(#name);                   \
        return next arguments;                                                     \
    }

CURATRIX_PATH_CALL(unlink, (const char* path), (path))
CURATRIX_PATH_CALL(rmdir, (const char* path), (path))
CURATRIX_PATH_CALL(mkdir, (const char* path, mode_t mode), (path, mode))
CURATRIX_PATH_CALL(chmod, (const char* path, mode_t mode), (path, mode))
CURATRIX_PATH_AT_CALL(unlinkat, (int dirfd, const char* path, int flags), (dirfd, path, flags))
CURATRIX_PATH_AT_CALL(mkdirat, (int dirfd, const char* path, mode_t mode), (dirfd, path, mode))

#undef CURATRIX_PATH_CALL
#undef CURATRIX_PATH_AT_CALL

}  // extern "C"
