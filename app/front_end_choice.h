#pragma once

namespace curatrix {

// The file name of the desktop front end's program. It lies beside the program (curatrix),
// which has no windows of its own and hands it the runs that can use them; a build without
// Qt, or an installation without the desktop package, has none.
inline constexpr const char* kDesktopProgramName = "curatrix-gui";
// The program's own file name, for which the desktop front end's program runs.
inline constexpr const char* kProgramName = "curatrix";

// Read from the raw command line before the run starts, because the front end (windows or
// the console) must exist before the command line is parsed. Options are recognised in
// every spelling the parser accepts (/x, -x, --x, with ":value" or "=value").

// --console: no windows even when a display is there.
[[nodiscard]] bool WantsConsoleFrontEnd(int argc, const char* const* argv);

// A mode that runs on its own (installall, installsome, uninstall, register, downloadall,
// downloadsome, list) or one that only prints (help, version): its messages go to the
// terminal and it never waits for an answer, whatever the display.
[[nodiscard]] bool IsUnattendedCommandLine(int argc, const char* const* argv);

// DISPLAY or WAYLAND_DISPLAY names a display (whether it can be opened is the toolkit's to
// find out).
[[nodiscard]] bool DisplayIsNamed();

// A run that the desktop front end would show in windows: a display is named, --console is
// not given, and the run does more than print its help or its version.
[[nodiscard]] bool WantsWindows(int argc, const char* const* argv);

}  // namespace curatrix
