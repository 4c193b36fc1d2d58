#include "ui/console/console_prompter.h"

#include "i18n/resource_manager.h"

namespace curatrix {

void ConsolePrompter::ShowMessage(const std::string& text) {
    std::fprintf(stream_, "%s\n", text.c_str());
    std::fflush(stream_);
}

bool ConsolePrompter::AskYesNo(const std::string& text) {
    std::fprintf(stream_, "%s [%s]\n", text.c_str(),
                 GetString("answered No: nobody can answer in this mode").c_str());
    std::fflush(stream_);
    return false;
}

}  // namespace curatrix
