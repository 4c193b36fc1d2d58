/*
 * Runs the shared program with a factory that opens the Qt front end and, when both it and
 * on_desktop exist, hands it to on_desktop before RunProgram uses it.
 */
#include "app/desktop/desktop_program.h"

#include <memory>

#include "app/main/program.h"
#include "ui/qt/qt_front_end.h"

namespace curatrix {

int RunDesktopProgram(int argc, char** argv, const DesktopHook& on_desktop) {
    return RunProgram(
        argc, argv,
        [&](int opener_argc, const char* const* opener_argv) -> std::unique_ptr<IDesktopFrontEnd> {
            std::unique_ptr<QtFrontEnd> desktop = QtFrontEnd::Open(opener_argc, opener_argv);
            if (desktop && on_desktop) {
                on_desktop(*desktop);
            }
            return desktop;
        });
}

}  // namespace curatrix
