/*
 * Starts a tinyproxy for a test and keeps it running until the object ends. The constructor finds
 * the program, then makes up to kPortTries attempts. Each attempt picks a free loopback port,
 * writes a configuration into the object's temporary folder, spawns the proxy with its output in a
 * file, and polls until the port accepts a connection. A failed attempt leaves its reason in
 * error_. Stop is called by an attempt that times out and by the destructor, and it resets pid_,
 * so a second call does nothing.
 */
#include "tests/support/tinyproxy_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

// Passed to posix_spawn so the proxy inherits the test process's environment as it stands.
extern char** environ;

namespace curatrix::test {

namespace {

// Applies to each attempt, so a start that keeps failing can take up to kPortTries times this.
constexpr auto kStartDeadline = std::chrono::seconds(10);
constexpr int kPortTries = 3;

// Returns the first executable "<folder>/name", searching PATH and then the fixed system folders,
// or an empty string. An empty segment, as between the two colons of "/bin::/x", has end == begin
// and is skipped. Looping while begin <= size reaches the last segment, which has no colon after
// it.
std::string FindProgram(const std::string& name) {
    std::string path_list = "/usr/bin:/usr/sbin:/usr/local/bin:/usr/local/sbin";
    if (const char* path = std::getenv("PATH")) {
        path_list = std::string(path) + ":" + path_list;
    }
    std::size_t begin = 0;
    while (begin <= path_list.size()) {
        const std::size_t end = std::min(path_list.find(':', begin), path_list.size());
        const std::string candidate = path_list.substr(begin, end - begin) + "/" + name;
        if (end > begin && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = end + 1;
    }
    return {};
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A port that was free a moment ago; tinyproxy cannot take a socket from us, so a rare
// clash is handled by trying another one.
int PickFreePort() {
    // Binding to port 0 lets the kernel choose a port, and getsockname reads the choice back; any
    // failure yields 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const sockaddr_in address = Loopback(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

TinyproxyProcess::TinyproxyProcess(const TinyproxyOptions& options) {
    const std::string program = FindProgram("tinyproxy");
    if (program.empty()) {
        error_ = "tinyproxy is not installed (scripts/install-deps.sh installs it)";
        return;
    }
    // The body is empty because TryStart does the work. The loop stops at the first success or
    // after kPortTries attempts.
    for (int i = 0; i < kPortTries && !TryStart(program, options); ++i) {
    }
}

TinyproxyProcess::~TinyproxyProcess() {
    Stop();
}

bool TinyproxyProcess::TryStart(const std::string& program, const TinyproxyOptions& options) {
    port_ = PickFreePort();
    const fs::path config = dir_ / "tinyproxy.conf";
    std::string text = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\nAllow 127.0.0.1\n"
                       "LogLevel Info\nLogFile \"" +
                       (dir_ / "tinyproxy.log").string() + "\"\nPidFile \"" +
                       (dir_ / "tinyproxy.pid").string() + "\"\n";
    if (options.upstream_port != 0) {
        text += "Upstream http 127.0.0.1:" + std::to_string(options.upstream_port) + "\n";
    }
    if (!options.user_name.empty()) {
        text += "BasicAuth " + options.user_name + " " + options.password + "\n";
    }
    WriteFile(config, text);

    // "-d" keeps tinyproxy in the foreground, so pid is the proxy itself and waitpid can see it
    // exit.
    std::vector<std::string> argv = {program, "-d", "-c", config.string()};
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, and standard output and standard error both go to
    // tinyproxy.out, so an early exit can be explained from that file.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string output = (dir_ / "tinyproxy.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error_ = "cannot start " + program;
        return false;
    }
    pid_ = pid;

    // Readiness of another process can only be seen by asking it: poll until it accepts a
    // connection, or until it has exited.
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(port_)) {
            return true;
        }
        int status = 0;
        // WNOHANG returns at once; a result equal to pid_ means the proxy has already ended, and
        // the constructor can then try another port.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ =
                "tinyproxy exited at start: " + ReadFile(output) + ReadFile(dir_ / "tinyproxy.log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    error_ = "tinyproxy did not accept connections on port " + std::to_string(port_);
    // Ends the proxy that never answered, so the next attempt starts on a clean slate.
    Stop();
    return false;
}

void TinyproxyProcess::Stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // The wait is retried only when a signal interrupts it; the child is always reaped before
        // pid_ is cleared.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

}  // namespace curatrix::test
