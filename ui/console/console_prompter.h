#pragma once

#include <cstdio>

#include "ui/prompter.h"

namespace curatrix {

// Messages go to standard error. Questions are answered No or Cancel: an unattended run
// never waits for an answer that nobody may give.
class ConsolePrompter : public IPrompter {
  public:
    explicit ConsolePrompter(std::FILE* stream = stderr) : stream_(stream) {}
    PromptAnswer Prompt(const std::string& text, PromptButtons buttons, PromptIcon icon) override;

  private:
    std::FILE* stream_;
};

}  // namespace curatrix
