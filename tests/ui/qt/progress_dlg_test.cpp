// The progress window driven as the engine drives it: notifications, Cancel, the completion
// state, and notifications from a worker thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "engine/gallery_collection.h"
#include "engine/gallery_observer.h"
#include "i18n/gui_lang.h"
#include "tests/support/test_support.h"
#include "ui/qt/dialog_support.h"
#include "ui/qt/progress_dlg.h"

namespace curatrix {
namespace {

// An ElidedLabel may show a shortened string, so its fullText is compared instead. A name that
// matches no label yields "<missing name>", so a failing expectation shows which widget was
// absent.
QString Text(const QWidget& dialog, const char* name) {
    if (auto* elided = dialog.findChild<ElidedLabel*>(name)) {
        return elided->fullText();
    }
    auto* label = dialog.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// Reads the named progress bar's current value; the name must belong to a QProgressBar of the
// dialog.
int Bar(const QWidget& dialog, const char* name) {
    return dialog.findChild<QProgressBar*>(name)->value();
}

// The dialog's single push button: it reads Cancel while the run goes on and Finish in the
// completion state.
QPushButton* Button(const QWidget& dialog) {
    return dialog.findChild<QPushButton*>("id1045");
}

// The before notification gives line id1061 a value first, so each case shows whether the status
// under test keeps that summary or clears it.
struct StatusCase {
    std::int32_t before;  // a notification that sets up line 1061
    std::int32_t status;
    const char* status_line;
    const char* summary_line;
};

// Each case uses a fresh dialog so no line carries over from the previous case. Uninstalling
// empties the summary while the other known statuses show the installing text. An unknown status
// such as 42 empties the status line but keeps the summary.
TEST(ProgressDlgTest, StatusTableSetsTheStatusLineAndTheSummaryLine) {
    const char* installing = "Installing new Gallery Content";
    const StatusCase cases[] = {
        {kStatusUninstalling, kStatusDownloading, "Downloading...", installing},
        {kStatusUninstalling, kStatusInstalling, "Installing...", installing},
        {kStatusInstalling, kStatusUninstalling, "Uninstalling...", ""},
        {kStatusInstalling, kStatusReading, "Reading...", installing},
        {kStatusInstalling, kStatusCanceled, "Canceled...", installing},
        {kStatusInstalling, kStatusComplete, "Complete.", installing},
        {kStatusInstalling, kStatusFailed, "Failed.", installing},
        {kStatusUninstalling, kStatusFailed, "Failed.", ""},
        {kStatusInstalling, 42, "", installing},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " after " << c.before);
        CProgressDlg dialog(CProgressDlg::kTwoBars);
        dialog.Progress(c.before, nullptr, "a.zip", 0, 0);
        dialog.Progress(c.status, nullptr, "a.zip", 0, 0);
        // Progress only records the notification; RenderNow draws it at once, so the labels can be
        // read without running the event loop.
        dialog.RenderNow();
        EXPECT_EQ(Text(dialog, "id1049"), QString(c.status_line));
        EXPECT_EQ(Text(dialog, "id1061"), QString(c.summary_line));
    }
}

// Only the part after the last '/' or '\' is shown, whichever kind it is, so a path ending in a
// separator shows an empty name.
TEST(ProgressDlgTest, FileNameIsThePartAfterTheLastSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"images/maps/europe.png", "europe.png"},
        {"C:\\content\\sounds\\bell.wav", "bell.wav"},
        {"mixed/a\\b.txt", "b.txt"},
        {"package.zip", "package.zip"},
        {"folder/", ""},
    };
    CProgressDlg dialog(CProgressDlg::kTwoBars);
    for (const auto& [path, shown] : cases) {
        dialog.Progress(kStatusInstalling, nullptr, path, 10, 20);
        dialog.RenderNow();
        EXPECT_EQ(Text(dialog, "id1048"), QString(shown)) << path;
    }
    // The fourth and fifth arguments of Progress drive bars id1072 and id1046; the dialog is
    // reused, so these are the values of the last case.
    EXPECT_EQ(Bar(dialog, "id1072"), 10);
    EXPECT_EQ(Bar(dialog, "id1046"), 20);
}

TEST(ProgressDlgTest, TheCollectionTitleStaysUntilAnotherCollectionIsNamed) {
    CGalleryCollection geometry;
    geometry.titles() = LanguageStrings{{"", "Geometry"}};
    CProgressDlg dialog(CProgressDlg::kTwoBars);
    dialog.Progress(kStatusInstalling, &geometry, "a.svg", 0, 0);
    // A null collection leaves the title of the last named collection in place.
    dialog.Progress(kStatusInstalling, nullptr, "b.svg", 0, 0);
    dialog.RenderNow();
    EXPECT_EQ(Text(dialog, "id1047"), QString("Geometry"));
}

// A language stub that reports right to left, so that windows built while it is set take that
// direction.
class RightToLeftLanguage : public IGUILang {
  public:
    bool IsRightToLeft() const override { return true; }
    void Refresh() override {}
    bool IsEastAsian() const override { return false; }
    LangId GetLanguageID() const override { return 0x040D; }
    std::string GetLocaleName() const override { return "he_IL"; }
};

TEST(ProgressDlgTest, ARightToLeftLanguageLaysTheWindowsOutRightToLeft) {
    RightToLeftLanguage hebrew;
    SetGUILang(&hebrew);
    {
        CProgressDlg dialog(CProgressDlg::kTwoBars);
        // Building the dialog under this language also switches the application's layout
        // direction.
        EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(dialog.layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(dialog.findChild<QProgressBar*>("id1046")->layoutDirection(), Qt::RightToLeft);
        // English texts too start on the right.
        EXPECT_TRUE(dialog.findChild<QLabel*>("id1048")->alignment() & Qt::AlignRight);
        // Collection titles are shown in the user's language when the catalogue has it.
        CGalleryCollection geometry;
        // The title under the "he" key is chosen over the default one under the empty key,
        // matching the language's he_IL locale.
        geometry.titles() = LanguageStrings{{"", "Geometry"}, {"he", "גאומטריה"}};
        dialog.Progress(kStatusInstalling, &geometry, "a.svg", 0, 0);
        dialog.RenderNow();
        EXPECT_EQ(Text(dialog, "id1047"), QString("גאומטריה"));
    }
    // The language setting outlives the dialog, so it is cleared before building another one,
    // which is laid out left to right again.
    SetGUILang(nullptr);
    CProgressDlg dialog(CProgressDlg::kTwoBars);
    EXPECT_EQ(dialog.layoutDirection(), Qt::LeftToRight);
}

// Each form has its own starting texts and widgets: the simple form shows its text in id1054 and
// has no button, the gathering form starts with an empty title, and the two-bar form carries the
// captions, the button and a bar scaled to 100.
TEST(ProgressDlgTest, FormsStartWithTheirOwnTexts) {
    CProgressDlg simple(CProgressDlg::kSimple);
    EXPECT_EQ(Text(simple, "id1054"), QString("Gathering required information..."));
    EXPECT_EQ(simple.findChild<QPushButton*>(), nullptr);
    // The one-line form shows the status only.
    simple.Progress(kStatusReading, nullptr, "x/y.zip", 50, 60);
    simple.RenderNow();
    EXPECT_EQ(Text(simple, "id1049"), QString("Reading..."));

    CProgressDlg gathering(CProgressDlg::kGathering);
    EXPECT_EQ(Text(gathering, "id1049"), QString("Gathering required information..."));
    EXPECT_EQ(Text(gathering, "id1047"), QString());

    CProgressDlg bars(CProgressDlg::kTwoBars);
    EXPECT_EQ(Text(bars, "id1073"), QString("Current File:"));
    EXPECT_EQ(Text(bars, "id1053"), QString("Category:"));
    EXPECT_EQ(Button(bars)->text(), QString("Cancel"));
    EXPECT_EQ(bars.windowTitle(), QString("Orvan Curatrix"));
    // Every label the engine's notifications can fill has to exist in the two-bar form.
    for (const char* id : {"id1049", "id1048", "id1047", "id1081", "id1061", "id1096"}) {
        EXPECT_NE(bars.findChild<QLabel*>(id), nullptr) << id;
    }
    EXPECT_EQ(bars.findChild<QProgressBar*>("id1046")->maximum(), 100);
}

// After the first click the status line is held at "Canceling...", but later notifications still
// move the file name and both bars. A second click does not reach the handler again.
TEST(ProgressDlgTest, CancelFreezesTheStatusLineWhileFileAndBarsStillMove) {
    int cancels = 0;
    CProgressDlg dialog(CProgressDlg::kTwoBars);
    dialog.SetCancelHandler([&] { ++cancels; });
    dialog.Show();
    dialog.Progress(kStatusDownloading, nullptr, "one.zip", 5, 5);
    dialog.RenderNow();

    QTest::mouseClick(Button(dialog), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(dialog.canceling());
    EXPECT_EQ(Text(dialog, "id1049"), QString("Canceling..."));

    dialog.Progress(kStatusInstalling, nullptr, "dir/two.png", 40, 70);
    dialog.Progress(kStatusCanceled, nullptr, "dir/three.png", 45, 75);
    dialog.RenderNow();
    EXPECT_EQ(Text(dialog, "id1049"), QString("Canceling..."));
    EXPECT_EQ(Text(dialog, "id1048"), QString("three.png"));
    EXPECT_EQ(Bar(dialog, "id1072"), 45);
    EXPECT_EQ(Bar(dialog, "id1046"), 75);

    QTest::mouseClick(Button(dialog), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);  // one request is enough
}

// In the two-bar form only a click on the button cancels. Keys sent to the window and to the
// focused button, and a close request, are ignored and the window stays shown.
TEST(ProgressDlgTest, EnterEscapeAndTheCloseBoxDoNothing) {
    int cancels = 0;
    CProgressDlg dialog(CProgressDlg::kTwoBars);
    dialog.SetCancelHandler([&] { ++cancels; });
    dialog.Show();
    Button(dialog)->setFocus();
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(&dialog, key);
        QTest::keyClick(Button(dialog), key);
    }
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(dialog.canceling());
}

// A read's window has no button: Escape or its close box stops the read (once), and the
// window stays until the read has ended. Enter does nothing.
TEST(ProgressDlgTest, EscapeOrTheCloseBoxOfAReadAsksToCancelIt) {
    // Runs once with Escape and once with the close box as the first request to cancel.
    for (const bool escape : {true, false}) {
        int cancels = 0;
        CProgressDlg dialog(CProgressDlg::kSimple);
        dialog.SetCancelHandler([&] { ++cancels; });
        dialog.Show();
        // Return never cancels a read.
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_EQ(cancels, 0);
        if (escape) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else {
            dialog.close();
        }
        // Closing and pressing Escape again after the first request must not call the handler a
        // second time.
        dialog.close();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(cancels, 1) << escape;
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.canceling());
        EXPECT_EQ(Text(dialog, "id1049"), QString("Canceling..."));
    }
}

// Every window shows the program's icon (the copy built into the program when the icon
// theme lacks it), and the desktop entry names the window class and application id that the
// program gives its windows, so that docks group them with the menu entry.
TEST(ProgressDlgTest, WindowsCarryTheProgramIconAndMatchTheDesktopEntry) {
    // Must run before the dialog is built, so that the icon, application name and desktop file
    // name it checks are already set.
    ApplyApplicationIdentity();
    CProgressDlg dialog(CProgressDlg::kGathering);
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_FALSE(dialog.windowIcon().pixmap(48, 48).isNull());

    // The source tree's root is taken as two folders above the test data folder; for a data folder
    // root/tests/data this gives root/packaging/<name>.desktop.
    const fs::path entry = fs::path(CURATRIX_TEST_DATA_DIR).parent_path().parent_path() /
                           "packaging" / (std::string(kDesktopEntryName) + ".desktop");
    const std::string text = test::ReadFile(entry);
    // The X11 platform names the window class after the application.
    const std::string window_class = QCoreApplication::applicationName().toStdString();
    // The newlines on both sides make the key match a whole line, not the start of a longer value.
    EXPECT_NE(text.find("\nStartupWMClass=" + window_class + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\nIcon=") + kDesktopEntryName + "\n"), std::string::npos);
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), kDesktopEntryName);
}

// SetComplete waits inside its own call until Finish is pressed. Finish then goes through the
// cancel handler once, and the status line shows "Canceling..." afterwards.
TEST(ProgressDlgTest, FinishInTheCompletionStateAlsoAsksToCancelAndEndsTheWait) {
    int cancels = 0;
    CProgressDlg dialog(CProgressDlg::kTwoBars);
    dialog.SetCancelHandler([&] { ++cancels; });
    dialog.Show();
    dialog.Progress(kStatusComplete, nullptr, "last/file.png", 100, 100);
    dialog.RenderNow();

    bool seen_waiting = false;
    // Queued before SetComplete starts waiting, so this runs from within that wait and can check
    // the completion state and press Finish.
    QTimer::singleShot(0, &dialog, [&] {
        seen_waiting = dialog.inCompletionWait();
        EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
        EXPECT_EQ(dialog.windowTitle(), QString("Complete"));
        EXPECT_EQ(Text(dialog, "id1096"), QString("The Gallery changes are complete."));
        EXPECT_EQ(Text(dialog, "id1049"), QString());
        EXPECT_EQ(Text(dialog, "id1048"), QString());
        EXPECT_EQ(Text(dialog, "id1047"), QString());
        EXPECT_EQ(Button(dialog)->text(), QString("Finish"));
        EXPECT_GE(Button(dialog)->width(),
                  Button(dialog)->fontMetrics().horizontalAdvance(QStringLiteral("Finish")));
        // Escape does not end the wait; only Finish does.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog.inCompletionWait());
        QTest::mouseClick(Button(dialog), Qt::LeftButton);
    });
    dialog.SetComplete();  // returns once Finish is pressed

    EXPECT_TRUE(seen_waiting);
    EXPECT_FALSE(dialog.inCompletionWait());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(Text(dialog, "id1049"), QString("Canceling..."));
}

// The worker sends all 1000 notifications and is joined before the window's thread processes any
// events. A single drawing then shows the last one: i = 1000 gives Installing, "1000.png" and bar
// id1046 = 1000 / 10 = 100.
TEST(ProgressDlgTest, NotificationsOfAWorkerThreadAreCoalescedIntoTheNewestState) {
    CProgressDlg dialog(CProgressDlg::kTwoBars);
    dialog.Show();
    // Everything arrives before the window's thread looks: one drawing shows the last state.
    std::thread worker([&] {
        for (int i = 1; i <= 1000; ++i) {
            dialog.Progress(i < 1000 ? kStatusDownloading : kStatusInstalling, nullptr,
                            "f/" + std::to_string(i) + ".png", i % 100, i / 10);
        }
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.renderCount() > 0; }));
    // Flushes any drawing still queued, so a count of 1 shows that the notifications were merged
    // rather than merely not yet drawn.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.renderCount(), 1);
    EXPECT_EQ(Text(dialog, "id1049"), QString("Installing..."));
    EXPECT_EQ(Text(dialog, "id1048"), QString("1000.png"));
    EXPECT_EQ(Bar(dialog, "id1046"), 100);
}

// Here the window's thread keeps processing events while the worker sends, so drawings happen in
// between. Every drawn bar value must come in non-decreasing order, and there must be far fewer
// drawings than notifications.
TEST(ProgressDlgTest, NotificationsDrawnWhileTheyArriveKeepTheirOrder) {
    CProgressDlg dialog(CProgressDlg::kTwoBars);
    dialog.Show();
    std::vector<int> drawn;
    QObject::connect(dialog.findChild<QProgressBar*>("id1046"), &QProgressBar::valueChanged,
                     [&](int value) { drawn.push_back(value); });
    constexpr int kNotifications = 20000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 1; i <= kNotifications; ++i) {
            // The value rises from 0 to 100: i = 1 gives 0, i = 200 gives 1, and i = 20000 gives
            // 100.
            dialog.Progress(kStatusInstalling, nullptr, "x.png", 0, i * 100 / kNotifications);
        }
        done = true;
    });
    // The window's thread keeps drawing while the worker sends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60000));
    worker.join();
    // The last notification may not be drawn yet when the worker ends, so the test waits until the
    // bar reaches 100.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Bar(dialog, "id1046") == 100; }));
    EXPECT_TRUE(std::is_sorted(drawn.begin(), drawn.end()));
    // Fewer than 2000 drawings for 20000 notifications shows that notifications are still merged
    // while drawing goes on.
    EXPECT_LT(dialog.renderCount(), kNotifications / 10);
}

}  // namespace
}  // namespace curatrix
