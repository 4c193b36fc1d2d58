/*
 * Gives tests scoped resources that undo themselves on destruction: temporary folders, environment
 * variables, read-only trees and tmpfs mounts. It also spawns programs with their output captured
 * to files. RunningProgram builds the child's environment from the current one plus overrides, and
 * Wait reaps the child and reads the captured output. RunProgram and RunCuratrix chain these with
 * the environment and command-line builders at the end, which point the program's folders and
 * settings into a test folder.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace curatrix::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "curatrix-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder; the edited pattern
    // becomes the path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only files and folders left by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Rights are added as each entry is visited, before the iterator descends into it, so a
        // locked folder becomes listable. Any error ends the walk silently, and removal is still
        // tried.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // The previous value is kept for the destructor. A variable that was unset before ends up
    // unset again.
    if (const char* old = std::getenv(name_.c_str())) {
        old_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

namespace {

// Sets or clears the immutable attribute; false (errno set) when the file system refuses.
bool SetImmutable(const fs::path& path, bool immutable) {
    // O_NOFOLLOW avoids acting through a symlink, and O_NONBLOCK keeps opening a FIFO from
    // blocking.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // errno is saved across close so the caller's strerror reports the ioctl's failure.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

}  // namespace

ReadOnlyTree::ReadOnlyTree(const fs::path& root) {
    std::vector<fs::path> paths{root};
    // symlink_status keeps a symlinked root from being walked. Every path is gathered before any
    // permission changes.
    if (fs::is_directory(fs::symlink_status(root))) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            paths.push_back(entry.path());
        }
    }
    constexpr fs::perms kWrite =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    for (const fs::path& path : paths) {
        const auto status = fs::symlink_status(path);
        // Skipped because changing a symlink's permissions would act on its target.
        if (fs::is_symlink(status)) {
            continue;
        }
        entries_.push_back({path, status.permissions(), false});
        fs::permissions(path, kWrite, fs::perm_options::remove);
        // Permission bits do not stop root, so as root each entry is also made immutable. The
        // first refusal undoes everything so far and leaves the reason in reason_.
        if (::geteuid() == 0) {
            if (!SetImmutable(path, true)) {
                reason_ = "running as root, and " + path.string() +
                          " cannot be made immutable here: " + std::strerror(errno);
                Restore();
                return;
            }
            entries_.back().immutable = true;
        }
    }
}

ReadOnlyTree::~ReadOnlyTree() {
    Restore();
}

void ReadOnlyTree::Restore() {
    // Undoes in reverse order, clearing immutability before restoring the saved bits. Errors are
    // ignored so every entry is tried, and the cleared list makes a second call do nothing.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->immutable) {
            SetImmutable(it->path, false);
        }
        std::error_code ec;
        fs::permissions(it->path, it->perms, ec);
    }
    entries_.clear();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed open or write leaves the stream failed, so either one throws. An existing file is
    // truncated.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    // A file that cannot be opened yields an empty string, not an error.
    buffer << in.rdbuf();
    return buffer.str();
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& env) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        // The program opens windows when it finds a display; tests that want one say so.
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY") {
            continue;
        }
        // An inherited variable named in env is dropped here and env's value is appended below. So
        // an inherited LANG=fr_FR with env {LANG: C} leaves only LANG=C.
        if (env.find(name) == env.end()) {
            environment.push_back(entry);
        }
    }
    for (const auto& [name, value] : env) {
        environment.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> args;
    // posix_spawn takes mutable char pointers, so argv is copied and lives until the call returns.
    // args[0] must be a path because PATH is not searched.
    std::vector<std::string> copy = argv;
    for (auto& arg : copy) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);

    const fs::path out_path = capture_ / "out";
    const fs::path err_path = capture_ / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads /dev/null, while stdout and stderr go to files that Wait reads back.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The program gets the signals a terminal would give it, whatever the test runner blocks
    // or ignores (a shell's background job ignores Ctrl-C).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    // No signal stays blocked, and only SIGINT is reset to its default action.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    if (::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data()) == 0) {
        // pid_ is set only when the spawn succeeds.
        pid_ = pid;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // A child still running is killed and then reaped, so no zombie outlives the object.
        Wait();
    }
}

bool RunningProgram::Signal(int signal_number) const {
    return pid_ > 0 && ::kill(pid_, signal_number) == 0;
}

ProcessResult RunningProgram::Wait() {
    ProcessResult result;
    if (pid_ > 0) {
        int status = 0;
        pid_t waited = -1;
        do {
            waited = ::waitpid(pid_, &status, 0);
        } while (waited < 0 && errno == EINTR);
        // Cleared so that a later Wait or the destructor does not wait on the same child again.
        pid_ = -1;
        if (waited > 0) {
            // A death by signal maps as a shell maps it; SIGKILL (9) gives 137.
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    result.out = ReadFile(capture_ / "out");
    result.err = ReadFile(capture_ / "err");
    return result;
}

ScopedTmpfs::ScopedTmpfs(fs::path at, const std::string& options) : at_(std::move(at)) {
    std::error_code ec;
    fs::create_directories(at_, ec);
    // Only root mounts. Anywhere else mounted_ stays false and the folder stays a plain one.
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

ScopedTmpfs::~ScopedTmpfs() {
    if (mounted_) {
        ::umount2(at_.c_str(), MNT_DETACH);
    }
}

int ThreadNiceness() {
    // Given a thread id, getpriority on Linux reads that thread's nice value rather than the
    // process's.
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

std::map<std::string, std::string> FaultEnvironment(const std::string& rules) {
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    std::string asan = sanitizer_options != nullptr ? sanitizer_options : "";
    // Existing options are kept and the flag is appended, so "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0". The preloaded shim comes ahead of the ASan
    // runtime, which this check would otherwise reject.
    asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    return {{"LD_PRELOAD", CURATRIX_FAULT_SHIM}, {"CURATRIX_FAULT", rules}, {"ASAN_OPTIONS", asan}};
}

ProcessResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env) {
    // The temporary is already reaped when destroyed, so its destructor kills nothing.
    return RunningProgram(argv, env).Wait();
}

std::map<std::string, std::string> CuratrixEnvironment(const fs::path& folder) {
    std::map<std::string, std::string> env = CLocaleEnvironment();
    // map::insert keeps any key CLocaleEnvironment already set. The empty proxy values replace the
    // inherited ones in the child.
    env.insert({{"CURATRIX_SETTINGS", (folder / "settings.ini").string()},
                {"CURATRIX_TEMP_DIR", (folder / "tmp").string()},
                {"CURATRIX_FOLDERS_ROOT", (folder / "root").string()},
                {"CURATRIX_PROGRAM_DIR", (folder / "program").string()},
                {"http_proxy", ""},
                {"HTTP_PROXY", ""},
                {"all_proxy", ""}});
    return env;
}

std::vector<std::string> CuratrixCommand(const fs::path& folder, std::vector<std::string> args) {
    // The binary and configuration option always come first; args {"a"} become {binary,
    // "/configuration", folder/configuration.xml, "a"}.
    args.insert(args.begin(), {CuratrixBinary().string(), "/configuration",
                               (folder / "configuration.xml").string()});
    return args;
}

ProcessResult RunCuratrix(const fs::path& folder, std::vector<std::string> args) {
    return RunProgram(CuratrixCommand(folder, std::move(args)), CuratrixEnvironment(folder));
}

}  // namespace curatrix::test
