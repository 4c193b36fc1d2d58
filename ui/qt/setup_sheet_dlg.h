#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "ui/interactive_windows.h"
#include "ui/prompter.h"
#include "ui/setup_controller.h"
#include "ui/setup_sheet_host.h"

class QTabWidget;
class QPushButton;

namespace curatrix {

class CProgressDlg;
class CTreeDialog;
class CUpdateDialog;

// The main window of the interactive modes: a tab for the Add/Remove page and, unless only
// additions are allowed, one for the Updates page. It holds no installation logic: it reads
// the gallery through the controller when it opens, steps aside (minimised and disabled) while
// the controller reads or runs, and says how a failed read or an unfinished run ended before
// it closes. Every way of closing it (close box, Escape, a page's request, the end of a run)
// is the same and gives Rejected; Enter does nothing.
class CSetupSheetDlg : public QDialog, public ISetupSheetHost, public ISetupObserver {
    Q_OBJECT
  public:
    CSetupSheetDlg(CSetupController& setup, IPrompter& prompter, SetupSheetOptions options,
                   QWidget* parent = nullptr);
    ~CSetupSheetDlg() override;

    // Reads the gallery (once) before the window is shown; a failed read, or nothing to update
    // in the update mode, closes the window at once.
    void Start();
    // Start, then the modal run unless Start closed the window already.
    int exec() override;
    // The window was closed (and so its modal run, if any, ends).
    [[nodiscard]] bool closed() const { return closed_; }

    QTabWidget* tabs() const { return tabs_; }
    CTreeDialog* treePage() const { return treePage_; }
    CUpdateDialog* updatePage() const { return updatePage_; }
    // The progress window of the latest operation; null before the first.
    CProgressDlg* progressDialog() const { return progress_.get(); }
    // The window minimised itself for the operation in progress.
    [[nodiscard]] bool wasMinimized() const { return wasMinimized_; }

    // ISetupSheetHost
    void RequestClose() override;
    IGalleryObserver* NewProgressDialog(ProgressForm form) override;
    void CompleteProgressDialog() override;
    void HideProgressDialog() override;

    // ISetupObserver
    void OnReloading(CGalleryInstallation* engine) override;
    void OnStateRead(CGalleryInstallation* engine) override;
    void OnStateReadFailed(CGalleryInstallation* engine) override;
    void OnApplying(CGalleryInstallation* engine) override;
    void OnApplied(CGalleryInstallation* engine) override;
    void OnApplyCanceled(CGalleryInstallation* engine) override;
    void OnApplyFailed(CGalleryInstallation* engine) override;

    void done(int result) override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // Gives the window, once, the size that fits every page, so that it opens as wide on
    // either page and a page does not resize it when its texts change.
    void SizeForEveryPage();
    void StepAside(bool repaint_progress);
    void ComeBack();
    // Shows the message, with one line per reason below it, and closes the window.
    void EndWithMessage(const char* english, PromptIcon icon,
                        const std::vector<std::string>& reasons = {});
    // Why the last read or run failed: the gallery or catalogue that could not be read, and
    // each failed collection's package, step and cause.
    std::vector<std::string> FailureReasons() const;

    CSetupController& setup_;
    IPrompter& prompter_;
    const SetupSheetOptions options_;
    QTabWidget* tabs_ = nullptr;           // 1055
    CTreeDialog* treePage_ = nullptr;      // owned by the tabs
    CUpdateDialog* updatePage_ = nullptr;  // owned by the tabs; null when only adding
    std::unique_ptr<CProgressDlg> progress_;
    bool started_ = false;
    bool closed_ = false;
    bool busy_ = false;  // a read or a run is under way
    bool wasMinimized_ = false;
    bool sized_ = false;
};

// Fits the page's button to its text and gives the Ok button beside it (when there is one)
// the same size, so both read well in every language.
void FitPageButtons(QPushButton* button, QPushButton* ok);

}  // namespace curatrix
