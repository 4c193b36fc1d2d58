/*
 * Asks the user for a user name and password when a web server or a proxy requests them.
 * CCredentialDlg builds a modal form that shows the request's address and realm. AskHere runs it
 * over the current top-level window. AskForCredentials runs AskHere directly on the application's
 * thread, or queues it there from any other thread and blocks until the dialog has closed.
 */
#include "ui/qt/credential_dlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "ui/qt/dialog_support.h"
#include "ui/qt/qt_prompter.h"

namespace curatrix {

namespace {

std::optional<Credentials> AskHere(const CredentialRequest& request) {
    CCredentialDlg dialog(request, QtPrompter::CurrentTopLevel());
    // Cancel, Escape or closing the dialog yields no credentials at all, which differs from an
    // empty name and password.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.credentials();
}

}  // namespace

CCredentialDlg::CCredentialDlg(const CredentialRequest& request, QWidget* parent)
    : QDialog(parent) {
    ApplyLanguageLayoutDirection();
    setObjectName(QStringLiteral("CCredentialDlg"));
    setWindowTitle(Tr("Curatrix"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);

    QString question = request.proxy ? Tr("The proxy server asks for a user name and password.")
                                     : Tr("The web server asks for a user name and password.");
    question += QLatin1Char('\n') + ToQString(request.url);
    // The realm line appears only when the server sent a realm.
    if (!request.realm.empty()) {
        question += QLatin1Char('\n') + Tr("Realm:") + QLatin1Char(' ') + ToQString(request.realm);
    }
    auto* text = new QLabel(question, this);
    text->setObjectName(QStringLiteral("question"));
    // Plain text shows an address or realm that contains markup exactly as it stands.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);

    auto* form = new QFormLayout();
    userName_ = new QLineEdit(this);
    userName_->setObjectName(QStringLiteral("userName"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(Tr("User name:"), userName_);
    form->addRow(Tr("Password:"), password_);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(Tr("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    auto* cancel = buttons->addButton(Tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // The casts are needed because FitButtonToText takes a QPushButton, which is what addButton
    // created.
    FitButtonToText(static_cast<QPushButton*>(ok));
    FitButtonToText(static_cast<QPushButton*>(cancel));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(380);
}

Credentials CCredentialDlg::credentials() const {
    return {userName_->text().toStdString(), password_->text().toStdString()};
}

std::optional<Credentials> QtCredentialPrompt::AskForCredentials(const CredentialRequest& request) {
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application object no dialog can be shown, so the request is answered as if it
    // were cancelled.
    if (application == nullptr) {
        return std::nullopt;
    }
    // On the application's thread a blocking queued call would wait on itself, so the dialog runs
    // here directly.
    if (QThread::currentThread() == application->thread()) {
        return AskHere(request);
    }
    std::optional<Credentials> answer;
    // BlockingQueuedConnection keeps this thread waiting until the lambda has run, so capturing
    // answer and request by reference stays valid.
    QMetaObject::invokeMethod(
        application, [&] { answer = AskHere(request); }, Qt::BlockingQueuedConnection);
    return answer;
}

}  // namespace curatrix
