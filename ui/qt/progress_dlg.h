#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <mutex>
#include <string>

#include "ui/progress_state.h"
#include "ui/progress_view.h"

class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;

namespace curatrix {

class ElidedLabel;

// The window that shows what the engine is doing and lets the user cancel it.
//
// Notifications arrive on the engine's worker thread. Each one is folded into a shared
// ProgressState under a lock, and at most one queued call to the window's thread is pending;
// that call draws the newest state, no more often than kMinRepaintInterval, so a run of many
// small files is never slowed down by drawing.
class CProgressDlg : public QDialog, public IProgressView {
    Q_OBJECT
  public:
    enum Form {
        kSimple = 0,     // one status line (a read of the gallery)
        kTwoBars = 1,    // file, collection and two bars (a change run)
        kGathering = 2,  // the two-bar window, first saying that it gathers information
    };
    static constexpr int kMinRepaintInterval = 33;  // milliseconds, about 30 frames a second

    explicit CProgressDlg(int form, QWidget* parent = nullptr);
    ~CProgressDlg() override;

    // What Cancel (and Finish) asks: stopping the engine's run. The window of a read (the
    // simple form) has no button: Escape and its close box ask it.
    void SetCancelHandler(std::function<void()> handler) { cancelHandler_ = std::move(handler); }

    // IProgressView
    void Show() override;
    void Hide() override;
    void Progress(std::int32_t status, const CGalleryCollection* collection,
                  const std::string& file_name, std::int32_t percent,
                  std::int32_t overall) override;

    // The completion state: waits, running its own modal loop, until the user presses
    // Finish.
    void SetComplete();
    [[nodiscard]] bool inCompletionWait() const { return inCompletionWait_; }
    [[nodiscard]] bool canceling() const;

    // How many times the window drew a new state (for tests and measurements).
    [[nodiscard]] int renderCount() const { return renderCount_; }
    // Draws the pending state at once (the next queued draw then finds nothing new).
    void RenderNow();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void BuildSimple();
    void BuildTwoBars(int form);
    void OnButton();
    // Says "Canceling..." and calls the cancel handler, once.
    void RequestCancel();
    void ScheduleRender();
    void Render(const ProgressTexts& texts);

    const bool simple_;
    // The language of the collection titles shown, read once on the window's thread.
    const std::string contentLanguage_;
    bool inCompletionWait_ = false;
    std::function<void()> cancelHandler_;
    QEventLoop* completionLoop_ = nullptr;

    mutable std::mutex mutex_;
    ProgressState state_;         // guarded by mutex_
    bool renderPending_ = false;  // guarded by mutex_: a queued draw is on its way

    QTimer renderTimer_;
    QElapsedTimer sinceRender_;
    int renderCount_ = 0;

    QLabel* gathering_ = nullptr;         // 1054, the simple form's first line
    QLabel* status_ = nullptr;            // 1049
    ElidedLabel* file_ = nullptr;         // 1048
    QLabel* title_ = nullptr;             // 1047
    QLabel* itemLine_ = nullptr;          // 1081
    QLabel* summary_ = nullptr;           // 1061
    QProgressBar* itemBar_ = nullptr;     // 1072
    QProgressBar* overallBar_ = nullptr;  // 1046
    QLabel* complete_ = nullptr;          // 1096
    QPushButton* button_ = nullptr;       // 1045
};

}  // namespace curatrix
