// The interactive modes of the workflow over the demo content, with scripted windows in
// place of the desktop ones: which window each mode opens, with which flags, and what it
// returns and records. The windows themselves are tested with real widgets in ui/qt.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cmd_line_context.h"
#include "app/configuration.h"
#include "app/work_flow.h"
#include "engine/gallery_installation.h"
#include "formats/gallery_paths.h"
#include "platform/sha256.h"
#include "tests/support/answering_prompter.h"
#include "tests/support/demo_source_fixture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/update_server.h"
#include "ui/gallery_registration.h"
#include "ui/plain_update_downloader.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

constexpr const char* kGalleryGuid = "{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}";
constexpr const char* kNotInstalledQuestion = "Inkfolio is not installed. Proceed anyway?";

// The windows as the workflow sees them: every call noted in order, the CD start dialog
// answered as the test says.
class ScriptedWindows : public IInteractiveWindows {
  public:
    class Status : public IStatusWindow {
      public:
        explicit Status(std::vector<std::string>& events) : events_(events) {}
        void SetTitle(const std::string& title) override { events_.push_back("title " + title); }
        void SetText(const std::string& text) override { events_.push_back("text " + text); }
        void Show() override { events_.push_back("show status"); }
        void Hide() override { events_.push_back("hide status"); }
        IUpdateDownloader& downloader() override { return downloader_; }

      private:
        std::vector<std::string>& events_;
        CPlainUpdateDownloader downloader_;
    };

    IStatusWindow& statusWindow() override { return status_; }

    bool ChooseSource(CSetupController& setup, const std::string& initial_path) override {
        events.push_back("choose " + initial_path);
        if (!pickedSource.empty()) {
            // installPressed is the answer; the search only sets the source the run reads.
            IgnoreResult(setup.LocateSource(pickedSource));
        }
        return installPressed;
    }

    void RunSetupSheet(CSetupController& setup, const SetupSheetOptions& options) override {
        std::string flags;
        flags += options.updatesOnly ? " updatesOnly" : "";
        flags += options.addOnly ? " addOnly" : "";
        flags += options.removalOnly ? " removalOnly" : "";
        events.push_back("sheet" + flags);
        sheetSource = setup.source();
        sheetGallery = setup.GetGalleryLocation();
        sheetBaseUri = options.categoryBaseUri;
        if (inSheet) {
            inSheet(setup);
        }
    }

    bool Opened(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    bool SheetShown() const {
        return std::any_of(events.begin(), events.end(),
                           [](const std::string& e) { return e.rfind("sheet", 0) == 0; });
    }

    // What the person does in the main window, through the controller as its pages do.
    std::function<void(CSetupController&)> inSheet;
    bool installPressed = false;  // the CD start dialog's answer
    std::string pickedSource;     // where the user browses in the CD start dialog
    std::vector<std::string> events;
    std::string sheetSource;
    fs::path sheetGallery;
    std::string sheetBaseUri;

  private:
    Status status_{events};
};

using Mode = int (CWorkFlow::*)(const CCmdLineContext&, const CConfiguration&);

class InteractiveFlowTest : public test::DemoSourceFixture {
  protected:
    void SetUp() override {
        DemoSourceFixture::SetUp();
        for (const auto& [name, value] : test::CuratrixEnvironment(dir_.path())) {
            env_.push_back(std::make_unique<ScopedEnv>(name, value));
        }
        fs::create_directories(empty_);
        // The program's definition as the package installs it: no self-update.
        test::WriteFile(
            dir_ / "program" / "Curatrix.xml",
            R"(<ProductDefinition><Product CurrentVersion="1.0.0.0" )"
            R"(RemoteVersionFile="version.xml" RemoteVersionFileURL="http://127.0.0.1:9/" )"
            R"(NoUpdates="true"/></ProductDefinition>)");
        WriteConfiguration(server_.Url("/demo"));
        // The authoring application in the middle of its supported band.
        EXPECT_TRUE(Succeeded(
            settings_.SetString(Hive::LocalMachine,
                                "Software\\Orvan Technologies Inc.\\Orvan Reded Software\\Install "
                                "Information",
                                "Inkfolio Version", "9.3.0.0")));
        NewController();
    }

    void WriteConfiguration(const std::string& default_source) {
        test::WriteFile(dir_ / "configuration.xml",
                        std::string("<Configuration><Gallery GUID=\"") + kGalleryGuid +
                            "\" DefaultSource=\"" + default_source +
                            "\" CategoryBaseURI=\"http://gallery.curatrix.invalid/categories/\">"
                            "</Gallery></Configuration>");
        ASSERT_TRUE(configuration_.Load(dir_ / "configuration.xml"));
    }

    int Run(Mode mode, const std::string& source = {}, bool started_from_cd = false,
            IInteractiveWindows* windows = nullptr) {
        CWorkFlow flow(*setup_, prompter_, {});
        flow.SetInteractive(windows == nullptr ? &windows_ : windows, started_from_cd);
        CCmdLineContext context;
        context.source = source;
        return (flow.*mode)(context, configuration_);
    }

    // Registered after the main window: the record names the program (a record that only
    // names the gallery is written when the run starts).
    bool Registered() const {
        const auto record = ReadGalleryRegistration(settings_, "TeamContent", kGalleryGuid);
        return record && record->appPath == kProgramPath;
    }

    void NewController() {
        setup_ = std::make_unique<CSetupController>(settings_);
        setup_->workflow().SetSetupProgramPath(kProgramPath);
    }

    static constexpr const char* kProgramPath = "/opt/curatrix/curatrix";

    std::vector<std::unique_ptr<ScopedEnv>> env_;
    SettingsStore settings_{dir_ / "settings.ini", dir_ / "settings.ini"};
    std::unique_ptr<CSetupController> setup_;
    CConfiguration configuration_;
    test::AnsweringPrompter prompter_;
    ScriptedWindows windows_;
    fs::path empty_ = dir_ / "empty";
};

// Where each mode goes with a source that holds the catalogue and with one that does not.
TEST_F(InteractiveFlowTest, EachModeOpensItsWindowsInItsOrder) {
    struct Case {
        const char* name;
        Mode mode;
        bool sourceHoldsCatalogue;
        bool installPressed;
        std::vector<std::string> windows;  // after the status window's texts
        int exitCode;
        bool registered;
    };
    const std::string demo = source_.string();
    const std::string empty = empty_.string();
    const Case cases[] = {
        {"interactive, good source",
         &CWorkFlow::RunInteractive,
         true,
         false,
         {"show status", "hide status", "sheet"},
         0,
         true},
        {"interactive, CD dialog canceled",
         &CWorkFlow::RunInteractive,
         false,
         false,
         {"show status", "hide status", "choose " + empty},
         0,
         false},
        {"interactive, CD dialog accepted",
         &CWorkFlow::RunInteractive,
         false,
         true,
         {"show status", "hide status", "choose " + empty, "hide status", "sheet"},
         0,
         true},
        // The add-only run confirms even a good source in the CD start dialog.
        {"install, good source, canceled",
         &CWorkFlow::RunAddOnly,
         true,
         false,
         {"show status", "hide status", "choose " + demo},
         0,
         false},
        {"install, good source, accepted",
         &CWorkFlow::RunAddOnly,
         true,
         true,
         {"show status", "hide status", "choose " + demo, "hide status", "sheet addOnly"},
         0,
         true},
        {"update, good source",
         &CWorkFlow::RunUpdates,
         true,
         false,
         {"show status", "hide status", "sheet updatesOnly"},
         0,
         false},
        {"update, CD dialog canceled",
         &CWorkFlow::RunUpdates,
         false,
         false,
         {"show status", "hide status", "choose " + empty},
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewController();
        EXPECT_TRUE(Succeeded(settings_.DeleteKey(
            Hive::CurrentUser, GalleryRegistrationKey("TeamContent", kGalleryGuid))));
        windows_.events.clear();
        windows_.installPressed = c.installPressed;
        const std::string source = c.sourceHoldsCatalogue ? demo : empty;
        EXPECT_EQ(Run(c.mode, source), c.exitCode);
        std::vector<std::string> expected = {"title Orvan Curatrix", "text Retrieving"};
        expected.insert(expected.end(), c.windows.begin(), c.windows.end());
        EXPECT_EQ(windows_.events, expected);
        EXPECT_EQ(Registered(), c.registered);
        EXPECT_TRUE(prompter_.shown().empty());
    }
}

TEST_F(InteractiveFlowTest, TheSheetReadsTheChosenSourceAndTheRegisteredGallery) {
    windows_.installPressed = true;
    windows_.pickedSource = source_.string();
    EXPECT_EQ(Run(&CWorkFlow::RunInteractive, empty_.string()), 0);
    EXPECT_EQ(windows_.sheetSource, source_.string());
    EXPECT_EQ(windows_.sheetGallery, DefaultGalleryLocation());
    EXPECT_EQ(windows_.sheetBaseUri, "http://gallery.curatrix.invalid/categories/");
    const auto record = ReadGalleryRegistration(settings_, "TeamContent", kGalleryGuid);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->imsManifestXml, (DefaultGalleryLocation() / "imsmanifest.xml").string());
}

// Changes made in the main window that fail end the run with 1, as in the unattended modes;
// the gallery is registered all the same, as some of the changes may have been made.
TEST_F(InteractiveFlowTest, ChangesThatFailInTheWindowFailTheRun) {
    struct Case {
        const char* name;
        Mode mode;
        bool packageMissing;
        int exitCode;
    };
    const Case cases[] = {
        {"interactive, changes made", &CWorkFlow::RunInteractive, false, 0},
        {"interactive, changes failed", &CWorkFlow::RunInteractive, true, 1},
        {"install, changes failed", &CWorkFlow::RunAddOnly, true, 1},
    };
    const std::string package = test::ReadFile(source_ / "arts-shapes.zip");
    windows_.installPressed = true;
    windows_.pickedSource = source_.string();  // the add-only run asks for it
    windows_.inSheet = [](CSetupController& setup) {
        ASSERT_TRUE(setup.Reload(nullptr));
        CGalleryCollection* arts =
            setup.engine()->FindCollection("http://gallery.curatrix.invalid/categories/ARTS");
        ASSERT_NE(arts, nullptr);
        arts->SetAction(CollectionAction::Install);
        // Fails in the cases without the package; the exit code and lastRun() tell.
        IgnoreResult(setup.Apply(nullptr));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewController();
        EXPECT_TRUE(Succeeded(settings_.DeleteKey(
            Hive::CurrentUser, GalleryRegistrationKey("TeamContent", kGalleryGuid))));
        fs::remove_all(DefaultGalleryLocation());
        if (c.packageMissing) {
            fs::remove(source_ / "arts-shapes.zip");
        } else {
            test::WriteFile(source_ / "arts-shapes.zip", package);
        }
        EXPECT_EQ(Run(c.mode, source_.string()), c.exitCode);
        EXPECT_EQ(setup_->lastRun().anyCollectionFailed, c.packageMissing);
        EXPECT_TRUE(Registered());
    }
}

// Without a source option: the default source when it answers; when it does not, the
// message, then removal only when a removal catalogue is there (the interactive run only).
TEST_F(InteractiveFlowTest, WithoutASourceTheDefaultSourceOrRemovalOnly) {
    EXPECT_EQ(Run(&CWorkFlow::RunInteractive), 0);
    EXPECT_TRUE(windows_.Opened("sheet"));
    EXPECT_EQ(windows_.sheetSource, server_.Url("/demo"));

    WriteConfiguration("http://127.0.0.1:9/nothing");
    struct Case {
        const char* name;
        Mode mode;
        bool removalCatalogue;
        int exitCode;
        const char* sheet;  // null: none
    };
    const Case cases[] = {
        {"interactive", &CWorkFlow::RunInteractive, false, 1, nullptr},
        {"interactive, removal catalogue", &CWorkFlow::RunInteractive, true, 0,
         "sheet removalOnly"},
        {"update, removal catalogue", &CWorkFlow::RunUpdates, true, 1, nullptr},
        {"install, removal catalogue", &CWorkFlow::RunAddOnly, true, 1, nullptr},
    };
    const fs::path removal = DefaultGalleryLocation() / "Uninstall" / "gallery_categories.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewController();
        windows_.events.clear();
        test::AnsweringPrompter prompter;
        fs::remove(removal);
        if (c.removalCatalogue) {
            test::WriteFile(removal, test::ReadFile(source_ / "gallery_categories.xml"));
        }
        CWorkFlow flow(*setup_, prompter, {});
        flow.SetInteractive(&windows_, false);
        EXPECT_EQ((flow.*c.mode)(CCmdLineContext{}, configuration_), c.exitCode);
        EXPECT_EQ(prompter.FirstLines(),
                  std::vector<std::string>{"Failed to connect to the internet."});
        if (c.sheet != nullptr) {
            EXPECT_EQ(windows_.events.back(), c.sheet);
        } else {
            EXPECT_FALSE(windows_.SheetShown());
        }
    }
}

TEST_F(InteractiveFlowTest, WithoutADisplayEachModeSaysSoAndFails) {
    for (Mode mode : {&CWorkFlow::RunInteractive, &CWorkFlow::RunUpdates, &CWorkFlow::RunAddOnly}) {
        test::AnsweringPrompter prompter;
        CWorkFlow flow(*setup_, prompter, {});
        EXPECT_EQ((flow.*mode)(CCmdLineContext{}, configuration_), 1);
        ASSERT_EQ(prompter.shown().size(), 1u);
        EXPECT_NE(prompter.shown()[0].text.find("needs a display"), std::string::npos);
    }
    EXPECT_FALSE(Registered());
}

// The authoring application's check comes first in the interactive and add-only runs; the
// updates run skips it.
TEST_F(InteractiveFlowTest, AStopAtTheAuthoringCheckOpensNoWindow) {
    EXPECT_TRUE(Succeeded(
        settings_.DeleteKey(Hive::LocalMachine,
                            "Software\\Orvan Technologies Inc.\\Orvan Reded Software\\Install "
                            "Information")));
    NewController();
    for (Mode mode : {&CWorkFlow::RunInteractive, &CWorkFlow::RunAddOnly}) {
        windows_.events.clear();
        EXPECT_EQ(Run(mode, source_.string()), 1);
        EXPECT_FALSE(windows_.SheetShown());
        EXPECT_EQ(windows_.events.back(), "hide status");
    }
    EXPECT_EQ(prompter_.FirstLines(),
              (std::vector<std::string>{kNotInstalledQuestion, kNotInstalledQuestion}));

    EXPECT_EQ(Run(&CWorkFlow::RunUpdates, source_.string()), 0);
    EXPECT_TRUE(windows_.Opened("sheet updatesOnly"));
    EXPECT_EQ(prompter_.shown().size(), 2u);
}

// A newer version of the program ends the interactive run once its installer is opened;
// started from the CD the run never looks for one.
TEST_F(InteractiveFlowTest, AStartedSelfUpdateEndsTheRunUnlessStartedFromTheCd) {
    test::UpdateServer updates;
    const std::string installer = test::PatternBytes(4096);
    updates.Serve("/updates/setup.run", installer);
    const fs::path installer_file = dir_ / "installer";
    test::WriteFile(installer_file, installer);
    updates.Serve("/updates/version.xml",
                  R"(<Updates><Product UpdateVersion="1.1.0.0" UpdateInstallFile="setup.run" )"
                  R"(UpdateInstallSHA256=")" +
                      *Sha256OfFile(installer_file) + R"("/></Updates>)");
    test::WriteFile(dir_ / "program" / "Curatrix.xml",
                    R"(<Definition><Product CurrentVersion="1.0.0.0" )"
                    R"(RemoteVersionFile="version.xml" RemoteVersionFileURL=")" +
                        updates.Url("/updates") + R"("/></Definition>)");
    test::WriteFile(dir_ / "opener", "#!/bin/sh\nexit 0\n");
    fs::permissions(dir_ / "opener", fs::perms::owner_all);
    ScopedEnv opener("CURATRIX_OPEN_PROGRAM", (dir_ / "opener").string());

    EXPECT_EQ(Run(&CWorkFlow::RunInteractive, source_.string(), true), 0);
    EXPECT_TRUE(windows_.Opened("sheet"));
    EXPECT_TRUE(updates.requested().empty());

    windows_.events.clear();
    EXPECT_EQ(Run(&CWorkFlow::RunInteractive, source_.string(), false), 0);
    EXPECT_FALSE(windows_.SheetShown());
    EXPECT_EQ(updates.requested(),
              (std::vector<std::string>{"/updates/version.xml", "/updates/setup.run"}));
}

}  // namespace
}  // namespace curatrix
