#pragma once

#include <cstdint>
#include <string>

namespace curatrix {

// What the progress window shows, kept apart from the widgets so that the worker thread can
// fold every notification into it and the window can draw only the newest state.
struct ProgressTexts {
    std::string status;        // the status line (1049)
    std::string summary;       // the line above the overall bar (1061)
    std::string title;         // the current collection (1047)
    std::string file;          // the current file's name (1048)
    std::int32_t item = 0;     // the current file's bar (1072)
    std::int32_t overall = 0;  // the whole run's bar (1046)

    bool operator==(const ProgressTexts&) const = default;
};

// The progress window's rules: which texts a notification changes and that a cancel freezes
// the status line. Not thread-safe; the owner locks.
class ProgressState {
  public:
    // simple: the one-line form, which shows neither file nor bars.
    explicit ProgressState(bool simple) : simple_(simple) {}

    // One notification. collection_title is null when the notification names no collection.
    void Apply(std::int32_t status, const std::string* collection_title,
               const std::string& file_path, std::int32_t percent, std::int32_t overall);
    // The user asked to cancel: the status line says so and later notifications leave it.
    // False when a cancel was already asked for.
    [[nodiscard]] bool BeginCanceling();
    [[nodiscard]] bool canceling() const { return canceling_; }

    ProgressTexts& texts() { return texts_; }
    const ProgressTexts& texts() const { return texts_; }

    // The status line's text for a status value, translated; empty for unknown values.
    static std::string StatusText(std::int32_t status);
    // The part of a path after its last "/" or "\", the whole path when it has neither.
    static std::string FileName(const std::string& path);

  private:
    bool simple_;
    bool canceling_ = false;
    ProgressTexts texts_;
};

}  // namespace curatrix
