/*
 * Asks the user through a message box and turns the pressed button into a PromptAnswer. Prompt may
 * be called from any thread: it runs PromptHere on the application's thread, either directly or by
 * a blocking queued call, and answers with a refusal when no application exists.
 */
#include "ui/qt/qt_prompter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "ui/qt/dialog_support.h"

namespace curatrix {

namespace {

// PromptIcon::None, and any value outside the listed cases, falls through to NoIcon.
QMessageBox::Icon ToIcon(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Exclamation:
            return QMessageBox::Warning;
        case PromptIcon::Question:
            return QMessageBox::Question;
        case PromptIcon::Information:
            return QMessageBox::Information;
        case PromptIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

QWidget* QtPrompter::CurrentTopLevel() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    return QApplication::activeWindow();
}

PromptAnswer QtPrompter::Prompt(const std::string& text, PromptButtons buttons, PromptIcon icon) {
    QCoreApplication* application = QCoreApplication::instance();
    // No application object means no box can be shown: YesNo answers No, every other button set
    // answers Cancel.
    if (application == nullptr) {
        return buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Cancel;
    }
    if (QThread::currentThread() == application->thread()) {
        return PromptHere(text, buttons, icon);
    }
    // Another thread waits for the answer while the application's thread shows the box.
    PromptAnswer answer = PromptAnswer::Cancel;
    // The lambda runs on the application's thread while this thread waits, so the locals it
    // captures by reference are still alive when it writes answer.
    QMetaObject::invokeMethod(
        application, [&] { answer = PromptHere(text, buttons, icon); },
        Qt::BlockingQueuedConnection);
    return answer;
}

PromptAnswer QtPrompter::PromptHere(const std::string& text, PromptButtons buttons,
                                    PromptIcon icon) {
    ApplyLanguageLayoutDirection();
    // Owned by the window the user is working in, or by none when no window is active.
    QMessageBox box(ToIcon(icon), Tr("Curatrix"), ToQString(text), QMessageBox::NoButton,
                    CurrentTopLevel());
    box.setObjectName(QStringLiteral("CuratrixMessage"));
    box.setTextFormat(Qt::PlainText);
    // The buttons carry the program's own translated words; the roles decide the answer.
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    // Escape clicks the escape button, so closing the box by Escape records a click on OK, Cancel
    // or No.
    switch (buttons) {
        case PromptButtons::Ok:
            ok = box.addButton(Tr("OK"), QMessageBox::AcceptRole);
            box.setEscapeButton(ok);
            break;
        case PromptButtons::OkCancel:
            ok = box.addButton(Tr("OK"), QMessageBox::AcceptRole);
            cancel = box.addButton(Tr("Cancel"), QMessageBox::RejectRole);
            box.setEscapeButton(cancel);
            break;
        case PromptButtons::YesNo:
            yes = box.addButton(Tr("Yes"), QMessageBox::YesRole);
            no = box.addButton(Tr("No"), QMessageBox::NoRole);
            box.setEscapeButton(no);
            break;
    }
    // OK is the default in Ok and OkCancel, Yes in YesNo.
    box.setDefaultButton(ok != nullptr ? ok : yes);
    box.exec();
    QAbstractButton* pressed = box.clickedButton();
    if (pressed != nullptr && pressed == ok) {
        return PromptAnswer::Ok;
    }
    if (pressed != nullptr && pressed == yes) {
        return PromptAnswer::Yes;
    }
    if (pressed != nullptr && pressed == no) {
        return PromptAnswer::No;
    }
    // Cancel, or a close with no recognised click, reaches here; a lone OK box still answers Ok.
    if (buttons == PromptButtons::Ok) {
        return PromptAnswer::Ok;  // a box with one button has only one answer
    }
    return buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Cancel;
}

}  // namespace curatrix
