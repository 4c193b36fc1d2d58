#pragma once

#include <QDialog>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/unique_fd.h"

class QLabel;
class QPushButton;
class QSocketNotifier;

namespace curatrix {

class ElidedLabel;

// The window shown before the main window when no content source is usable: it asks for the
// content disc or a folder with the content, checks the chosen place every two seconds, and
// at once whenever the system's mount table changes (a disc mounted there), and enables
// Install once the place is accepted as a source.
class CSourceSelectionDlg : public QDialog {
    Q_OBJECT
  public:
    // Tells whether a path is a usable source (the controller's source search).
    using SourceChecker = std::function<bool(const std::string& path)>;
    // Lets the user pick a folder; empty when the user cancels.
    using FolderChooser =
        std::function<QString(QWidget* parent, const QString& title, const QString& start)>;

    static constexpr int kPollInterval = 2000;  // milliseconds

    explicit CSourceSelectionDlg(SourceChecker checker, QWidget* parent = nullptr);
    ~CSourceSelectionDlg() override;

    // The path to check: kept when it is accepted as it is, else reduced to its root.
    void SetInitialPath(const std::string& path);
    // Replaces the system folder chooser (tests script the user's choice).
    void SetFolderChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }

    const std::string& path() const { return path_; }
    [[nodiscard]] bool isPolling() const { return timer_.isActive(); }
    [[nodiscard]] bool installEnabled() const;

    // Where a path that is not a source yet is polled. A disc appears by being mounted on a
    // folder, so a path that does not exist yet (a disc not inserted, whose folder the
    // system makes when it mounts it) or an empty folder (an unmounted mount point) is
    // polled itself: the checks see the disc as soon as it is mounted there. A folder with
    // other content is reduced to the mount point that holds it, the root of its medium.
    static std::filesystem::path RootOf(const std::filesystem::path& path);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Build();
    void StartPolling();
    void StopPolling();
    // Checks the place again whenever a file system is mounted or unmounted; without the
    // mount table the two-second checks alone see the disc.
    void WatchMounts();
    void OnTick();
    void OnBrowse();
    [[nodiscard]] bool Accepts() const;

    SourceChecker checker_;
    FolderChooser chooser_;
    std::string path_;
    bool initialised_ = false;
    QTimer timer_;
    UniqueFd mountTable_;
    std::unique_ptr<QSocketNotifier> mountWatch_;

    ElidedLabel* pathText_ = nullptr;  // 1091
    QPushButton* browse_ = nullptr;    // 1088
    QPushButton* install_ = nullptr;   // 1037
    QPushButton* cancel_ = nullptr;    // 1077
};

}  // namespace curatrix
