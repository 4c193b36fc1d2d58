#pragma once

#include <QDialog>

#include "ui/status_window.h"
#include "ui/update_downloader.h"

class QLabel;
class QProgressBar;

namespace curatrix {

// The small "Please wait..." window: the title on the first line, the text beside it, and a
// bar that moves while the window downloads the program's update.
class CStatusWindow : public QDialog, public IStatusWindow, public IUpdateDownloader {
    Q_OBJECT
  public:
    explicit CStatusWindow(QWidget* parent = nullptr);

    // IStatusWindow
    void SetTitle(const std::string& title) override;
    void SetText(const std::string& text) override;
    void Show() override;
    void Hide() override;
    IUpdateDownloader& downloader() override { return *this; }

    // IUpdateDownloader: fetched on a worker thread while this window keeps repainting.
    [[nodiscard]] std::string DownloadFile(const std::string& url) override;

  protected:
    void reject() override {}

  private:
    QLabel* title_;
    QLabel* text_;
    QProgressBar* bar_;
};

}  // namespace curatrix
