#pragma once

#include <string>

namespace curatrix {

// The buttons a message offers.
enum class PromptButtons { Ok, OkCancel, YesNo };

// The icon beside a message's text.
enum class PromptIcon { None, Exclamation, Question, Information };

// The button the user pressed.
enum class PromptAnswer { Ok, Cancel, Yes, No };

// How the program tells the user something or asks a question. The texts arrive
// translated. The Qt front end shows message boxes, the console prints, and tests script
// the answers, so no mode ever blocks on a question it cannot ask.
class IPrompter {
  public:
    virtual ~IPrompter() = default;

    // Shows the text with the given buttons and icon and returns the button pressed. A
    // prompter that cannot ask anybody answers Cancel or No.
    virtual PromptAnswer Prompt(const std::string& text, PromptButtons buttons,
                                PromptIcon icon) = 0;

    // A message with an OK button.
    void ShowMessage(const std::string& text, PromptIcon icon = PromptIcon::None) {
        Prompt(text, PromptButtons::Ok, icon);
    }
    // A question with Yes and No buttons; true for Yes.
    [[nodiscard]] bool AskYesNo(const std::string& text, PromptIcon icon = PromptIcon::Question) {
        return Prompt(text, PromptButtons::YesNo, icon) == PromptAnswer::Yes;
    }
    // A question with OK and Cancel buttons; true for OK.
    [[nodiscard]] bool AskOkCancel(const std::string& text,
                                   PromptIcon icon = PromptIcon::Question) {
        return Prompt(text, PromptButtons::OkCancel, icon) == PromptAnswer::Ok;
    }
};

}  // namespace curatrix
