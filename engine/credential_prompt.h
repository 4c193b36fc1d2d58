#pragma once

#include <memory>
#include <optional>
#include <string>

namespace curatrix {

struct Credentials {
    std::string user_name;
    std::string password;
};

// What a server (or a proxy, when proxy is set) asked credentials for.
struct CredentialRequest {
    std::string url;
    std::string realm;  // from the challenge; empty when the server named none
    bool proxy = false;
};

// Asks a person for a user name and password. The GUI shows a dialog; unattended runs
// install none. Called on the downloading thread, so an implementation that needs its own
// thread must hand the question over and wait for the answer.
class ICredentialPrompt {
  public:
    virtual ~ICredentialPrompt() = default;
    // The credentials to retry with, or nullopt when the person dismissed the prompt.
    [[nodiscard]] virtual std::optional<Credentials> AskForCredentials(
        const CredentialRequest& request) = 0;
};

// Installs the process-wide prompt that downloads use, with the flag that allows it to be
// shown. A null prompt, or a prompt that is not allowed, means downloads never ask.
void InstallCredentialPrompt(std::shared_ptr<ICredentialPrompt> prompt, bool dialog_allowed);

// The installed prompt when asking is allowed, else null.
std::shared_ptr<ICredentialPrompt> AllowedCredentialPrompt();

}  // namespace curatrix
