#include "ui/console/console_prompter.h"

namespace curatrix {

void ConsolePrompter::ShowMessage(const std::string& text) {
    std::fprintf(stream_, "%s\n", text.c_str());
    std::fflush(stream_);
}

bool ConsolePrompter::AskYesNo(const std::string& text) {
    std::fprintf(stream_, "%s [answered No: no one to ask]\n", text.c_str());
    std::fflush(stream_);
    return false;
}

}  // namespace curatrix
