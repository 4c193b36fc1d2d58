#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ui/prompter.h"

namespace curatrix::test {

// A prompter that gives the answers it was handed, in order, and remembers every message.
// Once the answers run out it answers as nobody could: OK to a message, Cancel or No to a
// question.
class AnsweringPrompter : public IPrompter {
  public:
    struct Shown {
        std::string text;
        PromptButtons buttons;
        PromptIcon icon;
    };

    explicit AnsweringPrompter(std::deque<PromptAnswer> answers = {})
        : answers_(std::move(answers)) {}

    PromptAnswer Prompt(const std::string& text, PromptButtons buttons, PromptIcon icon) override {
        shown_.push_back({text, buttons, icon});
        if (!answers_.empty()) {
            const PromptAnswer answer = answers_.front();
            answers_.pop_front();
            return answer;
        }
        switch (buttons) {
            case PromptButtons::Ok:
                return PromptAnswer::Ok;
            case PromptButtons::OkCancel:
                return PromptAnswer::Cancel;
            case PromptButtons::YesNo:
                break;
        }
        return PromptAnswer::No;
    }

    const std::vector<Shown>& shown() const { return shown_; }
    // The texts shown, in order, each up to its first line break.
    std::vector<std::string> FirstLines() const {
        std::vector<std::string> lines;
        for (const Shown& entry : shown_) {
            lines.push_back(entry.text.substr(0, entry.text.find('\n')));
        }
        return lines;
    }

  private:
    std::deque<PromptAnswer> answers_;
    std::vector<Shown> shown_;
};

}  // namespace curatrix::test
