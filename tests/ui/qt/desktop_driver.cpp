// The curatrix program with a scripted user, for runs under Xvfb.
//   CURATRIX_DRIVER=cancel   presses the progress window's Cancel once it shows a download
//   CURATRIX_DRIVER=measure  records how late the window's thread serves a 10 ms timer
//   CURATRIX_DRIVER=sheet    in the main window, ticks the box CURATRIX_DRIVER_BOX (id1003,
//                            Arts, by default), presses Ok, and Finish once the changes are
//                            complete; Install in the content CD window when it is enabled;
//                            any message box is reported and answered with its default button
// Either way it reports on standard error what it saw, and the status line of each progress
// window as it appears.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/desktop_program.h"
#include "ui/qt/progress_dlg.h"
#include "ui/qt/qt_front_end.h"

namespace {

using curatrix::CProgressDlg;

CProgressDlg* VisibleProgressWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<CProgressDlg*>(widget);
        if (dialog != nullptr && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Notes the status line of a progress window at the moment it is shown, before any
// notification of the engine has been drawn in it.
class ShownProgressReporter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<CProgressDlg*>(watched)) {
                std::fprintf(stderr, "driver: progress window shown with status \"%s\"\n",
                             dialog->findChild<QLabel*>("id1049")->text().toUtf8().constData());
            }
        }
        return false;
    }
};

void PressCancelOnceDownloading() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        CProgressDlg* dialog = VisibleProgressWindow();
        if (dialog == nullptr || dialog->findChild<QLabel*>("id1049")->text() != "Downloading...") {
            return;
        }
        timer->stop();
        std::fprintf(stderr, "driver: progress window shown: %s\n",
                     dialog->windowTitle().toUtf8().constData());
        QTest::mouseClick(dialog->findChild<QPushButton*>("id1045"), Qt::LeftButton);
        std::fprintf(stderr, "driver: pressed %s\n",
                     dialog->findChild<QPushButton*>("id1045")->text().toUtf8().constData());
    });
    timer->start(10);
}

QWidget* VisibleWindowWith(const char* child_name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isEnabled() &&
            widget->findChild<QWidget*>(child_name) != nullptr) {
            return widget;
        }
    }
    return nullptr;
}

// Plays the user of the main window, one step at a time as the windows appear.
void TickBoxAndInstall(const std::string& box) {
    auto* timer = new QTimer(qApp);
    auto step = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, step, box] {
        if (auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "driver: message: %s\n", message->text().toUtf8().constData());
            message->done(message->defaultButton() != nullptr
                              ? message->standardButton(message->defaultButton())
                              : QMessageBox::Ok);
            return;
        }
        if (*step == 0) {
            if (QWidget* cd_start = VisibleWindowWith("id1077")) {
                auto* install = cd_start->findChild<QPushButton*>("id1037");
                if (install->isEnabled()) {
                    std::fprintf(stderr, "driver: content CD window: pressing %s\n",
                                 install->text().toUtf8().constData());
                    QTest::mouseClick(install, Qt::LeftButton);
                }
                return;
            }
            QWidget* sheet = VisibleWindowWith("id1055");
            if (sheet == nullptr) {
                return;
            }
            auto* tick = sheet->findChild<QCheckBox*>(QString::fromStdString(box));
            std::fprintf(stderr, "driver: main window shown: %s; ticking %s\n",
                         sheet->windowTitle().toUtf8().constData(),
                         tick != nullptr ? tick->text().toUtf8().constData() : "(no such box)");
            if (tick == nullptr) {
                timer->stop();
                sheet->close();
                return;
            }
            QTest::mouseClick(tick, Qt::LeftButton);
            // Ok runs the changes inside its click, and a timer never fires again while its
            // own handler runs: the click comes from the event loop, not from here.
            *step = 1;
            std::fprintf(stderr, "driver: pressing Ok\n");
            QPushButton* ok = sheet->findChild<QPushButton*>("id1082");
            QTimer::singleShot(0, ok, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
            return;
        }
        CProgressDlg* dialog = VisibleProgressWindow();
        if (dialog == nullptr || !dialog->inCompletionWait()) {
            return;
        }
        timer->stop();
        auto* finish = dialog->findChild<QPushButton*>("id1045");
        std::fprintf(stderr, "driver: changes complete: %s; pressing %s\n",
                     dialog->findChild<QLabel*>("id1096")->text().toUtf8().constData(),
                     finish->text().toUtf8().constData());
        QTest::mouseClick(finish, Qt::LeftButton);
    });
    timer->start(20);
}

// A 10 ms timer that notes how much later than due it runs, over the whole program and over
// the run itself (while the progress window is shown after its first drawing); the worst and
// the 99th percentile are printed when the program ends.
struct LatenessProbe {
    QElapsedTimer clock;
    qint64 due = 0;
    std::vector<qint64> whole;
    std::vector<qint64> during;
    int windowDraws = 0;

    void Start() {
        auto* timer = new QTimer(qApp);
        timer->setTimerType(Qt::PreciseTimer);
        clock.start();
        due = 10;
        QObject::connect(timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            const qint64 late = std::max<qint64>(0, now - due);
            due = now + 10;
            whole.push_back(late);
            if (CProgressDlg* dialog = VisibleProgressWindow()) {
                if (windowDraws > 0) {
                    during.push_back(late);
                }
                windowDraws = dialog->renderCount();
            }
        });
        timer->start(10);
    }
    static void Print(const char* what, std::vector<qint64> lateness) {
        if (lateness.empty()) {
            std::fprintf(stderr, "driver: %s: no timer ticks\n", what);
            return;
        }
        std::sort(lateness.begin(), lateness.end());
        std::fprintf(stderr,
                     "driver: %s: %zu ticks, lateness max %lld ms, p99 %lld ms, median %lld ms\n",
                     what, lateness.size(), static_cast<long long>(lateness.back()),
                     static_cast<long long>(lateness[lateness.size() * 99 / 100]),
                     static_cast<long long>(lateness[lateness.size() / 2]));
    }
    void Report() {
        Print("timer during the run", during);
        Print("timer over the whole program", whole);
        std::fprintf(stderr, "driver: window drawings %d\n", windowDraws);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const char* mode_env = std::getenv("CURATRIX_DRIVER");
    const std::string mode = mode_env != nullptr ? mode_env : "";
    LatenessProbe probe;
    const int exit_code =
        curatrix::RunDesktopProgram(argc, argv, [&](curatrix::QtFrontEnd& desktop) {
            std::fprintf(stderr, "driver: platform %s\n", desktop.platformName().c_str());
            qApp->installEventFilter(new ShownProgressReporter(qApp));
            if (mode == "cancel") {
                PressCancelOnceDownloading();
            } else if (mode == "measure") {
                probe.Start();
            } else if (mode == "sheet") {
                const char* box = std::getenv("CURATRIX_DRIVER_BOX");
                TickBoxAndInstall(box != nullptr ? box : "id1003");
            }
        });
    if (mode == "measure") {
        probe.Report();
    }
    return exit_code;
}
