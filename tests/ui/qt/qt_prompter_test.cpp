// Message boxes, the credential question and the status window's download, answered by a
// scripted user on the offscreen platform.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "engine/credential_prompt.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_support.h"
#include "ui/qt/credential_dlg.h"
#include "ui/qt/qt_prompter.h"
#include "ui/qt/status_window.h"

namespace curatrix {
namespace {

// Runs `act` on the first modal window that opens, from the window's own event loop.
void WhenModalOpens(std::function<void(QWidget*)> act) {
    // The timer belongs to the application object, so it keeps firing while the code under test
    // sits in its own nested modal loop, and it polls every 5 ms until that loop has put a modal
    // window up.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopping before `act` runs keeps a later tick, delivered while `act` is still
            // clicking, from acting on the window a second time; deleteLater is used because the
            // timer is still inside its own timeout signal.
            timer->stop();
            timer->deleteLater();
            // `act` runs inside the modal window's loop, so pressing a button there ends that loop
            // and lets the blocked prompt call return.
            act(modal);
        }
    });
    timer->start(5);
}

// The comparison is exact, and the first matching button wins; no match gives null.
QPushButton* ButtonWithText(QWidget* window, const QString& text) {
    for (auto* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// One scenario: the buttons asked for, the icon asked for, what the scripted user presses, the
// answer the prompter must return, and the icon the box must show.
struct PromptCase {
    PromptButtons buttons;
    PromptIcon icon;
    const char* press;  // a button's text, or null for Escape
    PromptAnswer answer;
    QMessageBox::Icon shown_icon;
};

// Escape gives the non-affirmative answer of each button set: Ok on Ok alone, Cancel on OkCancel,
// No on YesNo.
TEST(QtPrompterTest, ButtonSetsIconsAndAnswers) {
    const PromptCase cases[] = {
        {PromptButtons::Ok, PromptIcon::None, "OK", PromptAnswer::Ok, QMessageBox::NoIcon},
        {PromptButtons::Ok, PromptIcon::Exclamation, nullptr, PromptAnswer::Ok,
         QMessageBox::Warning},
        {PromptButtons::OkCancel, PromptIcon::Question, "OK", PromptAnswer::Ok,
         QMessageBox::Question},
        {PromptButtons::OkCancel, PromptIcon::Question, "Cancel", PromptAnswer::Cancel,
         QMessageBox::Question},
        {PromptButtons::OkCancel, PromptIcon::Information, nullptr, PromptAnswer::Cancel,
         QMessageBox::Information},
        {PromptButtons::YesNo, PromptIcon::Question, "Yes", PromptAnswer::Yes,
         QMessageBox::Question},
        {PromptButtons::YesNo, PromptIcon::Question, "No", PromptAnswer::No, QMessageBox::Question},
        {PromptButtons::YesNo, PromptIcon::Exclamation, nullptr, PromptAnswer::No,
         QMessageBox::Warning},
    };
    // One prompter serves every case, so each call must leave no modal window behind for the next
    // case's timer to find.
    QtPrompter prompter;
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.press != nullptr ? c.press : "Escape");
        QString caption;
        QString text;
        int button_count = 0;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Title, text, icon and button count are read inside the box's loop before the click,
        // because the box is gone once Prompt returns.
        WhenModalOpens([&](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            button_count = static_cast<int>(box->buttons().size());
            if (c.press != nullptr) {
                QTest::mouseClick(ButtonWithText(box, c.press), Qt::LeftButton);
            } else {
                QTest::keyClick(box, Qt::Key_Escape);
            }
        });
        EXPECT_EQ(prompter.Prompt("Continue with the gallery?", c.buttons, c.icon), c.answer);
        EXPECT_EQ(caption, QString("Curatrix"));
        EXPECT_EQ(text, QString("Continue with the gallery?"));
        EXPECT_EQ(icon, c.shown_icon);
        // Ok alone shows one button, while OkCancel and YesNo show two each.
        EXPECT_EQ(button_count, c.buttons == PromptButtons::Ok ? 1 : 2);
    }
}

TEST(QtPrompterTest, AQuestionFromAnotherThreadIsAskedOnTheWindowsThread) {
    QtPrompter prompter;
    QThread* asked_on = nullptr;
    WhenModalOpens([&](QWidget* window) {
        asked_on = QThread::currentThread();
        QTest::mouseClick(ButtonWithText(window, "Yes"), Qt::LeftButton);
    });
    // `done` is atomic because the worker writes it while the main thread polls it; `answer` is
    // plain and is read only after the join.
    std::atomic<bool> done{false};
    bool answer = false;
    std::thread worker([&] {
        answer = prompter.AskYesNo("Replace the gallery?");
        done = true;
    });
    // qWaitFor keeps this thread's events flowing for up to 30 seconds, which is what lets the box
    // open here; joining first would leave no loop to run the box that the worker waits on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
    worker.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(asked_on, qApp->thread());
}

// Both passes type the same user name and password, so the cancel pass shows that the typed values
// are dropped rather than returned.
TEST(QtCredentialPromptTest, TheDownloadingThreadGetsTheAnswerOrNothingOnCancel) {
    QtCredentialPrompt prompt;
    const CredentialRequest request{"http://127.0.0.1/private.bin", "Gallery", true};
    for (const bool accept : {true, false}) {
        QString question;
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        WhenModalOpens([&](QWidget* window) {
            question = window->findChild<QLabel*>("question")->text();
            window->findChild<QLineEdit*>("userName")->setText("teacher");
            auto* password = window->findChild<QLineEdit*>("password");
            echo = password->echoMode();
            password->setText("s3cret");
            QTest::mouseClick(window->findChild<QPushButton*>(accept ? "ok" : "cancel"),
                              Qt::LeftButton);
        });
        std::atomic<bool> done{false};
        std::optional<Credentials> answer;
        // The worker blocks in AskForCredentials until the dialog, run on the main thread, is
        // closed.
        std::thread downloader([&] {
            answer = prompt.AskForCredentials(request);
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
        downloader.join();
        EXPECT_EQ(echo, QLineEdit::Password);
        EXPECT_TRUE(question.contains("proxy")) << question.toStdString();
        EXPECT_TRUE(question.contains("Gallery"));
        if (accept) {
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->user_name, "teacher");
            EXPECT_EQ(answer->password, "s3cret");
        } else {
            // Cancel gives no value at all, though both fields were filled in.
            EXPECT_FALSE(answer.has_value());
        }
    }
}

// Two routes: update.xml is always served, and private.xml only when the request carries the
// expected Basic Authorization header; without it the server answers 401 with a Basic challenge
// for realm Gallery.
class StatusWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.server().Get("/update.xml", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<Product Version=\"2.0.0.0\"/>", "text/xml");
        });
        server_.server().Get(
            "/private.xml", [](const httplib::Request& req, httplib::Response& res) {
                // "teacher:s3cret"
                if (req.get_header_value("Authorization") == "Basic dGVhY2hlcjpzM2NyZXQ=") {
                    res.set_content("<Private/>", "text/xml");
                } else {
                    res.status = 401;
                    // The 401 status together with this challenge is what makes the download ask
                    // for credentials.
                    res.set_header("WWW-Authenticate", "Basic realm=\"Gallery\"");
                }
            });
        // The routes are registered before Start, so the server has them from its first request.
        server_.Start();
    }
    // Uninstalls the globally installed credential prompt, so later tests do not reach a
    // QtCredentialPrompt left over from this fixture.
    void TearDown() override { InstallCredentialPrompt(nullptr, false); }

    test::TempDir dir_;
    // Members are built in declaration order, so dir_ exists before temp_ reads its path; this
    // variable is what sends downloads into dir_, as the parent-folder check below expects.
    test::ScopedEnv temp_{"CURATRIX_TEMP_DIR", dir_.path().string()};
    test::NoProxyEnvironment no_proxy_;
    test::HttpTestServer server_;
};

TEST_F(StatusWindowTest, ShowsTitleAndTextAndDownloadsToAPrivateFile) {
    CStatusWindow window;
    window.SetTitle("Orvan Curatrix");
    window.SetText("Retrieving");
    window.Show();
    EXPECT_EQ(window.findChild<QLabel*>("id1049")->text(), QString("Orvan Curatrix"));
    EXPECT_EQ(window.findChild<QLabel*>("id1074")->text(), QString("Retrieving"));

    const std::string local = window.downloader().DownloadFile(server_.Url("/update.xml"));
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(std::filesystem::path(local).parent_path(), dir_.path());
    EXPECT_EQ(test::ReadFile(local), "<Product Version=\"2.0.0.0\"/>");
    struct stat info {};
    ASSERT_EQ(::stat(local.c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits, so only the permissions are compared: read and
    // write for the owner, nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The server has no route for this path, and the failed download gives an empty string.
    EXPECT_EQ(window.DownloadFile(server_.Url("/missing.xml")), "");
}

TEST_F(StatusWindowTest, ADownloadThatNeedsCredentialsAsksThroughTheWindowsThread) {
    InstallCredentialPrompt(std::make_shared<QtCredentialPrompt>(), true);
    CStatusWindow window;
    window.Show();
    // This is registered before DownloadFile, because the download blocks; the dialog opens from
    // the nested loop that the download runs through the window's thread.
    WhenModalOpens([&](QWidget* dialog) {
        dialog->findChild<QLineEdit*>("userName")->setText("teacher");
        dialog->findChild<QLineEdit*>("password")->setText("s3cret");
        QTest::mouseClick(dialog->findChild<QPushButton*>("ok"), Qt::LeftButton);
    });
    const std::string local = window.DownloadFile(server_.Url("/private.xml"));
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(test::ReadFile(local), "<Private/>");

    // Dismissing the question means no credentials: the download fails.
    WhenModalOpens([&](QWidget* dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    });
    // The server answers 401 again, and with the question dismissed no credentials come back, so
    // the result is empty.
    EXPECT_EQ(window.DownloadFile(server_.Url("/private.xml")), "");
}

}  // namespace
}  // namespace curatrix
