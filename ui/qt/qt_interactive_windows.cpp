/*
 * Runs each interactive dialog modally on the calling thread; the source chooser asks the
 * controller whether a path holds a source.
 */
#include "ui/qt/qt_interactive_windows.h"

#include "ui/qt/setup_sheet_dlg.h"
#include "ui/qt/source_selection_dlg.h"
#include "ui/setup_controller.h"

namespace curatrix {

bool QtInteractiveWindows::ChooseSource(CSetupController& setup, const std::string& initial_path) {
    CSourceSelectionDlg dialog(
        [&setup](const std::string& path) { return setup.LocateSource(path); });
    dialog.SetInitialPath(initial_path);
    // True only when the dialog ended with accept, which its Install button gives.
    return dialog.exec() == QDialog::Accepted;
}

void QtInteractiveWindows::RunSetupSheet(CSetupController& setup,
                                         const SetupSheetOptions& options) {
    CSetupSheetDlg sheet(setup, prompter_, options);
    sheet.exec();
}

}  // namespace curatrix
