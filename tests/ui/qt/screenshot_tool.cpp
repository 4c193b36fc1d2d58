// Takes the screenshots of the desktop windows shown in the README, in English, in French and
// (the progress window) in a right-to-left language: scripts/screenshots.sh runs it under
// Xvfb. Usage: screenshot_tool OUTPUT_FOLDER LANGUAGES_FOLDER
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/gallery_collection.h"
#include "engine/gallery_observer.h"
#include "i18n/gui_lang.h"
#include "i18n/resource_manager.h"
#include "ui/qt/credential_dlg.h"
#include "ui/qt/progress_dlg.h"
#include "ui/qt/qt_prompter.h"
#include "ui/qt/source_selection_dlg.h"
#include "ui/qt/status_window.h"

namespace {

using namespace curatrix;
namespace fs = std::filesystem;

class FixedLanguage : public IGUILang {
  public:
    FixedLanguage(LangId id, bool right_to_left) : id_(id), rtl_(right_to_left) {}
    bool IsRightToLeft() const override { return rtl_; }
    void Refresh() override {}
    bool IsEastAsian() const override { return false; }
    LangId GetLanguageID() const override { return id_; }
    std::string GetLocaleName() const override { return curatrix::GetLocaleName(id_); }

  private:
    LangId id_;
    bool rtl_;
};

fs::path g_output;
std::string g_suffix;
int g_failures = 0;

void Save(QWidget& window, const std::string& name) {
    window.adjustSize();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "%s: the window was never shown\n", name.c_str());
        ++g_failures;
        return;
    }
    QTest::qWait(150);  // lets the window system finish drawing the frame's contents
    const fs::path file = g_output / (name + "-" + g_suffix + ".png");
    if (!window.grab().save(QString::fromStdString(file.string()))) {
        std::fprintf(stderr, "%s: cannot write\n", file.c_str());
        ++g_failures;
    }
    std::printf("%s\n", file.c_str());
    window.hide();
}

// A window that runs its own modal loop: taken from inside the loop, then closed by `end`.
void SaveModal(const std::string& name, const std::function<void()>& run,
               const std::function<void(QWidget*)>& end) {
    QTimer::singleShot(0, [name, end] {
        QTest::qWait(300);
        QWidget* window = QApplication::activeModalWidget();
        if (window != nullptr) {
            const bool exposed = QTest::qWaitForWindowExposed(window);
            Q_UNUSED(exposed);
        }
        if (window == nullptr) {
            std::fprintf(stderr, "%s: no modal window\n", name.c_str());
            std::_Exit(1);  // nothing would end the window's wait
        }
        const fs::path file = g_output / (name + "-" + g_suffix + ".png");
        window->grab().save(QString::fromStdString(file.string()));
        std::printf("%s\n", file.c_str());
        end(window);
    });
    run();
}

void TakeAll(bool right_to_left_only) {
    CGalleryCollection collection;
    collection.titles() = LanguageStrings{{"", "Mathematics: Geometry"}};
    {
        CProgressDlg dialog(CProgressDlg::kTwoBars);
        dialog.Progress(kStatusInstalling, &collection,
                        "/srv/gallery/math/shapes/right-angled-triangle.svg", 60, 42);
        dialog.RenderNow();
        Save(dialog, "progress-two-bars");
    }
    {
        CSourceSelectionDlg dialog([](const std::string&) { return false; });
        dialog.SetInitialPath("/media/cdrom");
        Save(dialog, "cd-start");
    }
    if (right_to_left_only) {
        return;
    }
    {
        CProgressDlg dialog(CProgressDlg::kSimple);
        dialog.Progress(kStatusReading, nullptr, "", 0, 0);
        dialog.RenderNow();
        Save(dialog, "progress-simple");
    }
    {
        CProgressDlg dialog(CProgressDlg::kGathering);
        Save(dialog, "progress-gathering");
    }
    {
        CProgressDlg dialog(CProgressDlg::kTwoBars);
        dialog.Progress(kStatusDownloading, &collection, "math-geometry.zip", 30, 12);
        dialog.RenderNow();
        QTest::mouseClick(dialog.findChild<QPushButton*>("id1045"), Qt::LeftButton);
        Save(dialog, "progress-canceling");
    }
    {
        CProgressDlg dialog(CProgressDlg::kTwoBars);
        dialog.Progress(kStatusComplete, &collection, "", 100, 100);
        dialog.RenderNow();
        dialog.Show();
        SaveModal(
            "progress-complete", [&] { dialog.SetComplete(); },
            [&](QWidget*) { dialog.findChild<QPushButton*>("id1045")->click(); });
    }
    {
        CStatusWindow window;
        window.SetTitle(GetString("Orvan Curatrix"));
        window.SetText(GetString("Retrieving"));
        Save(window, "status-window");
    }
    {
        QtPrompter prompter;
        SaveModal(
            "message-question",
            [&] {
                prompter.AskYesNo(
                    GetString("Curatrix (and possibly the Gallery itself) is out "
                              "of date. Do you want to continue?"));
            },
            [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
    }
    {
        CredentialRequest request{"http://content.example.org/gallery/gallery_categories.xml",
                                  "Gallery", false};
        CCredentialDlg dialog(request);
        Save(dialog, "credentials");
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER LANGUAGES_FOLDER\n", argv[0]);
        return 2;
    }
    g_output = argv[1];
    fs::create_directories(g_output);
    const fs::path languages = argv[2];
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));

    struct Run {
        const char* suffix;
        LangId id;
        bool right_to_left;
    } runs[] = {{"en", 0x0409, false}, {"fr", 0x040C, false}, {"rtl", 0x040D, true}};
    for (const Run& run : runs) {
        FixedLanguage language(run.id, run.right_to_left);
        SetGUILang(&language);
        SetLanguage(run.id, languages, "Pickwell");
        g_suffix = run.suffix;
        TakeAll(run.right_to_left);
        SetGUILang(nullptr);
    }
    return g_failures == 0 ? 0 : 1;
}
