#include "engine/credential_prompt.h"

#include <mutex>

namespace curatrix {

namespace {

// The GUI installs the prompt on its own thread while downloads read it on the worker thread.
struct CredentialState {
    std::mutex mutex;
    std::shared_ptr<ICredentialPrompt> prompt;
    bool dialog_allowed = true;
};

CredentialState& State() {
    static CredentialState state;
    return state;
}

}  // namespace

void InstallCredentialPrompt(std::shared_ptr<ICredentialPrompt> prompt, bool dialog_allowed) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.prompt = std::move(prompt);
    state.dialog_allowed = dialog_allowed;
}

std::shared_ptr<ICredentialPrompt> AllowedCredentialPrompt() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    return state.dialog_allowed ? state.prompt : nullptr;
}

}  // namespace curatrix
