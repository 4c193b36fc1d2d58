#include "platform/process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/unique_fd.h"

extern char** environ;

namespace curatrix {

std::optional<int> StartProcess(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return std::nullopt;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ) != 0) {
        return std::nullopt;
    }
    return static_cast<int>(pid);
}

namespace {

// How long a wait with a hook lets the hook rest before it runs it again; an ending child
// wakes the wait at once.
constexpr int kHookIntervalMs = 10;

// A descriptor that becomes readable when the child ends (Linux 5.3 and later); invalid on
// older kernels, which then sleep between the hook's turns.
UniqueFd OpenPidFd(int pid) {
#ifdef SYS_pidfd_open
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return UniqueFd();
#endif
}

void RestUntilEndOrInterval(const UniqueFd& pidfd) {
    if (pidfd) {
        pollfd entry{pidfd.get(), POLLIN, 0};
        ::poll(&entry, 1, kHookIntervalMs);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(kHookIntervalMs));
    }
}

}  // namespace

int WaitProcess(int pid, const WaitHook& hook) {
    const UniqueFd pidfd = hook ? OpenPidFd(pid) : UniqueFd();
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, hook ? WNOHANG : 0);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (done == 0 && hook) {
            hook();
            RestUntilEndOrInterval(pidfd);
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string DesktopOpenProgram() {
    const char* program = std::getenv("CURATRIX_OPEN_PROGRAM");
    return program != nullptr && *program != '\0' ? std::string(program)
                                                  : std::string("/usr/bin/xdg-open");
}

bool OpenWithDesktop(const std::string& target) {
    return StartProcess({DesktopOpenProgram(), target}).has_value();
}

}  // namespace curatrix
