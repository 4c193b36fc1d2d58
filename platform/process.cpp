#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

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

int WaitProcess(int pid, const WaitHook& hook) {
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
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool OpenWithDesktop(const std::string& target) {
    return StartProcess({"/usr/bin/xdg-open", target}).has_value();
}

}  // namespace curatrix
