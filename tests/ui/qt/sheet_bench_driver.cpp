// The main window over a large source, driven by a script, measuring how long the window's
// thread is kept from its events: a 10 ms timer notes how much later than due it runs, while
// the gallery is read (empty, then again with everything installed) and while the run that
// installs every category works. bench/sheet_bench.sh runs it under Xvfb.
//
//   sheet_bench_driver SOURCE_FOLDER WORK_FOLDER
//
// The source's collections are renamed to category identifiers (the first ten boxes of the
// page, in their lookup order) so that the page shows them. Prints one line per phase.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ui/category_boxes.h"
#include "ui/qt/progress_dlg.h"
#include "ui/qt/setup_sheet_dlg.h"
#include "ui/qt/tree_dialog.h"
#include "ui/setup_controller.h"

namespace {

using namespace curatrix;
namespace fs = std::filesystem;

class SilentPrompter : public IPrompter {
  public:
    PromptAnswer Prompt(const std::string& text, PromptButtons, PromptIcon) override {
        std::fprintf(stderr, "driver: message: %s\n", text.c_str());
        return PromptAnswer::Cancel;
    }
};

bool NameCollectionsByCategory(const fs::path& catalogue) {
    std::ifstream in(catalogue, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    int index = 0;
    for (const CategoryBox& box : CategoryBoxes()) {
        char guid[64];
        std::snprintf(guid, sizeof guid, "{0B5E7C00-0000-4000-8000-%012X}", ++index);
        const std::size_t at = text.find(guid);
        if (at != std::string::npos) {
            text.replace(at, std::string(guid).size(),
                         CategoryUri(kDefaultCategoryBaseUri, box.path));
        }
    }
    std::ofstream(catalogue, std::ios::binary | std::ios::trunc) << text;
    return text.find(CategoryUri(kDefaultCategoryBaseUri, CategoryBoxes()[0].path)) !=
           std::string::npos;
}

// Which operation the controller is in, as its first observer hears it.
class Phases : public ISetupObserver {
  public:
    const char* current = nullptr;
    int reads = 0;
    void OnReloading(CGalleryInstallation*) override {
        current = reads++ == 0 ? "read of the empty gallery" : "read of the full gallery";
    }
    void OnStateRead(CGalleryInstallation*) override { current = nullptr; }
    void OnStateReadFailed(CGalleryInstallation*) override { current = nullptr; }
    void OnApplying(CGalleryInstallation*) override { current = "run installing everything"; }
    void OnApplied(CGalleryInstallation*) override { current = nullptr; }
    void OnApplyCanceled(CGalleryInstallation*) override { current = nullptr; }
    void OnApplyFailed(CGalleryInstallation*) override { current = nullptr; }
};

struct Lateness {
    std::vector<std::pair<std::string, std::vector<qint64>>> phases;
    QElapsedTimer clock;

    void Note(const char* phase, qint64 late) {
        if (phase == nullptr) {
            return;
        }
        if (phases.empty() || phases.back().first != phase) {
            phases.emplace_back(phase, std::vector<qint64>{});
        }
        phases.back().second.push_back(late);
    }
    void Print() const {
        for (auto [name, values] : phases) {
            std::sort(values.begin(), values.end());
            std::printf(
                "%s: %zu ticks of 10 ms (%.1f s), lateness max %lld ms, p99 %lld ms, "
                "median %lld ms\n",
                name.c_str(), values.size(), values.size() * 0.01,
                static_cast<long long>(values.back()),
                static_cast<long long>(values[values.size() * 99 / 100]),
                static_cast<long long>(values[values.size() / 2]));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE_FOLDER WORK_FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path source = argv[1];
    const fs::path work = argv[2];
    if (!NameCollectionsByCategory(source / "gallery_categories.xml")) {
        std::fprintf(stderr, "driver: %s holds no generated collections\n", source.c_str());
        return 1;
    }
    CSetupController setup(SettingsStore::FromEnvironment());
    setup.SetSource(source.string());
    setup.SetGalleryLocation(work / "gallery");
    // As the program does.
    setup.engineSettings().waitHook = [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    Phases phases;
    setup.AddObserver(&phases);

    Lateness lateness;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    lateness.clock.start();
    qint64 due = 10;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = lateness.clock.elapsed();
        lateness.Note(phases.current, std::max<qint64>(0, now - due));
        due = now + 10;
    });
    probe.start(10);

    SilentPrompter prompter;
    {
        CSetupSheetDlg sheet(setup, prompter, {});
        sheet.Start();
        sheet.show();
        // Finish as soon as the run is complete.
        QTimer finish;
        QObject::connect(&finish, &QTimer::timeout, [&] {
            CProgressDlg* progress = sheet.progressDialog();
            if (progress != nullptr && progress->inCompletionWait()) {
                finish.stop();
                progress->findChild<QPushButton*>("id1045")->click();
            }
        });
        finish.start(10);
        sheet.treePage()->box(kAllCategoriesBoxId)->click();
        sheet.treePage()->okButton()->click();
        if (!sheet.closed()) {
            std::fprintf(stderr, "driver: the window did not close after the run\n");
            return 1;
        }
    }
    const bool succeeded = setup.lastRun().Succeeded();
    {
        CSetupSheetDlg sheet(setup, prompter, {});
        sheet.Start();
    }
    setup.RemoveObserver(&phases);
    probe.stop();
    std::size_t records = 0;
    for (const auto& entry : fs::directory_iterator(work / "gallery" / "Uninstall")) {
        records += entry.path().filename().string().starts_with("imsmanifest") ? 1 : 0;
    }
    std::printf("installed records: %zu, run result %s\n", records,
                succeeded ? "success" : "failure");
    lateness.Print();
    return succeeded ? 0 : 1;
}
