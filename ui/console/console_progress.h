#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "engine/run_log.h"
#include "ui/progress_view.h"

namespace curatrix {

// Shows an unattended run's progress on a terminal or in a log: the status text, the
// collection's title, the current file and the overall percentage. On a terminal one line
// is redrawn in place, with a bar; otherwise a plain line is written whenever the status,
// the collection or the file changes (not for every block of a download).
class ConsoleProgress : public IProgressView, public IRunLog {
  public:
    explicit ConsoleProgress(std::FILE* stream = stderr);
    ConsoleProgress(std::FILE* stream, bool terminal);

    void Show() override {}
    void Hide() override;
    IRunLog* runLog() override { return this; }
    void Progress(std::int32_t status, const CGalleryCollection* collection,
                  const std::string& file_name, std::int32_t percent,
                  std::int32_t overall) override;

    // A line of its own for each action (the /verbose log), below the progress line.
    void Note(std::string_view sentence, const std::vector<std::string>& values) override;

  private:
    std::mutex mutex_;
    std::FILE* stream_;
    bool terminal_;
    bool lineOpen_ = false;
    std::string lastLine_;
};

// Ctrl-C while a run works asks the engine to stop, as the progress window's Cancel button
// does; a second Ctrl-C ends the program at once.
class ConsoleInterrupt {
  public:
    ConsoleInterrupt();
    ~ConsoleInterrupt();
    ConsoleInterrupt(const ConsoleInterrupt&) = delete;
    ConsoleInterrupt& operator=(const ConsoleInterrupt&) = delete;

    // True once after each Ctrl-C.
    [[nodiscard]] bool TakeRequest();
};

}  // namespace curatrix
