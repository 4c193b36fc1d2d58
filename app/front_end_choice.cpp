/*
 * Scans the raw argv for option names, before any parser runs, to choose between windows and the
 * console. OptionName strips one prefix ('--', '-' or '/'), cuts the argument at the first ':' or
 * '=' and lowercases it. AnyOption tests each argument after argv[0] against a list, and
 * WantsWindows combines such tests with the display environment.
 */
#include "app/front_end_choice.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

namespace curatrix {

namespace {

// The option name of an argument ("--Console=x" gives "console"), or empty for a value.
std::string OptionName(std::string_view argument) {
    // '--' is tested before '-', or "--help" would keep a dash and become "-help".
    if (argument.starts_with("--")) {
        argument.remove_prefix(2);
    } else if (argument.starts_with("-") || argument.starts_with("/")) {
        argument.remove_prefix(1);
    } else {
        return {};
    }
    // find_first_of gives npos when there is no value, and substr(0, npos) keeps the whole name:
    // "/Dry-Run:1" gives "dry-run".
    argument = argument.substr(0, argument.find_first_of(":="));
    std::string name(argument);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

template <std::size_t N>
bool AnyOption(int argc, const char* const* argv, const std::array<std::string_view, N>& names) {
    // Starts at 1 to skip the program name. A plain value such as a path gives an empty name,
    // which no list holds.
    for (int i = 1; i < argc; ++i) {
        const std::string name = OptionName(argv[i]);
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool WantsConsoleFrontEnd(int argc, const char* const* argv) {
    return AnyOption(argc, argv, std::array<std::string_view, 1>{"console"});
}

bool IsUnattendedCommandLine(int argc, const char* const* argv) {
    static constexpr std::array<std::string_view, 12> kNames{
        "installall", "installsome", "uninstall", "register", "downloadall", "downloadsome",
        "list",       "dry-run",     "json",      "help",     "h",           "version"};
    return AnyOption(argc, argv, kNames);
}

bool DisplayIsNamed() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as unset.
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

bool WantsWindows(int argc, const char* const* argv) {
    static constexpr std::array<std::string_view, 3> kPrintOnly{"help", "h", "version"};
    return DisplayIsNamed() && !WantsConsoleFrontEnd(argc, argv) &&
           !AnyOption(argc, argv, kPrintOnly);
}

}  // namespace curatrix
