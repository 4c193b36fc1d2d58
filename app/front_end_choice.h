#pragma once

namespace curatrix {

// Read from the raw command line before the run starts, because the front end (windows or
// the console) must exist before the command line is parsed. Options are recognised in
// every spelling the parser accepts (/x, -x, --x, with ":value" or "=value").

// --console: no windows even when a display is there.
[[nodiscard]] bool WantsConsoleFrontEnd(int argc, const char* const* argv);

// A mode that runs on its own (installall, installsome, uninstall, register, downloadall,
// downloadsome, list) or one that only prints (help, version): its messages go to the
// terminal and it never waits for an answer, whatever the display.
[[nodiscard]] bool IsUnattendedCommandLine(int argc, const char* const* argv);

}  // namespace curatrix
