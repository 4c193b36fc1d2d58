// The CD start dialog with a real source search over temporary folders and a scripted folder
// chooser.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <optional>

#include "platform/known_folders.h"
#include "tests/support/test_support.h"
#include "ui/qt/dialog_support.h"
#include "ui/qt/source_selection_dlg.h"
#include "ui/setup_controller.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;

// Tests the source selection dialog against real folders under a temporary directory, with its
// folder chooser replaced by a lambda that records its arguments and returns the scripted pick.
// Each test builds its dialog through MakeDialog, which hands the dialog the controller's
// LocateSource as its check, so a path the dialog accepts also becomes setup_.source(). The
// environment overrides for the program folder and the settings file are declared before the
// controller, so they are in place when it is constructed. Tests that mount file systems skip
// unless run as root, and skip again if the mount itself fails.
class SourceSelectionDlgTest : public ::testing::Test {
  protected:
    // Only setup_ is named here, but members start in declaration order, so dir_, program_ and
    // settings_ already exist when FromEnvironment runs.
    SourceSelectionDlgTest() : setup_(SettingsStore::FromEnvironment()) {}

    // Every dialog the tests use comes from here, so the chooser counters and the captured title
    // and start folder are shared by all dialogs of one test.
    std::unique_ptr<CSourceSelectionDlg> MakeDialog(const std::string& initial) {
        auto dialog = std::make_unique<CSourceSelectionDlg>(
            [this](const std::string& path) { return setup_.LocateSource(path); });
        dialog->SetFolderChooser([this](QWidget*, const QString& title, const QString& start) {
            chooser_title_ = title;
            chooser_start_ = start;
            ++chooser_calls_;
            // With pick_ unset the chooser answers with an empty string, which the tests treat as
            // a canceled browse.
            return pick_ ? QString::fromStdString(pick_->string()) : QString();
        });
        dialog->SetInitialPath(initial);
        dialog->show();
        return dialog;
    }

    // Writing this catalogue file, with only an empty root element, is all the tests do to make a
    // folder count as content.
    static void PutCatalogue(const fs::path& folder) {
        test::WriteFile(folder / "gallery_categories.xml", "<Categories/>");
    }
    static void Browse(CSourceSelectionDlg& dialog) {
        QTest::mouseClick(dialog.findChild<QPushButton*>("id1088"), Qt::LeftButton);
    }
    // fullText gives the whole path even when the label shows it shortened, so comparisons don't
    // depend on the window width.
    static QString PathText(const CSourceSelectionDlg& dialog) {
        return dialog.findChild<ElidedLabel*>("id1091")->fullText();
    }

    // Must stay first: program_ and settings_ build their values from it.
    test::TempDir dir_;
    // The program's own folder holds no content, so only the chosen place can be accepted.
    test::ScopedEnv program_{"CURATRIX_PROGRAM_DIR", (dir_ / "program").string()};
    test::ScopedEnv settings_{"CURATRIX_SETTINGS", (dir_ / "settings.ini").string()};
    CSetupController setup_;
    // Empty means a canceled browse; tests set it before Browse to script a choice.
    std::optional<fs::path> pick_;
    int chooser_calls_ = 0;
    QString chooser_title_;
    QString chooser_start_;
};

TEST_F(SourceSelectionDlgTest, ShowsItsTextsAndAnAcceptedPathAsItIs) {
    const fs::path source = dir_ / "disc";
    PutCatalogue(source);
    auto dialog = MakeDialog(source.string());
    EXPECT_EQ(dialog->windowTitle(), QString("Orvan Lesson Trove"));
    EXPECT_EQ(dialog->findChild<QLabel*>("id1093")->text(), QString("Orvan Lesson Trove"));
    EXPECT_EQ(dialog->findChild<QLabel*>("id1094")->text(),
              QString::fromUtf8("Gallery Collections for Inkfolio\u2122 software"));
    EXPECT_EQ(dialog->findChild<QLabel*>("id1092")->text(),
              QString("Please insert the Orvan Lesson Trove CD."));
    // The accepted path is shown exactly as given, not reduced to a mount root.
    EXPECT_EQ(PathText(*dialog), QString::fromStdString(source.string()));
    EXPECT_TRUE(dialog->installEnabled());
    EXPECT_EQ(setup_.source(), source.string());
}

TEST_F(SourceSelectionDlgTest, APathThatIsNoSourceIsPolledWhereTheDiscWillBeMounted) {
    // A folder with other content is reduced to the root of its medium.
    const fs::path full = dir_ / "full" / "deeper";
    test::WriteFile(full / "notes.txt", "not a source");
    auto dialog = MakeDialog(full.string());
    // Only notes.txt is there and no catalogue, so the dialog falls back to the root of the medium
    // holding the folder and waits there.
    EXPECT_EQ(dialog->path(), MountRootOf(full).string());
    EXPECT_FALSE(dialog->installEnabled());
    EXPECT_TRUE(dialog->isPolling());

    // A disc not inserted yet (its folder is made when it is mounted) and an unmounted mount
    // point are polled themselves, never a folder above them.
    fs::create_directories(dir_ / "cdrom");
    for (const fs::path& place : {dir_ / "media" / "LABEL", dir_ / "cdrom",
                                  dir_ / "media" / "LABEL" / "Gallery Data Files"}) {
        // The two places under media don't exist at all, and cdrom exists but is an empty folder
        // that is no mount point; RootOf returns each unchanged.
        EXPECT_EQ(CSourceSelectionDlg::RootOf(place), place);
    }
}

TEST_F(SourceSelectionDlgTest, WithAnEmptyPathNothingIsPolledUntilACanceledBrowse) {
    auto dialog = MakeDialog("");
    EXPECT_FALSE(dialog->isPolling());
    EXPECT_FALSE(dialog->installEnabled());

    // pick_ is unset here, so the chooser returns an empty string.
    Browse(*dialog);  // the chooser is canceled
    EXPECT_EQ(chooser_calls_, 1);
    EXPECT_EQ(chooser_title_, QString("Select a drive or folder with Curatrix files"));
    EXPECT_TRUE(dialog->isPolling());
    EXPECT_FALSE(dialog->installEnabled());
}

TEST_F(SourceSelectionDlgTest, ADiscMountedAtThePolledPlaceEnablesInstall) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a disc's stand-in needs root";
    }
    // A disc whose folder the system makes when it mounts it, and a mount point of its own.
    fs::create_directories(dir_ / "cdrom");
    for (const fs::path& place : {dir_ / "media" / "LABEL", dir_ / "cdrom"}) {
        SCOPED_TRACE(place.string());
        // A fresh dialog per place, so polling state doesn't carry from one iteration to the next.
        auto dialog = MakeDialog(place.string());
        EXPECT_EQ(dialog->path(), place.string());
        EXPECT_EQ(PathText(*dialog), QString::fromStdString(place.string()));
        ASSERT_FALSE(dialog->installEnabled());
        ASSERT_TRUE(dialog->isPolling());
        // The disc is inserted: a file system appears at the place, holding the content.
        test::ScopedTmpfs disc(place);
        if (!disc.mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here";
        }
        const fs::path content = place / "Orvan Lesson Trove" / "Gallery Data Files";
        PutCatalogue(content);
        // Waiting up to three poll intervals leaves room for a poll that had just run before the
        // catalogue appeared.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->installEnabled(); },
                                    3 * CSourceSelectionDlg::kPollInterval));
        EXPECT_FALSE(dialog->isPolling());
        // The source is the deeper content folder, two levels below the polled place, not the
        // place itself.
        EXPECT_EQ(setup_.source(), content.string());
    }
}

// A folder mounted on another for the life of the object, as a disc that comes with its
// content; needs root.
class ScopedBindMount {
  public:
    ScopedBindMount(const fs::path& from, const fs::path& at) : at_(at) {
        // A failed mount only leaves mounted_ false, so the destructor does nothing and the test
        // can skip.
        mounted_ = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~ScopedBindMount() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    ScopedBindMount(const ScopedBindMount&) = delete;
    ScopedBindMount& operator=(const ScopedBindMount&) = delete;
    bool mounted() const { return mounted_; }

  private:
    fs::path at_;
    bool mounted_ = false;
};

TEST_F(SourceSelectionDlgTest, AMountIsSeenBeforeTheNextTwoSecondCheck) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a disc's stand-in needs root";
    }
    // A bind mount keeps the device of its file system, so the content sits where the source
    // search finds it without the mount root.
    const fs::path disc = dir_ / "disc";
    PutCatalogue(disc / "Gallery Data Files");
    const fs::path place = dir_ / "cdrom";
    fs::create_directories(place);
    auto dialog = MakeDialog(place.string());
    ASSERT_FALSE(dialog->installEnabled());
    QElapsedTimer waited;
    waited.start();
    // The clock starts before the mount, so the elapsed check below covers the whole time from
    // insertion to detection.
    ScopedBindMount inserted(disc, place);
    if (!inserted.mounted()) {
        GTEST_SKIP() << "no bind mount can be made here";
    }
    // Half a poll interval is too short for the regular poll alone, so the dialog must react to
    // the mount itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->installEnabled(); },
                                CSourceSelectionDlg::kPollInterval / 2));
    EXPECT_LT(waited.elapsed(), CSourceSelectionDlg::kPollInterval);
}

TEST_F(SourceSelectionDlgTest, BrowsingToContentEnablesInstallAtOnce) {
    const fs::path direct = dir_ / "direct";
    PutCatalogue(direct);
    const fs::path disc = dir_ / "disc";
    PutCatalogue(disc / "Gallery Data Files");
    for (const fs::path& picked : {direct, disc}) {
        SCOPED_TRACE(picked.string());
        // The initial path doesn't exist, so install starts disabled and only the browse can
        // enable it.
        auto dialog = MakeDialog((dir_ / "nothing").string());
        pick_ = picked;
        Browse(*dialog);
        EXPECT_TRUE(dialog->installEnabled());
        EXPECT_FALSE(dialog->isPolling());
        // The label keeps the folder that was picked, even when the source found is a subfolder of
        // it.
        EXPECT_EQ(PathText(*dialog), QString::fromStdString(picked.string()));

        QSignalSpy finished(dialog.get(), &QDialog::finished);
        // Clicking Install must end the dialog exactly once, with Accepted.
        QTest::mouseClick(dialog->findChild<QPushButton*>("id1037"), Qt::LeftButton);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    }
    // Checked after the loop, so it reflects the last pick: the controller stores the folder the
    // search found below the picked one.
    EXPECT_EQ(setup_.source(), (disc / "Gallery Data Files").string());
}

TEST_F(SourceSelectionDlgTest, BrowsingToAnEmptyFolderDisablesInstallAndStopsPolling) {
    const fs::path source = dir_ / "source";
    PutCatalogue(source);
    auto dialog = MakeDialog(source.string());
    ASSERT_TRUE(dialog->installEnabled());
    pick_ = dir_ / "empty";
    fs::create_directories(*pick_);
    Browse(*dialog);
    // The chooser opens at the currently accepted source.
    EXPECT_EQ(chooser_start_, QString::fromStdString(source.string()));
    EXPECT_FALSE(dialog->installEnabled());
    EXPECT_FALSE(dialog->isPolling());
}

TEST_F(SourceSelectionDlgTest, CancelEscapeAndCloseEndWithCancel) {
    // 0 clicks the Cancel button, 1 presses Escape, 2 closes the window; each must finish the
    // dialog once with Rejected.
    for (int how = 0; how < 3; ++how) {
        auto dialog = MakeDialog("");
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        if (how == 0) {
            QTest::mouseClick(dialog->findChild<QPushButton*>("id1077"), Qt::LeftButton);
        } else if (how == 1) {
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        } else {
            dialog->close();
        }
        ASSERT_EQ(finished.count(), 1) << how;
        EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected) << how;
    }
}

}  // namespace
}  // namespace curatrix
