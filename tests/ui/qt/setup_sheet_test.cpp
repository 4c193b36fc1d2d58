// The main window and its two pages over a real controller and the demo source in a test
// folder: real widgets on the offscreen platform, clicked as a user would, with the messages
// answered by a scripted prompter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>

#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "tests/support/answering_prompter.h"
#include "tests/support/page_fixture.h"
#include "ui/qt/dialog_support.h"
#include "ui/qt/progress_dlg.h"
#include "ui/qt/qt_interactive_windows.h"
#include "ui/qt/setup_sheet_dlg.h"
#include "ui/qt/source_selection_dlg.h"
#include "ui/qt/tree_dialog.h"
#include "ui/qt/update_dialog.h"
#include "ui/size_words.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kArtsPackage = "com.curatrix.demo.arts.shapes";
constexpr const char* kMathsPackage = "com.curatrix.demo.math.numbers";
constexpr const char* kSciencePackage = "com.curatrix.demo.sci.planets";

QStringList TabTexts(const CSetupSheetDlg& sheet) {
    QStringList texts;
    for (int i = 0; i < sheet.tabs()->count(); ++i) {
        texts << sheet.tabs()->tabText(i);
    }
    return texts;
}

QStringList ListLines(const QListWidget& list) {
    QStringList lines;
    for (int i = 0; i < list.count(); ++i) {
        lines << list.item(i)->text();
    }
    return lines;
}

QString Text(const QWidget& parent, const char* name) {
    auto* label = parent.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// Clicks a box where a user would: on its check mark.
void ClickBox(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

void Click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

class SetupSheetTest : public test::PageFixture {
  protected:
    void SetUp() override {
        PageFixture::SetUp();
        // As the program does: the window's events keep flowing while a worker runs.
        setup_->engineSettings().waitHook = [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        };
        poll_.setInterval(10);
        connect_ = QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (step_ && step_()) {
                poll_.stop();
            }
        });
    }
    void TearDown() override {
        poll_.stop();
        QObject::disconnect(connect_);
    }

    std::unique_ptr<CSetupSheetDlg> OpenSheet(SetupSheetOptions options = {}) {
        auto sheet = std::make_unique<CSetupSheetDlg>(*setup_, prompter_, options);
        sheet->treePage()->SetFolderChooser(
            [this](QWidget*, const QString& title, const QString& start) {
                chooserTitle_ = title;
                chooserStart_ = start;
                return pick_;
            });
        sheet->Start();
        if (!sheet->closed()) {
            sheet->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        }
        return sheet;
    }

    // Runs `step` on the window's thread every 10 ms, from inside whatever loop is running
    // then, until it returns true.
    void WhenTrue(std::function<bool()> step) {
        step_ = std::move(step);
        poll_.start();
    }

    // Presses Finish once the progress window waits in its completion state, noting what the
    // windows showed then.
    void FinishWhenComplete(CSetupSheetDlg& sheet) {
        WhenTrue([this, &sheet] {
            CProgressDlg* progress = sheet.progressDialog();
            if (progress == nullptr || !progress->inCompletionWait()) {
                return false;
            }
            completion_ = progress->windowTitle() + " | " + Text(*progress, "id1096");
            sheetEnabledDuringRun_ = sheet.isEnabled();
            sheetMinimizedDuringRun_ = sheet.isMinimized();
            progress->findChild<QPushButton*>("id1045")->click();
            return true;
        });
    }

    // Arts goes in while the source lacks its German pack, which the catalogue then offers:
    // Arts needs an update though its version stays the same.
    void InstallArtsThenOfferItsStringPack() {
        const std::regex pack_block("<strings>[\\s\\S]*?</strings>");
        std::smatch found;
        const std::string catalogue = test::ReadFile(source_ / "gallery_categories.xml");
        ASSERT_TRUE(std::regex_search(catalogue, found, pack_block));
        const std::string pack = found.str();
        EditCatalogueFirst(pack_block, "");
        Install(gallery_, {ArtsId()});
        EditCatalogueFirst(std::regex("</files>"), "</files>" + pack);
    }

    test::AnsweringPrompter prompter_;
    QString pick_;
    QString chooserTitle_;
    QString chooserStart_;
    QString completion_;
    bool sheetEnabledDuringRun_ = true;
    bool sheetMinimizedDuringRun_ = false;

  private:
    QTimer poll_;
    QMetaObject::Connection connect_;
    std::function<bool()> step_;
};

struct ModeCase {
    const char* name;
    bool addOnly;
    bool updateAvailable;
    QStringList tabs;
    int startTab;
};

TEST_F(SetupSheetTest, TheModeChoosesTheTabsAndAnUpdateChoosesTheStartingPage) {
    const QString add_remove = "Add/Remove Gallery Content";
    const QString updates = "Updates for Installed Content";
    const ModeCase cases[] = {
        {"both pages, nothing to update", false, false, {add_remove, updates}, 0},
        {"both pages, an update", false, true, {add_remove, updates}, 1},
        {"add-only, an update", true, true, {"Add Gallery Content"}, 0},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(gallery_);
        if (c.updateAvailable) {
            InstallArtsThenOfferItsStringPack();
        }
        SetupSheetOptions options;
        options.addOnly = c.addOnly;
        {
            auto sheet = OpenSheet(options);
            EXPECT_FALSE(sheet->closed());
            EXPECT_EQ(sheet->windowTitle(), QString("Orvan Lesson Trove Setup"));
            EXPECT_EQ(TabTexts(*sheet), c.tabs);
            EXPECT_EQ(sheet->tabs()->currentIndex(), c.startTab);
            EXPECT_EQ(sheet->updatePage() == nullptr, c.addOnly);
            // The first read comes before the window shows: it is neither minimised nor
            // disabled for it, and its progress window is hidden again.
            EXPECT_FALSE(sheet->wasMinimized());
            EXPECT_TRUE(sheet->isEnabled());
            ASSERT_NE(sheet->progressDialog(), nullptr);
            EXPECT_FALSE(sheet->progressDialog()->isVisible());
        }
        // The window has left the controller's list with its pages: reading again tells
        // nobody that is gone.
        EXPECT_TRUE(Reload());
        EXPECT_EQ(setup_->AnyUpdatable(), c.updateAvailable);
    }
}

TEST_F(SetupSheetTest, TheUpdateModeClosesWhenNothingOrNothingMoreNeedsAnUpdate) {
    SetupSheetOptions options;
    options.updatesOnly = true;
    Install(gallery_, {MathsId()});
    {
        auto sheet = OpenSheet(options);
        EXPECT_TRUE(sheet->closed());
        EXPECT_EQ(sheet->exec(), QDialog::Rejected);  // no modal run at all
        EXPECT_FALSE(sheet->isVisible());
    }

    InstallArtsThenOfferItsStringPack();
    auto sheet = OpenSheet(options);
    ASSERT_FALSE(sheet->closed());
    EXPECT_EQ(sheet->tabs()->currentIndex(), 1);
    Click(sheet->updatePage()->updateButton());
    EXPECT_TRUE(sheet->closed());
    EXPECT_TRUE(prompter_.shown().empty());
    EXPECT_FALSE(setup_->AnyUpdatable());
}

TEST_F(SetupSheetTest, OkWithoutChangesRunsNothingAndTheKeysDoWhatTheWindowSays) {
    auto sheet = OpenSheet();
    CTreeDialog& page = *sheet->treePage();
    // Ok sits beside Cancel, 5 pixels apart and just as big.
    EXPECT_EQ(page.okButton()->size(), page.cancelButton()->size());
    EXPECT_EQ(page.cancelButton()->geometry().left() - page.okButton()->geometry().right() - 1, 5);

    QTest::keyClick(sheet.get(), Qt::Key_Return);
    QTest::keyClick(sheet.get(), Qt::Key_Enter);
    EXPECT_FALSE(sheet->closed());

    Click(page.okButton());
    EXPECT_TRUE(sheet->closed());
    EXPECT_FALSE(setup_->lastRun().ran);
    EXPECT_EQ(sheet->progressDialog()->findChild<QPushButton*>("id1045"), nullptr);  // simple
    for (const char* package : {kArtsPackage, kMathsPackage, kSciencePackage}) {
        EXPECT_FALSE(HasRecord(package, gallery_)) << package;
    }

    auto second = OpenSheet();
    QTest::keyClick(second.get(), Qt::Key_Escape);
    EXPECT_TRUE(second->closed());
}

// In French every text of the window is translated, and the longer "Annuler" widens the
// page's buttons, which stay the same size side by side.
TEST_F(SetupSheetTest, InFrenchTheTextsAreTranslatedAndTheButtonsFitThem) {
    SetLanguage(0x040C, test::ShippedLanguagesDir(), "Pickwell");
    struct EnglishAgain {
        ~EnglishAgain() { SetLanguage(0, fs::path(), ""); }
    } english_again;
    auto sheet = OpenSheet();
    EXPECT_EQ(sheet->windowTitle(), QString("Installation d'Orvan Lesson Trove"));
    EXPECT_EQ(TabTexts(*sheet), (QStringList{"Ajouter ou supprimer du contenu de la Galerie",
                                             "Mises à jour du contenu installé"}));
    CTreeDialog& page = *sheet->treePage();
    EXPECT_EQ(page.cancelButton()->text(), QString("Annuler"));
    EXPECT_EQ(sheet->updatePage()->updateButton()->text(), QString("Mettre à jour"));
    EXPECT_EQ(page.box(kAllCategoriesBoxId)->text(), QString("Toutes les galeries"));
    for (QPushButton* button : {page.cancelButton(), sheet->updatePage()->updateButton()}) {
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 16)
            << button->text().toStdString();
    }
    EXPECT_EQ(page.okButton()->size(), page.cancelButton()->size());
    // Every tab title shows whole: the window is as wide as the tab bar needs.
    EXPECT_GE(sheet->tabs()->width(), sheet->tabs()->tabBar()->sizeHint().width());
    sheet->close();
    EXPECT_TRUE(sheet->closed());
    // The run-end messages speak French too.
    EXPECT_EQ(GetString("The Gallery changes have been canceled."),
              "Les modifications de la Galerie ont été annulées.");
}

TEST_F(SetupSheetTest, TickingACategoryAndOkInstallsExactlyThatCollection) {
    auto sheet = OpenSheet();
    CTreeDialog& page = *sheet->treePage();
    ClickBox(page.box(kArtsBox));
    EXPECT_EQ(page.box(kArtsBox)->checkState(), Qt::Checked);
    EXPECT_EQ(page.box(kAllCategoriesBoxId)->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(Text(page, "id1063"), QString("1 objects, 4.0 KB"));

    FinishWhenComplete(*sheet);
    Click(page.okButton());
    EXPECT_EQ(completion_, QString("Complete | The Gallery changes are complete."));
    EXPECT_FALSE(sheetEnabledDuringRun_);
    EXPECT_TRUE(sheetMinimizedDuringRun_);
    EXPECT_TRUE(sheet->closed());
    EXPECT_TRUE(prompter_.shown().empty());
    EXPECT_TRUE(HasRecord(kArtsPackage, gallery_));
    EXPECT_FALSE(HasRecord(kMathsPackage, gallery_));
    EXPECT_FALSE(HasRecord(kSciencePackage, gallery_));
}

TEST_F(SetupSheetTest, UntickingAnInstalledCategoryRemovesIt) {
    Install(gallery_, {ArtsId(), MathsId()});
    auto sheet = OpenSheet();
    CTreeDialog& page = *sheet->treePage();
    EXPECT_EQ(page.box(kArtsBox)->checkState(), Qt::Checked);
    EXPECT_EQ(Text(page, "id1061"), QString("3 objects, 7.0 KB"));
    ClickBox(page.box(kArtsBox));
    EXPECT_EQ(Text(page, "id1062"), QString("1 objects, 4.0 KB"));

    FinishWhenComplete(*sheet);
    Click(page.okButton());
    EXPECT_FALSE(completion_.isEmpty());
    EXPECT_TRUE(sheet->closed());
    EXPECT_FALSE(HasRecord(kArtsPackage, gallery_));
    EXPECT_TRUE(HasRecord(kMathsPackage, gallery_));
}

TEST_F(SetupSheetTest, AFailedRunSaysSoAndCloses) {
    test::WriteFile(source_ / "arts-shapes.zip", "not an archive");
    auto sheet = OpenSheet();
    ClickBox(sheet->treePage()->box(kArtsBox));
    Click(sheet->treePage()->okButton());
    ASSERT_EQ(prompter_.shown().size(), 1u);
    // The message, then what failed, where and why.
    const std::string& text = prompter_.shown()[0].text;
    EXPECT_EQ(prompter_.FirstLines()[0],
              "The Curatrix encountered an error while trying to make the changes. The "
              "changes have not been completed.");
    EXPECT_NE(text.find("\n\nArts and Crafts: arts-shapes.zip: fetching: "), std::string::npos)
        << text;
    EXPECT_EQ(prompter_.shown()[0].icon, PromptIcon::None);
    EXPECT_TRUE(sheet->closed());
    EXPECT_FALSE(HasRecord(kArtsPackage, gallery_));
}

TEST_F(SetupSheetTest, AFailedReadSaysSoAndCloses) {
    fs::remove(source_ / "gallery_categories.xml");
    auto sheet = OpenSheet();
    ASSERT_EQ(prompter_.shown().size(), 1u);
    EXPECT_EQ(prompter_.FirstLines()[0], "Failed to read current state of the Gallery.");
    EXPECT_NE(prompter_.shown()[0].text.find("\n\nreading the catalogue: "), std::string::npos)
        << prompter_.shown()[0].text;
    EXPECT_EQ(prompter_.shown()[0].icon, PromptIcon::Exclamation);
    EXPECT_TRUE(sheet->closed());
    EXPECT_EQ(sheet->exec(), QDialog::Rejected);
}

// The source is the loopback server, which sends half of the Arts package and then holds the
// rest until the test lets it go.
class SetupSheetCancelTest : public SetupSheetTest {
  protected:
    void AddRoutes() override {
        held_ = test::ReadFile(source_ / "arts-shapes.zip");
        fs::remove(source_ / "arts-shapes.zip");
        server_.server().Get(
            "/demo/arts-shapes.zip", [this](const httplib::Request&, httplib::Response& res) {
                res.set_content_provider(
                    held_.size(), "application/zip",
                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset == 0) {
                            sink.write(held_.data(), held_.size() / 2);
                            return true;
                        }
                        server_.WaitForRelease();
                        return false;
                    });
            });
    }
    std::string held_;
};

TEST_F(SetupSheetCancelTest, CancelInTheProgressWindowSaysTheChangesWereCanceled) {
    setup_->SetSource(server_.Url("/demo"));
    auto sheet = OpenSheet();
    ClickBox(sheet->treePage()->box(kArtsBox));
    QString pressed;
    WhenTrue([&] {
        CProgressDlg* progress = sheet->progressDialog();
        if (progress == nullptr || !progress->isVisible() ||
            Text(*progress, "id1049") != QString("Downloading...")) {
            return false;
        }
        auto* button = progress->findChild<QPushButton*>("id1045");
        pressed = button->text();
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    });
    Click(sheet->treePage()->okButton());
    server_.Release();
    EXPECT_EQ(pressed, QString("Cancel"));
    EXPECT_EQ(prompter_.FirstLines(),
              (std::vector<std::string>{"The Gallery changes have been canceled."}));
    EXPECT_EQ(prompter_.shown().at(0).icon, PromptIcon::None);
    EXPECT_TRUE(sheet->closed());
    EXPECT_FALSE(HasRecord(kArtsPackage, gallery_));
}

// A web source that accepts connections and never answers: a listening socket that nobody
// serves (the system completes the handshakes by itself).
class SilentSource {
  public:
    SilentSource() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listening socket: " << std::strerror(errno);
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentSource() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SilentSource(const SilentSource&) = delete;
    SilentSource& operator=(const SilentSource&) = delete;
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/demo"; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// The gallery holds the catalogue of an earlier read from the folder; the source is then a
// server that never answers.
class SetupSheetSilentSourceTest : public SetupSheetTest {
  protected:
    void SetUp() override {
        SetupSheetTest::SetUp();
        OpenSheet()->close();
        ASSERT_TRUE(fs::exists(gallery_ / "Uninstall" / "gallery_categories.xml"));
        setup_->SetSource(silent_.Url());
    }

    // The read as the page shows it: the line above the tree and the reason below it.
    static std::pair<std::string, std::string> Notice(const CSetupSheetDlg& sheet) {
        const CTreeDialog& page = *sheet.treePage();
        if (!page.sourceNotice()->isVisibleTo(&sheet)) {
            return {};
        }
        return {page.sourceNotice()->text().toStdString(),
                page.sourceReason()->text().toStdString()};
    }

    static constexpr const char* kSavedListNotice =
        "The source could not be read: the list below is the one saved when it was last read.";
    SilentSource silent_;
};

// Escape and the close box of the read's window stop the wait at once (the stall limit is
// 30 seconds here), and the page opens from the saved list, saying why.
TEST_F(SetupSheetSilentSourceTest, EscapeOrTheCloseBoxEndsTheWaitAndThePageSaysWhy) {
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close box");
        QString status;
        WhenTrue([&] {
            CProgressDlg* progress = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<CProgressDlg*>(widget);
                if (dialog != nullptr && dialog->isVisible()) {
                    progress = dialog;
                }
            }
            if (progress == nullptr || Text(*progress, "id1049") != QString("Downloading...")) {
                return false;
            }
            if (escape) {
                QTest::keyClick(progress, Qt::Key_Escape);
            } else {
                progress->close();
            }
            status = Text(*progress, "id1049");
            return true;
        });
        QElapsedTimer clock;
        clock.start();
        auto sheet = OpenSheet();
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(status, QString("Canceling..."));
        EXPECT_FALSE(sheet->closed());
        EXPECT_TRUE(prompter_.shown().empty());
        EXPECT_TRUE(sheet->treePage()->box(kArtsBox)->isVisibleTo(sheet.get()));
        const auto [notice, reason] = Notice(*sheet);
        EXPECT_EQ(notice, kSavedListNotice);
        EXPECT_EQ(reason,
                  "fetching: the read of the catalogue from " + silent_.Url() + " was canceled");
        sheet->close();
    }
}

// Without a key pressed the read gives up after one stall limit, not after retries; an
// install from the silent source then fails saying which package, at which step and why.
TEST_F(SetupSheetSilentSourceTest, OneStallLimitThenTheSavedListAndAnInstallSaysWhyItFailed) {
    test::ScopedEnv stall("CURATRIX_DOWNLOAD_STALL_LIMIT_S", "2");
    test::ScopedEnv wait("CURATRIX_DOWNLOAD_RETRY_WAIT_MS", "10");
    QElapsedTimer clock;
    clock.start();
    auto sheet = OpenSheet();
    EXPECT_LT(clock.elapsed(), 6000);  // four attempts take at least 8 seconds
    const auto [notice, reason] = Notice(*sheet);
    EXPECT_EQ(notice, kSavedListNotice);
    EXPECT_TRUE(reason.starts_with("fetching: " + silent_.Url() +
                                   "/gallery_categories.xml cannot be downloaded: "))
        << reason;

    ClickBox(sheet->treePage()->box(kArtsBox));
    Click(sheet->treePage()->okButton());
    ASSERT_EQ(prompter_.shown().size(), 1u);
    const std::string& text = prompter_.shown()[0].text;
    EXPECT_EQ(prompter_.FirstLines()[0],
              "The Curatrix encountered an error while trying to make the changes. The "
              "changes have not been completed.");
    // The package, the step, the address and libcurl's own words.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\n\nArts and Crafts: (arts-[a-z-]+\\.zip): fetching: " +
                         std::regex_replace(silent_.Url(), std::regex("[.:/]"), "\\$&") +
                         "/\\1 cannot be downloaded: Timeout was reached: Operation too slow")))
        << text;
    EXPECT_FALSE(HasRecord(kArtsPackage, gallery_));
}

// Arts needs an update only for its string pack: one version on its line. After Update the
// list is rebuilt from a new read, and the window is back from its minimised state.
TEST_F(SetupSheetTest, TheUpdatesPageListsAStringPackUpdateWithOneVersion) {
    InstallArtsThenOfferItsStringPack();
    auto sheet = OpenSheet();
    CUpdateDialog& page = *sheet->updatePage();
    EXPECT_EQ(sheet->tabs()->currentWidget(), &page);
    EXPECT_EQ(page.findChild<QWidget*>("id1067")->property("title").toString(),
              QString("Available updates"));
    EXPECT_EQ(ListLines(*page.list()), (QStringList{"Arts and Crafts", "    [1.0]"}));
    EXPECT_TRUE(page.updateButton()->isEnabled());

    Click(page.updateButton());
    EXPECT_FALSE(sheet->closed());
    EXPECT_TRUE(sheet->wasMinimized());
    EXPECT_TRUE(sheet->isEnabled());
    EXPECT_FALSE(sheet->isMinimized());
    EXPECT_FALSE(sheet->progressDialog()->isVisible());
    EXPECT_EQ(ListLines(*page.list()), (QStringList{"No updates available at this time"}));
    EXPECT_FALSE(page.updateButton()->isEnabled());
}

// The window is sized once, for the widest totals it can show: totals that grow leave Ok and
// Cancel where they are (in every language), and the window opens as wide on either page.
TEST_F(SetupSheetTest, TheWindowKeepsItsWidthWhateverTheTotalsAndThePageSay) {
    struct EnglishAgain {
        ~EnglishAgain() { SetLanguage(0, fs::path(), ""); }
    } english_again;
    for (const int language : {0x0409, 0x0407, 0x0413, 0x040C, 0x0401}) {
        SetLanguage(language, test::ShippedLanguagesDir(), "Pickwell");
        auto sheet = OpenSheet();
        const int width = sheet->width();
        QPushButton* ok = sheet->treePage()->okButton();
        const QPoint ok_at = ok->mapTo(sheet.get(), QPoint());
        auto total = [](const char* count, std::uint64_t bytes) {
            return FormatText(GetString("%s objects, %s"), {count, TranslatedSizeText(bytes)});
        };
        sheet->treePage()->ShowTotals(total("8888", 1023), total("1023", 10484736),
                                      total("8888", 1048575));
        QApplication::processEvents();  // the layout settles on a posted request
        EXPECT_EQ(sheet->width(), width) << language;
        EXPECT_EQ(ok->mapTo(sheet.get(), QPoint()), ok_at) << language;
        sheet->close();
    }
    SetLanguage(0, fs::path(), "");

    auto first = OpenSheet();
    const int width = first->width();
    first->close();
    InstallArtsThenOfferItsStringPack();
    auto second = OpenSheet();
    ASSERT_EQ(second->tabs()->currentWidget(), second->updatePage());
    EXPECT_EQ(second->width(), width);
}

// The gallery location changes through Browse only: typed text does not go into the field.
TEST_F(SetupSheetTest, TheGalleryLocationTakesNoTyping) {
    auto sheet = OpenSheet();
    auto* location = sheet->treePage()->findChild<QComboBox*>("id1034");
    location->setFocus();
    QTest::keyClicks(location, "/elsewhere");
    QTest::keyClick(location, Qt::Key_Backspace);
    EXPECT_EQ(location->currentText(), QString::fromStdString(gallery_.string()));
    EXPECT_TRUE(location->lineEdit() == nullptr || location->lineEdit()->isReadOnly());
}

TEST_F(SetupSheetTest, BrowseToANewLocationKeepsTheChosenCollectionsMarked) {
    const fs::path second = dir_ / "second gallery";
    Install(gallery_, {ArtsId()});
    Install(second, {MathsId()});
    auto sheet = OpenSheet();
    CTreeDialog& page = *sheet->treePage();
    ClickBox(page.box(kScienceBox));

    pick_ = QString::fromStdString(second.string());
    Click(page.findChild<QPushButton*>("id1037"));
    EXPECT_EQ(chooserTitle_, QString("Select a folder for new gallery location"));
    EXPECT_EQ(chooserStart_, QString::fromStdString(gallery_.string()));
    EXPECT_EQ(page.findChild<QComboBox*>("id1034")->currentText(),
              QString::fromStdString(second.string()));
    EXPECT_EQ(page.box(kArtsBox)->checkState(), Qt::Unchecked);
    EXPECT_EQ(page.box(kMathsBox)->checkState(), Qt::Checked);
    EXPECT_EQ(page.box(kScienceBox)->checkState(), Qt::Checked);
    EXPECT_EQ(setup_->engine()->FindCollection(ScienceId())->action(), CollectionAction::Install);
    EXPECT_EQ(Text(page, "id1063"), QString("0 objects, 0 bytes"));

    // Cancelling the chooser changes nothing.
    pick_.clear();
    Click(page.findChild<QPushButton*>("id1037"));
    EXPECT_EQ(setup_->GetGalleryLocation(), second);
    EXPECT_FALSE(sheet->closed());
}

// The boxes never run their own three-state cycle: "All Galleries" goes unticked -> ticked ->
// indeterminate (every box back to its own state) -> unticked through real clicks, and Space
// on a box goes through the tree as a click does.
TEST_F(SetupSheetTest, TheBoxesFollowTheTreeNotTheirOwnCycle) {
    auto sheet = OpenSheet();
    CTreeDialog& page = *sheet->treePage();
    TreeCheckBox* root = page.box(kAllCategoriesBoxId);
    const int categories[] = {kArtsBox, kMathsBox, kScienceBox};
    auto boxes = [&] {
        QString marks;
        for (int id : categories) {
            marks += QString::number(page.box(id)->checkState());
        }
        return marks;
    };
    EXPECT_EQ(boxes(), QString("000"));
    const std::pair<Qt::CheckState, const char*> cycle[] = {
        {Qt::Checked, "222"}, {Qt::PartiallyChecked, "000"}, {Qt::Unchecked, "000"}};
    for (const auto& [root_state, marks] : cycle) {
        ClickBox(root);
        EXPECT_EQ(root->checkState(), root_state);
        EXPECT_EQ(boxes(), QString(marks));
    }

    page.box(kMathsBox)->setFocus();
    QTest::keyClick(page.box(kMathsBox), Qt::Key_Space);
    EXPECT_EQ(boxes(), QString("020"));
    EXPECT_EQ(root->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(setup_->engine()->FindCollection(MathsId())->action(), CollectionAction::Install);
    EXPECT_EQ(page.box(kMathsBox)->accessibleName(), QString("Mathematics (3.0 KB)"));
    EXPECT_EQ(root->accessibleName(), QString("All Galleries"));

    // Tab goes down the tree, then to the location, Browse, Ok and Cancel, and on to the tabs.
    QStringList order;
    QWidget* widget = root;
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(sheet.get()) &&
            widget->objectName().startsWith("id")) {
            order << widget->objectName();
        }
        widget = widget->nextInFocusChain();
    } while (widget != root);
    EXPECT_EQ(order.join(' '), QString("id1000 id1003 id1007 id1005 id1034 id1037 id1082 "
                                       "id1059 id1055"));
}

// The desktop's interactive windows run the main window modally with the workflow's options,
// the category base among them.
TEST_F(SetupSheetTest, TheInteractiveWindowsRunTheMainWindowModally) {
    struct NoStatusWindow : IStatusWindow {
        void SetTitle(const std::string&) override {}
        void SetText(const std::string&) override {}
        void Show() override {}
        void Hide() override {}
        IUpdateDownloader& downloader() override { std::abort(); }
    } status;
    QtInteractiveWindows windows(prompter_, [&]() -> IStatusWindow& { return status; });
    EXPECT_EQ(&windows.statusWindow(), &status);

    std::vector<std::pair<std::string, bool>> seen;  // the base and whether Arts showed
    for (const std::string& base :
         {std::string(kDefaultCategoryBaseUri), std::string("http://elsewhere.invalid/subjects")}) {
        WhenTrue([&] {
            auto* sheet = qobject_cast<CSetupSheetDlg*>(QApplication::activeModalWidget());
            if (sheet == nullptr) {
                return false;
            }
            seen.emplace_back(base, sheet->treePage()->box(kArtsBox)->isVisibleTo(sheet));
            QTest::keyClick(sheet, Qt::Key_Escape);
            return true;
        });
        SetupSheetOptions options;
        options.categoryBaseUri = base;
        windows.RunSetupSheet(*setup_, options);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                        {std::string(kDefaultCategoryBaseUri), true},
                        {"http://elsewhere.invalid/subjects", false}}));

    // Nothing to update in the update mode: no modal run at all.
    SetupSheetOptions updates_only;
    updates_only.updatesOnly = true;
    windows.RunSetupSheet(*setup_, updates_only);

    // The CD start dialog searches with the controller: Install accepts the place it found,
    // Cancel refuses.
    for (const char* button : {"id1037", "id1077"}) {
        WhenTrue([button] {
            auto* dialog = qobject_cast<CSourceSelectionDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return false;
            }
            dialog->findChild<QPushButton*>(button)->click();
            return true;
        });
        setup_->SetSource("");
        EXPECT_EQ(windows.ChooseSource(*setup_, source_.string()), button == std::string("id1037"));
        EXPECT_EQ(setup_->source(), source_.string());
    }
}

}  // namespace
}  // namespace curatrix
