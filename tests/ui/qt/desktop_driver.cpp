// The curatrix program with a scripted user, for runs under Xvfb.
//   CURATRIX_DRIVER=cancel   presses the progress window's Cancel once it shows a download
//   CURATRIX_DRIVER=measure  records how late the window's thread serves a 10 ms timer
// Either way it reports on standard error what it saw.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main/program.h"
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
    const int exit_code = curatrix::RunProgram(argc, argv, [&](curatrix::QtFrontEnd& desktop) {
        std::fprintf(stderr, "driver: platform %s\n", desktop.platformName().c_str());
        if (mode == "cancel") {
            PressCancelOnceDownloading();
        } else if (mode == "measure") {
            probe.Start();
        }
    });
    if (mode == "measure") {
        probe.Report();
    }
    return exit_code;
}
