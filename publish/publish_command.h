#pragma once

namespace curatrix {

// The curatrix-publish program: parses its command line, runs the publisher or the source
// check, prints one line per fault on standard error, and returns the exit code: 0 done,
// 1 refused (faults in the input or the source) or failed, 2 command line refused (one line
// "ID: detail" on standard error).
[[nodiscard]] int RunPublishCommand(int argc, const char* const* argv);

}  // namespace curatrix
