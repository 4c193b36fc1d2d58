/*
 * Implements the "Please wait..." window: a bold title beside a text line, over a progress bar.
 * SetTitle and SetText only change the labels; Show raises and activates the window. DownloadFile
 * returns a temporary local path, or an empty string on failure. Called from another thread, it
 * fetches directly. On the window's own thread, the fetch runs on a worker while a local event
 * loop keeps the window painting.
 */
#include "ui/qt/status_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "engine/credential_prompt.h"
#include "engine/http_downloader.h"
#include "ui/qt/dialog_support.h"

namespace curatrix {

namespace {

// The path is returned only when DownloadToTempFile reports success; any failure gives an empty
// string.
std::string Fetch(const std::string& url) {
    CHttpDownloader downloader;
    downloader.SetCredentialPrompt(AllowedCredentialPrompt());
    std::filesystem::path local;
    return downloader.DownloadToTempFile(url, local) ? local.string() : std::string();
}

}  // namespace

CStatusWindow::CStatusWindow(QWidget* parent) : QDialog(parent) {
    ApplyLanguageLayoutDirection();
    setObjectName(QStringLiteral("CStatusWindow"));
    setWindowTitle(Tr("Please wait..."));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // With no close button, and reject() doing nothing, the user cannot dismiss the window while
    // it works.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    auto* line = new QHBoxLayout();
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("id1049"));
    title_->setTextFormat(Qt::PlainText);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("id1074"));
    text_->setTextFormat(Qt::PlainText);
    text_->setAlignment(LeadingAlignment() | Qt::AlignVCenter);
    line->addWidget(title_);
    line->addSpacing(12);
    line->addWidget(text_, 1);
    layout->addLayout(line);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("id1072"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    setMinimumWidth(400);
}

void CStatusWindow::SetTitle(const std::string& title) {
    SetTextIfChanged(title_, ToQString(title));
}

void CStatusWindow::SetText(const std::string& text) {
    SetTextIfChanged(text_, ToQString(text));
}

void CStatusWindow::Show() {
    show();
    raise();
    activateWindow();
}

void CStatusWindow::Hide() {
    hide();
}

std::string CStatusWindow::DownloadFile(const std::string& url) {
    if (QThread::currentThread() != thread()) {
        return Fetch(url);
    }
    // The download runs beside this thread, which keeps drawing the window (and answers a
    // credential question the download may ask) until it ends.
    bar_->setRange(0, 0);
    QEventLoop loop;
    std::string local;
    std::thread worker([&] {
        local = Fetch(url);
        // The quit is queued to the loop's thread, so it takes effect even if the worker ends
        // before exec() starts; join() then lets local be read after the thread is finished.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    bar_->setRange(0, 100);
    bar_->setValue(0);
    return local;
}

}  // namespace curatrix
