/*
 * Answers every prompt without waiting. The text is written to the stream and flushed. Ok gets Ok,
 * OkCancel gets Cancel, and YesNo or any other value gets No; the last two cases add a translated
 * note after the text. The icon is ignored.
 */
#include "ui/console/console_prompter.h"

#include "i18n/resource_manager.h"

namespace curatrix {

PromptAnswer ConsolePrompter::Prompt(const std::string& text, PromptButtons buttons,
                                     PromptIcon /*icon*/) {
    switch (buttons) {
        case PromptButtons::Ok:
            std::fprintf(stream_, "%s\n", text.c_str());
            std::fflush(stream_);
            return PromptAnswer::Ok;
        case PromptButtons::OkCancel:
            std::fprintf(stream_, "%s [%s]\n", text.c_str(),
                         GetString("answered Cancel: nobody can answer in this mode").c_str());
            std::fflush(stream_);
            return PromptAnswer::Cancel;
        case PromptButtons::YesNo:
            break;
    }
    std::fprintf(stream_, "%s [%s]\n", text.c_str(),
                 GetString("answered No: nobody can answer in this mode").c_str());
    std::fflush(stream_);
    return PromptAnswer::No;
}

}  // namespace curatrix
