#pragma once

#include <functional>

namespace curatrix {

class QtFrontEnd;

// Called once the windows' front end is open, before the run starts.
using DesktopHook = std::function<void(QtFrontEnd&)>;

// The whole program: chooses the front end (windows when a display can be used and
// --console is not given, else the console), runs the application and returns the exit code.
[[nodiscard]] int RunProgram(int argc, char** argv, const DesktopHook& on_desktop = {});

}  // namespace curatrix
