#include "ui/console/console_progress.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "engine/gallery_collection.h"
#include "i18n/gui_lang.h"
#include "i18n/resource_manager.h"
#include "ui/console/terminal_columns.h"
#include "ui/failure_text.h"
#include "ui/progress_state.h"

namespace curatrix {

namespace {

constexpr std::size_t kTerminalLineColumns = 100;

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Bar(std::int32_t percent) {
    constexpr int kWidth = 20;
    const int filled = std::max(0, std::min(kWidth, percent * kWidth / 100));
    std::string bar(1, '[');
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), ' ');
    bar += ']';
    return bar;
}

}  // namespace

ConsoleProgress::ConsoleProgress(std::FILE* stream)
    : ConsoleProgress(stream, ::isatty(::fileno(stream)) == 1) {}

ConsoleProgress::ConsoleProgress(std::FILE* stream, bool terminal)
    : stream_(stream), terminal_(terminal) {}

void ConsoleProgress::Progress(std::int32_t status, const CGalleryCollection* collection,
                               const std::string& file_name, std::int32_t percent,
                               std::int32_t overall) {
    const std::string title =
        collection != nullptr ? collection->Title(CurrentContentLanguage()) : std::string();
    std::string text = ProgressState::StatusText(status);
    if (!title.empty()) {
        text.append(" ").append(title).append(":");
    }
    text.append(" ").append(BaseName(file_name));
    std::string line;
    if (terminal_) {
        line = Bar(overall) + " " + std::to_string(overall) + "% " + text;
        if (percent > 0 && percent < 100) {
            line += " (" + std::to_string(percent) + "%)";
        }
        // The line must fit one terminal row, or the carriage return no longer redraws it;
        // cut between whole characters, never inside one.
        line = TruncateToColumns(line, kTerminalLineColumns);
    } else {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%3d%% ", overall);
        line = prefix + text;
    }
    std::lock_guard lock(mutex_);
    // Downloads report every block: write only what changed what the reader sees.
    if (line == lastLine_) {
        return;
    }
    lastLine_ = line;
    if (terminal_) {
        std::fprintf(stream_, "\r\033[K%s", line.c_str());
        lineOpen_ = true;
    } else {
        std::fprintf(stream_, "%s\n", line.c_str());
    }
    if (status == kStatusFailed && collection != nullptr && !collection->lastFailure().empty()) {
        // The reason on a line of its own, below the failure, where no redraw hides it.
        std::fprintf(
            stream_, "%s%s\n", lineOpen_ ? "\n" : "",
            CollectionFailureLine(title, collection->lastFailedPackage(), collection->lastFailure())
                .c_str());
        lineOpen_ = false;
    }
    std::fflush(stream_);
}

void ConsoleProgress::Note(std::string_view sentence, const std::vector<std::string>& values) {
    const std::string line = FormatSentence(sentence, values);
    std::lock_guard lock(mutex_);
    std::fprintf(stream_, "%s%s\n", lineOpen_ ? "\n" : "", line.c_str());
    if (lineOpen_) {
        lastLine_.clear();  // the progress line is drawn again below the note
    }
    lineOpen_ = false;
    std::fflush(stream_);
}

void ConsoleProgress::Hide() {
    std::lock_guard lock(mutex_);
    if (lineOpen_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
        lineOpen_ = false;
    }
}

namespace {
// Set by the signal handler, taken by the waiting thread: the one place a flag must be
// global, since a signal handler can reach nothing else.
std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int) {
    g_interrupted.store(true);
    ::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program
}
}  // namespace

ConsoleInterrupt::ConsoleInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
}

ConsoleInterrupt::~ConsoleInterrupt() {
    ::signal(SIGINT, SIG_DFL);
}

bool ConsoleInterrupt::TakeRequest() {
    return g_interrupted.exchange(false);
}

}  // namespace curatrix
