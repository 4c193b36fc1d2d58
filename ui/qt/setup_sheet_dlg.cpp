#include "ui/qt/setup_sheet_dlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "i18n/resource_manager.h"
#include "platform/result.h"
#include "ui/failure_text.h"
#include "ui/qt/dialog_support.h"
#include "ui/qt/progress_dlg.h"
#include "ui/qt/tree_dialog.h"
#include "ui/qt/update_dialog.h"

namespace curatrix {

void FitPageButtons(QPushButton* button, QPushButton* ok) {
    FitButtonToText(button);
    if (ok == nullptr) {
        return;
    }
    FitButtonToText(ok);
    const int width = std::max(button->minimumWidth(), ok->minimumWidth());
    const int height = button->sizeHint().height();
    button->setFixedSize(width, height);
    ok->setFixedSize(width, height);
}

CSetupSheetDlg::CSetupSheetDlg(CSetupController& setup, IPrompter& prompter,
                               SetupSheetOptions options, QWidget* parent)
    : QDialog(parent), setup_(setup), prompter_(prompter), options_(std::move(options)) {
    ApplyLanguageLayoutDirection();
    setObjectName(QStringLiteral("CSetupSheetDlg"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);

    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("id1055"));
    // Every page title stays readable: the window grows to the titles instead of scrolling them.
    tabs_->setUsesScrollButtons(false);
    layout->addWidget(tabs_);

    treePage_ = new CTreeDialog(setup_, *this, options_.addOnly, options_.removalOnly,
                                options_.categoryBaseUri, tabs_);
    tabs_->addTab(treePage_,
                  options_.addOnly ? Tr("Add Gallery Content") : Tr("Add/Remove Gallery Content"));
    if (!options_.addOnly) {
        updatePage_ = new CUpdateDialog(setup_, *this, tabs_);
        tabs_->addTab(updatePage_, Tr("Updates for Installed Content"));
    }

    setWindowTitle(Tr("Orvan Lesson Trove Setup"));
    if (updatePage_ != nullptr) {
        updatePage_->updateButton()->setText(Tr("Update"));
        FitPageButtons(updatePage_->updateButton(), nullptr);
    }
    treePage_->cancelButton()->setText(Tr("Cancel"));
    FitPageButtons(treePage_->cancelButton(), treePage_->okButton());

    // Someone watches this window's reads: a source that does not answer gets one stall
    // limit, not the retries of an unattended run, before the saved list is shown.
    setup_.engineSettings().options.fetchCatalogueOnce = true;

    // Told first, so that the pages fill themselves with the window already in its state.
    setup_.AddObserver(this);
    setup_.AddObserver(&treePage_->model());
    if (updatePage_ != nullptr) {
        setup_.AddObserver(&updatePage_->model());
    }
}

CSetupSheetDlg::~CSetupSheetDlg() {
    setup_.RemoveObserver(this);
    setup_.RemoveObserver(&treePage_->model());
    if (updatePage_ != nullptr) {
        setup_.RemoveObserver(&updatePage_->model());
    }
    // The engine outlives this window: it must not report to a progress window that is gone.
    if (CGalleryInstallation* engine = setup_.engine()) {
        engine->SetObserver(nullptr);
    }
}

void CSetupSheetDlg::Start() {
    if (started_) {
        return;
    }
    started_ = true;
    // A read that fails comes back to this window as OnStateReadFailed, which shows it.
    IgnoreResult(setup_.Reload(NewProgressDialog(ProgressForm::Simple)));
    if (!closed_ && options_.updatesOnly && !setup_.AnyUpdatable()) {
        RequestClose();
    }
}

int CSetupSheetDlg::exec() {
    Start();
    if (closed_) {
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

void CSetupSheetDlg::done(int result) {
    closed_ = true;
    if (progress_) {
        progress_->Hide();
    }
    QDialog::done(result);
}

void CSetupSheetDlg::RequestClose() {
    done(QDialog::Rejected);
}

IGalleryObserver* CSetupSheetDlg::NewProgressDialog(ProgressForm form) {
    // Without an owner the window stays on screen while this one is minimised; being modal it
    // keeps its Cancel button usable above this modal window.
    auto dialog = std::make_unique<CProgressDlg>(static_cast<int>(form));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->SetCancelHandler([this] { setup_.CancelEngine(); });
    if (CGalleryInstallation* engine = setup_.engine()) {
        engine->SetObserver(dialog.get());
    }
    std::swap(progress_, dialog);
    if (dialog) {
        dialog->Hide();
    }
    return progress_.get();
}

void CSetupSheetDlg::CompleteProgressDialog() {
    if (progress_) {
        progress_->SetComplete();
    }
}

void CSetupSheetDlg::HideProgressDialog() {
    if (progress_) {
        progress_->Hide();
    }
}

void CSetupSheetDlg::StepAside(bool repaint_progress) {
    busy_ = true;
    wasMinimized_ = false;
    if (isVisible()) {
        setEnabled(false);
        showMinimized();
        wasMinimized_ = true;
    }
    // A page may still read after this window has closed (the Updates page reads again after
    // its run); nothing is shown for a window that is gone.
    if (progress_ && !closed_) {
        progress_->Show();
        if (repaint_progress) {
            progress_->repaint();
        }
    }
}

void CSetupSheetDlg::ComeBack() {
    if (!wasMinimized_) {
        return;
    }
    setEnabled(true);
    showNormal();
    raise();
    activateWindow();
}

void CSetupSheetDlg::EndWithMessage(const char* english, PromptIcon icon,
                                    const std::vector<std::string>& reasons) {
    busy_ = false;
    std::string text = GetString(english);
    if (!reasons.empty()) {
        text += "\n";
    }
    for (const std::string& reason : reasons) {
        text += "\n" + reason;
    }
    prompter_.ShowMessage(text, icon);
    RequestClose();
}

std::vector<std::string> CSetupSheetDlg::FailureReasons() const {
    const RunOutcome& outcome = setup_.lastRun();
    std::vector<std::string> reasons;
    if (!outcome.openFailure.empty()) {
        reasons.push_back(FailureWithStep(outcome.openFailure));
    }
    if (!outcome.runFailure.empty()) {
        reasons.push_back(FailureWithStep(outcome.runFailure));
    }
    for (const CollectionOutcome& collection : outcome.collections) {
        if (collection.Failed() && !collection.failure.empty()) {
            reasons.push_back(CollectionFailureLine(collection.title, collection.failedPackage,
                                                    collection.failure));
        }
    }
    return reasons;
}

void CSetupSheetDlg::OnReloading(CGalleryInstallation*) {
    StepAside(true);
}

void CSetupSheetDlg::OnStateRead(CGalleryInstallation*) {
    busy_ = false;
    HideProgressDialog();
    if (updatePage_ != nullptr && setup_.AnyUpdatable()) {
        tabs_->setCurrentWidget(updatePage_);
    }
    ComeBack();
}

void CSetupSheetDlg::OnStateReadFailed(CGalleryInstallation*) {
    // Below the message, why: the gallery or the catalogue that could not be read.
    EndWithMessage("Failed to read current state of the Gallery.", PromptIcon::Exclamation,
                   FailureReasons());
}

void CSetupSheetDlg::OnApplying(CGalleryInstallation*) {
    StepAside(false);
}

void CSetupSheetDlg::OnApplied(CGalleryInstallation*) {
    busy_ = false;
    if (options_.updatesOnly) {
        RequestClose();
    }
}

void CSetupSheetDlg::OnApplyCanceled(CGalleryInstallation*) {
    EndWithMessage("The Gallery changes have been canceled.", PromptIcon::None);
}

void CSetupSheetDlg::OnApplyFailed(CGalleryInstallation*) {
    EndWithMessage(
        "The Curatrix encountered an error while trying to make the changes. The changes have "
        "not been completed.",
        PromptIcon::None, FailureReasons());
}

void CSetupSheetDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();  // there is no default button to press
        return;
    }
    QDialog::keyPressEvent(event);
}

void CSetupSheetDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!sized_) {
        sized_ = true;
        SizeForEveryPage();
    }
}

void CSetupSheetDlg::SizeForEveryPage() {
    // The widgets of a page that has never been shown do not count in its size hint: each
    // page is measured while it is the one shown.
    const int current = tabs_->currentIndex();
    QSize fits = size();
    for (int i = 0; i < tabs_->count(); ++i) {
        tabs_->setCurrentIndex(i);
        // The page's layouts learn of its newly shown widgets through posted requests.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        fits = fits.expandedTo(sizeHint());
    }
    tabs_->setCurrentIndex(current);
    setMinimumWidth(fits.width());
    resize(fits);
}

void CSetupSheetDlg::closeEvent(QCloseEvent* event) {
    // While a read or a run is under way the progress window's Cancel is the way out.
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace curatrix
