#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace curatrix {

// Waits while a child runs. The console leaves it empty (a plain blocking wait); a GUI
// passes a hook that runs its event loop for a moment and returns.
using WaitHook = std::function<void()>;

// Starts a program (argv[0] is its path) without a shell; nullopt when it cannot start.
[[nodiscard]] std::optional<int> StartProcess(const std::vector<std::string>& argv);

// Waits for a started process; returns its exit status, or -1 when it did not exit normally.
// With a hook, the hook runs between short waits that end as soon as the child does.
[[nodiscard]] int WaitProcess(int pid, const WaitHook& hook = {});

// The program that opens documents: $CURATRIX_OPEN_PROGRAM when set (tests put a harmless
// program there), else /usr/bin/xdg-open.
std::string DesktopOpenProgram();

// Opens a document or folder with the desktop's handler, started without a shell, so the
// target is one argument whatever characters it holds; does not wait.
[[nodiscard]] bool OpenWithDesktop(const std::string& target);

}  // namespace curatrix
