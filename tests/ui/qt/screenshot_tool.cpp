// Takes the screenshots of the desktop windows shown in the README: every window in English
// and French, the main ones in every other shipped language (Arabic right to left);
// scripts/screenshots.sh runs it under Xvfb. Usage: screenshot_tool OUTPUT_FOLDER LANGUAGES_FOLDER
// [DEMO_SOURCE] With the demo content source the main window is taken too, over a gallery in a
// temporary folder.
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "engine/gallery_collection.h"
#include "engine/gallery_observer.h"
#include "i18n/gui_lang.h"
#include "i18n/resource_manager.h"
#include "ui/category_boxes.h"
#include "ui/qt/credential_dlg.h"
#include "ui/qt/progress_dlg.h"
#include "ui/qt/qt_prompter.h"
#include "ui/qt/setup_sheet_dlg.h"
#include "ui/qt/source_selection_dlg.h"
#include "ui/qt/status_window.h"
#include "ui/qt/tree_dialog.h"
#include "ui/setup_controller.h"
#include "ui/unattended_runs.h"

namespace {

using namespace curatrix;
namespace fs = std::filesystem;

// An IGUILang fixed at construction: it reports the given language id and direction, Refresh does
// nothing, and it is never East Asian, so each run sets the layout direction only through its
// flag.
class FixedLanguage : public IGUILang {
  public:
    FixedLanguage(LangId id, bool right_to_left) : id_(id), rtl_(right_to_left) {}
    bool IsRightToLeft() const override { return rtl_; }
    void Refresh() override {}
    bool IsEastAsian() const override { return false; }
    LangId GetLanguageID() const override { return id_; }
    // The qualified name reaches the free function; unqualified, it would find this member of the
    // same name.
    std::string GetLocaleName() const override { return curatrix::GetLocaleName(id_); }

  private:
    LangId id_;
    bool rtl_;
};

// State shared by the captures and main: the output folder, the demo source (empty means no
// main-window sheets), the run's suffix on every file name, and the failure count that sets the
// exit status.
fs::path g_output;
fs::path g_demoSource;
std::string g_suffix;
int g_failures = 0;

// Sizes the window to its contents, shows it and waits until it is exposed, then grabs it into
// OUTPUT/name-suffix.png (for example status-window-fr.png) and hides it again; a window never
// exposed counts as a failure and writes nothing.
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
    // The zero-delay shot is queued, so it runs only after run() has entered the window's modal
    // loop; the 300 ms wait inside it lets the modal window appear and paint.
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
        // `end` must close the window, or run() never returns.
        end(window);
    });
    run();
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file is truncated before writing, and binary mode writes the text byte for byte.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Prompts answered by nobody: the windows taken here never end with a message.
class SilentPrompter : public IPrompter {
  public:
    // A message during a capture is printed and counted as a failure, and it is answered with
    // Cancel so the window's code goes on.
    PromptAnswer Prompt(const std::string& text, PromptButtons, PromptIcon) override {
        std::fprintf(stderr, "unexpected message: %s\n", text.c_str());
        ++g_failures;
        return PromptAnswer::Cancel;
    }
};

// The demo source in a temporary folder, its collections named by category identifiers, and a
// gallery where Mathematics and Arts are installed and Arts is offered a newer string pack.
class DemoGallery {
  public:
    // The same folder every time, so that the pictures show the same gallery location.
    DemoGallery() : root_(fs::temp_directory_path() / "curatrix-screenshots") {}
    // The controller is released before its folders are deleted.
    ~DemoGallery() {
        setup_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The environment variables are set before the controller is built from the environment below,
    // so settings, temporary files, folders and program files all land under this root; any
    // earlier contents of the root are removed first.
    bool Prepare() {
        const fs::path& root = root_;
        std::error_code ignored;
        fs::remove_all(root, ignored);
        for (const char* name : {"tmp", "program", "root"}) {
            fs::create_directories(root / name);
        }
        qputenv("CURATRIX_SETTINGS", (root / "settings.ini").c_str());
        qputenv("CURATRIX_TEMP_DIR", (root / "tmp").c_str());
        qputenv("CURATRIX_FOLDERS_ROOT", (root / "root").c_str());
        qputenv("CURATRIX_PROGRAM_DIR", (root / "program").c_str());
        source_ = root / "source";
        fs::copy(g_demoSource, source_, fs::copy_options::recursive);
        const fs::path catalogue = source_ / "gallery_categories.xml";
        std::string text = ReadText(catalogue);
        // Each catalogue identifier, where present, is replaced by the category URI built from the
        // default base and the given path; an identifier that is not found is skipped.
        const std::pair<const char*, const char*> ids[] = {
            {"{A1B2C3D4-0001-4000-8000-000000000001}", "ARTS"},
            {"{A1B2C3D4-0002-4000-8000-000000000002}", "MATHEMATICS"},
            {"{A1B2C3D4-0003-4000-8000-000000000003}", "SCIENCE%20AND%20TECHNOLOGY"},
        };
        for (const auto& [guid, path] : ids) {
            if (const std::size_t at = text.find(guid); at != std::string::npos) {
                // Only the first occurrence of each identifier is replaced.
                text.replace(at, std::string(guid).size(),
                             CategoryUri(kDefaultCategoryBaseUri, path));
            }
        }
        // Arts goes in without its string pack, which the catalogue then offers.
        const std::regex pack_block("<strings>[\\s\\S]*?</strings>");
        // The lazy match stops at the first closing tag, and [\s\S] lets it span lines; if the
        // catalogue has no pack block, preparation fails.
        std::smatch found;
        if (!std::regex_search(text, found, pack_block)) {
            return false;
        }
        const std::string pack = found.str();
        // format_first_only removes only the first pack block, and the install below reads the
        // catalogue as written here.
        WriteText(catalogue, std::regex_replace(text, pack_block, "",
                                                std::regex_constants::format_first_only));
        setup_ = std::make_unique<CSetupController>(SettingsStore::FromEnvironment());
        setup_->SetSource(source_.string());
        setup_->SetGalleryLocation(root / "Gallery");
        // A failed install makes Prepare fail, and the caller then counts one failure.
        if (!CUnattendedRuns(*setup_).InstallSome(
                {CategoryUri(kDefaultCategoryBaseUri, "ARTS"),
                 CategoryUri(kDefaultCategoryBaseUri, "MATHEMATICS")},
                nullptr)) {
            return false;
        }
        // Writes the catalogue again with the pack inserted after the first </files>, once the
        // install has finished.
        WriteText(catalogue, std::regex_replace(text, std::regex("</files>"), "</files>" + pack,
                                                std::regex_constants::format_first_only));
        return true;
    }
    // The controller exists only after Prepare has built it.
    CSetupController& setup() { return *setup_; }

  private:
    fs::path root_;
    fs::path source_;
    std::unique_ptr<CSetupController> setup_;
};

// A box id of 0 means no box is clicked; a nonzero id is clicked after the tab is chosen, so the
// picture shows the page after that click.
void TakeSheet(CSetupController& setup, const SetupSheetOptions& options, int tab, int click_box,
               const std::string& name) {
    SilentPrompter prompter;
    CSetupSheetDlg sheet(setup, prompter, options);
    sheet.Start();
    sheet.tabs()->setCurrentIndex(tab);
    if (click_box != 0) {
        sheet.treePage()->box(click_box)->click();
    }
    Save(sheet, name);
}

// Without a demo source no sheet is taken; the gallery folder is removed when `gallery` goes out
// of scope at the end of this function.
void TakeSheets(bool main_windows_only) {
    if (g_demoSource.empty()) {
        return;
    }
    DemoGallery gallery;
    if (!gallery.Prepare()) {
        std::fprintf(stderr, "main window: the demo gallery could not be prepared\n");
        ++g_failures;
        return;
    }
    CSetupController& setup = gallery.setup();
    constexpr int kScienceBox = 1007;
    TakeSheet(setup, {}, 0, kScienceBox, "sheet-add-remove");
    if (!main_windows_only) {
        TakeSheet(setup, {}, 1, 0, "sheet-updates");
        SetupSheetOptions add_only;
        add_only.addOnly = true;
        TakeSheet(setup, add_only, 0, 0, "sheet-add-only");
        SetupSheetOptions removal_only;
        removal_only.removalOnly = true;
        TakeSheet(setup, removal_only, 0, 0, "sheet-removal-only");
    }
    // A source that refuses connections: the page shows the gallery's saved list and says why.
    const std::string source = setup.source();
    setup.SetSource("http://127.0.0.1:9/gallery");
    TakeSheet(setup, {}, 0, 0, "sheet-saved-list");
    setup.SetSource(source);
}

// Every window and form, or only the main window, the run's progress and the content CD
// window.
void TakeAll(bool main_windows_only) {
    // The sheets come first, each over the demo gallery; the other windows need no gallery.
    TakeSheets(main_windows_only);
    CGalleryCollection collection;
    collection.titles() = LanguageStrings{{"", "Mathematics: Geometry"}};
    {
        // Each window lives in its own block, so it is destroyed before the next one is built.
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
    // A main-windows-only run stops here, after the two-bar progress window and the start window.
    if (main_windows_only) {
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
        // The button is clicked before the capture, so the picture shows the window after the
        // press.
        QTest::mouseClick(dialog.findChild<QPushButton*>("id1045"), Qt::LeftButton);
        Save(dialog, "progress-canceling");
    }
    {
        CProgressDlg dialog(CProgressDlg::kTwoBars);
        dialog.Progress(kStatusComplete, &collection, "", 100, 100);
        dialog.RenderNow();
        dialog.Show();
        // SetComplete waits in its own modal loop, and clicking the same button in `end` ends that
        // wait.
        SaveModal(
            "progress-complete", [&] { dialog.SetComplete(); },
            [&](QWidget*) { dialog.findChild<QPushButton*>("id1045")->click(); });
    }
    {
        CStatusWindow window;
        // The texts go through GetString, so the window shows them in the run's language.
        window.SetTitle(GetString("Orvan Curatrix"));
        window.SetText(GetString("Retrieving"));
        Save(window, "status-window");
    }
    {
        QtPrompter prompter;
        SaveModal(
            "message-question",
            [&] {
                // Only the box's picture is wanted; Escape answers it.
                IgnoreResult(
                    prompter.AskYesNo(GetString("Curatrix (and possibly the Gallery itself) is out "
                                                "of date. Do you want to continue?")));
            },
            [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
    }
    {
        // The dialog is only shown and grabbed, not run, so it needs no answer.
        CredentialRequest request{"http://content.example.org/gallery/gallery_categories.xml",
                                  "Gallery", false};
        CCredentialDlg dialog(request);
        Save(dialog, "credentials");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication comes before the argument check because it may take its own options out of argc
    // and argv.
    QApplication application(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER LANGUAGES_FOLDER [DEMO_SOURCE]\n", argv[0]);
        // Exit status 2 means bad arguments, 1 means a capture failed, and 0 means every capture
        // succeeded.
        return 2;
    }
    g_output = argv[1];
    if (argc == 4) {
        g_demoSource = argv[3];
    }
    fs::create_directories(g_output);
    const fs::path languages = argv[2];
    // A fixed font keeps the pictures from depending on the machine's default font.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));

    // Every window in English and French; the main ones in every other shipped language.
    struct Run {
        const char* suffix;
        LangId id;
        bool right_to_left;
        bool main_windows_only;
    } runs[] = {{"en", 0x0409, false, false}, {"fr", 0x040C, false, false},
                {"de", 0x0407, false, true},  {"es", 0x0C0A, false, true},
                {"nl", 0x0413, false, true},  {"it", 0x0410, false, true},
                {"ar", 0x0401, true, true},   {"zh_CN", 0x0804, false, true}};
    // Each run installs its language object, loads the strings, sets the file suffix and takes its
    // windows; the object is a local of the loop body, so it is uninstalled before it goes out of
    // scope.
    for (const Run& run : runs) {
        FixedLanguage language(run.id, run.right_to_left);
        SetGUILang(&language);
        SetLanguage(run.id, languages, "Pickwell");
        g_suffix = run.suffix;
        TakeAll(run.main_windows_only);
        SetGUILang(nullptr);
    }
    return g_failures == 0 ? 0 : 1;
}
