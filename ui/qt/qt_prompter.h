#pragma once

#include "ui/prompter.h"

class QWidget;

namespace curatrix {

// Message boxes with the caption "Curatrix", owned by the window the user is working in.
// May be called from any thread: the box is always shown on the application's thread.
class QtPrompter : public IPrompter {
  public:
    PromptAnswer Prompt(const std::string& text, PromptButtons buttons, PromptIcon icon) override;

    // The window that owns message boxes: the active modal window, else the active window,
    // else none.
    static QWidget* CurrentTopLevel();

  private:
    PromptAnswer PromptHere(const std::string& text, PromptButtons buttons, PromptIcon icon);
};

}  // namespace curatrix
