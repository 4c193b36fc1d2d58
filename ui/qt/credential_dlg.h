#pragma once

#include <QDialog>
#include <optional>

#include "engine/credential_prompt.h"

class QLineEdit;

namespace curatrix {

// Asks for the user name and password that a web server or a proxy wants.
class CCredentialDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CCredentialDlg(const CredentialRequest& request, QWidget* parent = nullptr);
    Credentials credentials() const;

  private:
    QLineEdit* userName_;
    QLineEdit* password_;
};

// The credential prompt of the desktop: downloads ask on their own thread, the dialog runs on
// the application's thread, and the downloading thread waits for the answer. That thread's
// owner keeps the application's events flowing meanwhile (the wait hook).
class QtCredentialPrompt : public ICredentialPrompt {
  public:
    [[nodiscard]] std::optional<Credentials> AskForCredentials(
        const CredentialRequest& request) override;
};

}  // namespace curatrix
