#pragma once

#include <string>

namespace curatrix {

// How the program tells the user something or asks a question. The texts arrive
// translated. The Qt front end shows message boxes, the console prints, and tests script
// the answers, so no mode ever blocks on a question it cannot ask.
class IPrompter {
public:
    virtual ~IPrompter() = default;
    // A message with an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    // A question with Yes and No buttons; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
};

}  // namespace curatrix
