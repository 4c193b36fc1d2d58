/*
 * Shows a run's progress in one of two forms: a one-line simple form, and a two-bar form with
 * file, category and a Cancel/Finish button. The worker thread calls Progress, which folds each
 * notification into state_ under mutex_ and, when no render is pending, queues one ScheduleRender
 * onto the window's thread. ScheduleRender and RenderNow limit repaints to one per
 * kMinRepaintInterval and draw a copy of the newest texts taken under the lock. SetComplete then
 * runs a nested event loop until the button is pressed or the window is destroyed.
 */
#include "ui/qt/progress_dlg.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/gallery_collection.h"
#include "i18n/gui_lang.h"
#include "i18n/resource_manager.h"
#include "ui/qt/dialog_support.h"

namespace curatrix {

namespace {

// A label of the window; without an alignment it starts on the reading side.
QLabel* MakeLabel(QWidget* parent, int id, Qt::Alignment alignment = {}) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("id%1").arg(id));
    // Without an alignment the label uses LeadingAlignment; vertical centring is added in every
    // case.
    label->setAlignment((alignment ? alignment : LeadingAlignment()) | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QProgressBar* MakeBar(QWidget* parent, int id) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("id%1").arg(id));
    // Both bars take values from 0 to 100, and Render passes item and overall to them unchanged.
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

}  // namespace

CProgressDlg::CProgressDlg(int form, QWidget* parent)
    : QDialog(parent),
      simple_(form == kSimple),
      contentLanguage_(CurrentContentLanguage()),
      state_(form == kSimple) {
    ApplyLanguageLayoutDirection();
    setObjectName(QStringLiteral("CProgressDlg"));
    setWindowTitle(Tr("Orvan Curatrix"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    if (simple_) {
        BuildSimple();
    } else {
        BuildTwoBars(form);
    }
    // The timer is single-shot, so each deferred render needs its own start from ScheduleRender.
    renderTimer_.setSingleShot(true);
    connect(&renderTimer_, &QTimer::timeout, this, [this] { RenderNow(); });
}

CProgressDlg::~CProgressDlg() {
    // A window destroyed during SetComplete's wait ends that loop, so the nested exec returns.
    if (completionLoop_ != nullptr) {
        completionLoop_->exit(QDialog::Rejected);
    }
}

void CProgressDlg::BuildSimple() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 14);
    // In the simple form the gathering line stays fixed and only the status line changes.
    gathering_ = MakeLabel(this, 1054, Qt::AlignHCenter);
    status_ = MakeLabel(this, 1049, Qt::AlignHCenter);
    gathering_->setText(Tr("Gathering required information..."));
    layout->addWidget(gathering_);
    layout->addWidget(status_);
    setMinimumWidth(320);
}

void CProgressDlg::BuildTwoBars(int form) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    status_ = MakeLabel(this, 1049, Qt::AlignHCenter);
    layout->addWidget(status_);

    auto* details = new QGridLayout();
    auto* fileLabel = MakeLabel(this, 1073);
    fileLabel->setText(Tr("Current File:"));
    file_ = new ElidedLabel(this);
    file_->setObjectName(QStringLiteral("id1048"));
    file_->setTextFormat(Qt::PlainText);
    auto* titleLabel = MakeLabel(this, 1053);
    titleLabel->setText(Tr("Category:"));
    title_ = MakeLabel(this, 1047);
    details->addWidget(fileLabel, 0, 0);
    details->addWidget(file_, 0, 1);
    details->addWidget(titleLabel, 1, 0);
    details->addWidget(title_, 1, 1);
    details->setColumnStretch(1, 1);
    layout->addLayout(details);

    itemLine_ = MakeLabel(this, 1081, Qt::AlignHCenter);
    itemBar_ = MakeBar(this, 1072);
    summary_ = MakeLabel(this, 1061, Qt::AlignHCenter);
    overallBar_ = MakeBar(this, 1046);
    layout->addWidget(itemLine_);
    layout->addWidget(itemBar_);
    layout->addWidget(summary_);
    layout->addWidget(overallBar_);

    complete_ = MakeLabel(this, 1096, Qt::AlignHCenter);
    layout->addWidget(complete_);

    button_ = new QPushButton(Tr("Cancel"), this);
    button_->setObjectName(QStringLiteral("id1045"));
    // Enter must not press it: only a deliberate click cancels a run.
    button_->setAutoDefault(false);
    button_->setDefault(false);
    FitButtonToText(button_);
    connect(button_, &QPushButton::clicked, this, [this] { OnButton(); });
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(button_);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // The gathering form opens with this status in both state_ and the label; the first
    // notification replaces it.
    if (form == kGathering) {
        std::lock_guard lock(mutex_);
        state_.texts().status = GetString("Gathering required information...");
        status_->setText(ToQString(state_.texts().status));
    }
    setMinimumWidth(420);
}

void CProgressDlg::Show() {
    show();
    raise();
    activateWindow();
}

void CProgressDlg::Hide() {
    hide();
}

bool CProgressDlg::canceling() const {
    std::lock_guard lock(mutex_);
    return state_.canceling();
}

void CProgressDlg::Progress(std::int32_t status, const CGalleryCollection* collection,
                            const std::string& file_name, std::int32_t percent,
                            std::int32_t overall) {
    // The collection belongs to the worker's engine: its title is read here, on that thread.
    std::string title;
    // A null collection passes a null title, so the title on screen stays as it was.
    if (collection != nullptr) {
        title = collection->Title(contentLanguage_);
    }
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        state_.Apply(status, collection != nullptr ? &title : nullptr, file_name, percent, overall);
        // Only the first notification after a render queues a call; the others just update state_
        // until RenderNow clears the flag, so fifty notifications between two renders queue one
        // call.
        schedule = !renderPending_;
        renderPending_ = true;
    }
    if (schedule) {
        // Dropped by Qt if the window is gone before the call runs.
        QMetaObject::invokeMethod(
            this, [this] { ScheduleRender(); }, Qt::QueuedConnection);
    }
}

void CProgressDlg::ScheduleRender() {
    // The first render, or one after the interval has passed, draws at once; otherwise one timer
    // waits out the rest, so with an interval of 100 and 30 elapsed it waits 70.
    if (!sinceRender_.isValid() || sinceRender_.elapsed() >= kMinRepaintInterval) {
        RenderNow();
    } else if (!renderTimer_.isActive()) {
        renderTimer_.start(static_cast<int>(kMinRepaintInterval - sinceRender_.elapsed()));
    }
}

void CProgressDlg::RenderNow() {
    ProgressTexts texts;
    {
        std::lock_guard lock(mutex_);
        // A queued call and the timer can both arrive; the later one finds nothing pending and
        // returns.
        if (!renderPending_) {
            return;
        }
        renderPending_ = false;
        texts = state_.texts();
    }
    // Stopping the timer keeps a direct render from being followed by a timed one with nothing
    // new.
    renderTimer_.stop();
    Render(texts);
    sinceRender_.start();
    ++renderCount_;
}

void CProgressDlg::Render(const ProgressTexts& texts) {
    SetTextIfChanged(status_, ToQString(texts.status));
    if (simple_) {
        return;
    }
    SetTextIfChanged(title_, ToQString(texts.title));
    SetTextIfChanged(summary_, ToQString(texts.summary));
    file_->SetFullText(ToQString(texts.file));
    // The bars are set only when their value changes, for the same reason as SetTextIfChanged.
    if (itemBar_->value() != texts.item) {
        itemBar_->setValue(texts.item);
    }
    if (overallBar_->value() != texts.overall) {
        overallBar_->setValue(texts.overall);
    }
}

void CProgressDlg::SetComplete() {
    ProgressTexts texts;
    {
        std::lock_guard lock(mutex_);
        // Status, file and title are cleared; the summary and both bars keep their last values.
        state_.texts().status.clear();
        state_.texts().file.clear();
        state_.texts().title.clear();
        texts = state_.texts();
        // With the flag cleared, a queued or timed render returns without drawing over the
        // completed view.
        renderPending_ = false;
    }
    Render(texts);
    setWindowTitle(Tr("Complete"));
    if (complete_ != nullptr) {
        complete_->setText(Tr("The Gallery changes are complete."));
    }
    if (button_ != nullptr) {
        button_->setText(Tr("Finish"));
        FitButtonToText(button_);
    }
    // From here on, the button also ends the wait instead of only asking to cancel.
    inCompletionWait_ = true;
    // A window's modality takes effect when it is shown, so a visible window is shown anew.
    const Qt::WindowModality modality = windowModality();
    // A window that is already application-modal is shown as it is; any other is hidden, made
    // modal and shown, then has its modality and visibility restored after the loop.
    if (modality != Qt::ApplicationModal) {
        hide();
        setWindowModality(Qt::ApplicationModal);
    }
    Show();
    QEventLoop loop;
    completionLoop_ = &loop;
    // The loop runs until OnButton or the destructor exits it.
    loop.exec(QEventLoop::DialogExec);
    completionLoop_ = nullptr;
    if (modality != Qt::ApplicationModal) {
        const bool visible = isVisible();
        hide();
        setWindowModality(modality);
        setVisible(visible);
    }
}

void CProgressDlg::RequestCancel() {
    bool cancel = false;
    {
        std::lock_guard lock(mutex_);
        cancel = state_.BeginCanceling();
    }
    // Only the first request reaches the cancel handler; later clicks, key presses and close
    // attempts change nothing.
    if (cancel) {
        // The label is set directly on the window's thread, ahead of the next render.
        status_->setText(Tr("Canceling..."));
        if (cancelHandler_) {
            cancelHandler_();
        }
    }
}

void CProgressDlg::OnButton() {
    RequestCancel();
    // During the completion wait the same click also ends the loop, so SetComplete returns.
    if (inCompletionWait_) {
        inCompletionWait_ = false;
        if (completionLoop_ != nullptr) {
            completionLoop_->exit(QDialog::Rejected);
        }
    }
}

void CProgressDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            // A read has no button: Escape is how the person waiting stops it.
            if (simple_) {
                RequestCancel();
            }
            event->accept();  // never ends a change run, whose Cancel is a deliberate click
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();  // neither ends nor cancels the run
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void CProgressDlg::closeEvent(QCloseEvent* event) {
    // The close box of a read stops the read, and the window goes when the read has ended.
    // Closing a change run's window would leave the run without a way to cancel it; its
    // button does that.
    if (simple_) {
        RequestCancel();
    }
    // The close event is ignored in both forms, so the window never closes itself.
    event->ignore();
}

// An empty reject keeps QDialog's own handling from rejecting and hiding the window.
void CProgressDlg::reject() {}

}  // namespace curatrix
