#pragma once

#include <functional>
#include <memory>

#include "ui/desktop_front_end.h"

namespace curatrix {

// Opens the desktop front end for a run, or gives null when no display can be used.
using DesktopOpener =
    std::function<std::unique_ptr<IDesktopFrontEnd>(int argc, const char* const* argv)>;

// The whole program with a desktop front end (the desktop program): windows when
// `open_desktop` opens them and --console is not given, else the console. Runs the
// application and returns the exit code.
[[nodiscard]] int RunProgram(int argc, char** argv, const DesktopOpener& open_desktop);

// The whole program without a desktop front end of its own (curatrix). A run that could use
// windows (see WantsWindows) is handed to the desktop program beside this one
// (kDesktopProgramName), which replaces this process with the same arguments; every other
// run, and every run when that program is not installed, runs here on the console.
[[nodiscard]] int RunConsoleProgram(int argc, char** argv);

}  // namespace curatrix
