// Whole runs of the program on a virtual display (xvfb-run): the progress window of the
// unattended runs instead of the console line, its Cancel ending the run like Ctrl-C, and
// --console; the interactive runs through the main window with a scripted user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include <unistd.h>

#include "engine/gallery_content.h"
#include "engine/installed_manifest.h"
#include "formats/gallery_paths.h"
#include "formats/manifest_reader.h"
#include "platform/file_util.h"
#include "platform/settings_store.h"
#include "tests/support/demo_source_fixture.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGalleryGuid = "{0B8E4C31-7D2A-4F65-A1C9-3E5D7B9F2A14}";
constexpr const char* kHeldPackage = "math-geometry.zip";

fs::path FindXvfbRun() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / "xvfb-run";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

class DesktopRunTest : public test::DemoSourceFixture {
  protected:
    void SetUp() override {
        xvfb_run_ = FindXvfbRun();
        if (xvfb_run_.empty()) {
            GTEST_SKIP() << "xvfb-run not found; scripts/install-deps.sh installs xvfb and xauth";
        }
        DemoSourceFixture::SetUp();
        test::WriteFile(dir_ / "configuration.xml",
                        std::string("<Configuration><Gallery GUID=\"") + kGalleryGuid +
                            "\" DefaultSource=\"" + server_.Url("/demo") + "\"/></Configuration>");
    }

    void AddRoutes() override {
        held_body_ = test::ReadFile(source_ / kHeldPackage);
        fs::remove(source_ / kHeldPackage);
        server_.server().Get(std::string("/demo/") + kHeldPackage, [this](const httplib::Request&,
                                                                          httplib::Response& res) {
            res.set_content_provider(
                held_body_.size(), "application/zip",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0) {
                        sink.write(held_body_.data(), held_body_.size() / 2);
                        return true;
                    }
                    server_.WaitForRelease();
                    return false;
                });
        });
    }

    // Every package on the source, the authoring application in its supported band, and no
    // self-update: the main window opens at once.
    void PrepareForTheMainWindow() {
        server_.Release();
        test::WriteFile(source_ / kHeldPackage, held_body_);
        EXPECT_TRUE(Succeeded(
            SettingsStore(dir_ / "settings.ini", dir_ / "settings.ini")
                .SetString(Hive::LocalMachine,
                           "Software\\Orvan Technologies Inc.\\Orvan Reded Software\\Install "
                           "Information",
                           "Inkfolio Version", "9.3.0.0")));
        test::WriteFile(dir_ / "program" / "Curatrix.xml",
                        R"(<ProductDefinition><Product CurrentVersion="1.0.0.0" )"
                        R"(RemoteVersionFile="v.xml" RemoteVersionFileURL="http://127.0.0.1:9/" )"
                        R"(NoUpdates="true"/></ProductDefinition>)");
    }

    // The program (or the driver) on its own virtual display.
    test::ProcessResult RunOnDisplay(const fs::path& program, std::vector<std::string> args,
                                     std::map<std::string, std::string> env = {}) const {
        std::vector<std::string> command = test::CuratrixCommand(dir_.path(), std::move(args));
        command[0] = program.string();
        command.insert(command.begin(), {xvfb_run_.string(), "-a"});
        std::map<std::string, std::string> environment = test::CuratrixEnvironment(dir_.path());
        environment["QT_QPA_PLATFORM"] = "";  // the display's own platform
        environment.insert(env.begin(), env.end());
        return test::RunProgram(command, environment);
    }

    static bool HasConsoleProgress(const std::string& err) {
        return err.find("% Installing...") != std::string::npos;
    }

    fs::path xvfb_run_;
    std::string held_body_;
};

TEST_F(DesktopRunTest, CancelInTheProgressWindowEndsTheRunAndInstallsNothingHalfWay) {
    const fs::path gallery = dir_ / "gallery";
    const test::ProcessResult result =
        RunOnDisplay(CURATRIX_DESKTOP_DRIVER,
                     {"/installall", "/allowdownload", "/destination", gallery.string()},
                     {{"CURATRIX_DRIVER", "cancel"}});
    server_.Release();

    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find("driver: platform xcb"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("driver: progress window shown: Orvan Curatrix"), std::string::npos)
        << result.err;
    // From its first moment the window says what it does.
    EXPECT_NE(result.err.find("driver: progress window shown with status \"Gathering required "
                              "information...\""),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("driver: pressed Cancel"), std::string::npos);
    EXPECT_NE(result.err.find("Canceling..."), std::string::npos);
    EXPECT_FALSE(HasConsoleProgress(result.err)) << result.err;

    // Packages are fetched before any is installed: nothing of the run is in the gallery.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".download-") || name.ends_with(".part")) << entry.path();
    }
    EXPECT_FALSE(fs::exists(gallery / "math" / "triangle.svg"));
    if (fs::exists(gallery / "imsmanifest.xml")) {
        ManifestDocument document;
        ASSERT_EQ(OpenManifest(gallery / "imsmanifest.xml", document, nullptr), S_OK);
        ForEachResource(document, [&](const ManifestResource& resource) {
            EXPECT_TRUE(fs::exists(gallery / resource.href)) << resource.href;
        });
    }
}

TEST_F(DesktopRunTest, WithADisplayTheWindowShowsTheRunAndConsoleForcesTheConsoleLine) {
    server_.Release();  // nothing is held in these runs
    test::WriteFile(source_ / kHeldPackage, held_body_);
    const fs::path windowed = dir_ / "windowed";
    const test::ProcessResult shown = RunOnDisplay(
        test::CuratrixBinary(),
        {"/installall", "/source", source_.string(), "/destination", windowed.string()});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_FALSE(HasConsoleProgress(shown.err)) << shown.err;
    EXPECT_TRUE(fs::exists(windowed / "imsmanifest.xml"));
    // The program handed the run to the desktop program beside it, which registers the
    // gallery under the name of the program it runs for.
    EXPECT_EQ(SettingsStore(dir_ / "settings.ini", dir_ / "settings.ini")
                  .GetString(Hive::CurrentUser,
                             std::string("Software\\Orvan Technologies Inc.\\Gallery\\"
                                         "TeamContent\\") +
                                 kGalleryGuid,
                             "AppPath"),
              (dir_ / "root" / "common-files" / "Orvan Technologies Inc" / "Gallery" / "curatrix")
                  .string());

    const fs::path console = dir_ / "console";
    const test::ProcessResult forced =
        RunOnDisplay(test::CuratrixBinary(), {"/installall", "--console", "/source",
                                              source_.string(), "/destination", console.string()});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_TRUE(HasConsoleProgress(forced.err)) << forced.err;
    EXPECT_TRUE(fs::exists(console / "imsmanifest.xml"));
}

// The interactive run and the add-only run as a teacher does them: tick one subject, Ok,
// Finish. Only that collection is installed, in the default gallery, which is registered.
TEST_F(DesktopRunTest, TheMainWindowInstallsExactlyTheTickedSubject) {
    PrepareForTheMainWindow();
    test::ScopedEnv root("CURATRIX_FOLDERS_ROOT", (dir_ / "root").string());
    const fs::path gallery = DefaultGalleryLocation();
    auto records = [&] {
        std::vector<std::string> names;
        for (const fs::path& record : ListFiles(gallery / "Uninstall", "imsmanifest*.xml")) {
            names.push_back(record.filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };

    const test::ProcessResult interactive =
        RunOnDisplay(CURATRIX_DESKTOP_DRIVER, {"/source", source_.string()},
                     {{"CURATRIX_DRIVER", "sheet"}, {"CURATRIX_DRIVER_BOX", "id1003"}});
    EXPECT_EQ(interactive.exit_code, 0) << interactive.err;
    EXPECT_NE(interactive.err.find("driver: main window shown: Orvan Lesson Trove Setup; "
                                   "ticking Arts and Crafts"),
              std::string::npos)
        << interactive.err;
    EXPECT_NE(interactive.err.find(
                  "driver: changes complete: The Gallery changes are complete.; pressing Finish"),
              std::string::npos)
        << interactive.err;
    EXPECT_EQ(interactive.err.find("driver: message"), std::string::npos) << interactive.err;
    EXPECT_EQ(records(),
              std::vector<std::string>{
                  RecordPath("com.curatrix.demo.arts.shapes", gallery).filename().string()});
    EXPECT_NE(test::ReadFile(dir_ / "settings.ini").find("Lesson Trove"), std::string::npos);

    // Add-only: the source given on the command line is confirmed in the content CD window.
    const test::ProcessResult add_only =
        RunOnDisplay(CURATRIX_DESKTOP_DRIVER, {"/install", "/source", source_.string()},
                     {{"CURATRIX_DRIVER", "sheet"}, {"CURATRIX_DRIVER_BOX", "id1007"}});
    EXPECT_EQ(add_only.exit_code, 0) << add_only.err;
    EXPECT_NE(add_only.err.find("driver: content CD window: pressing Install"), std::string::npos)
        << add_only.err;
    EXPECT_EQ(records().size(), 2u);

    // Nothing installed needs an update: the updates run ends at once.
    const test::ProcessResult updates =
        RunOnDisplay(test::CuratrixBinary(), {"/update", "/source", source_.string()});
    EXPECT_EQ(updates.exit_code, 0) << updates.err;
    EXPECT_EQ(records().size(), 2u);
}

// Changes that fail in the main window are said there and end the run with 1, as in the
// unattended modes.
TEST_F(DesktopRunTest, ChangesThatFailInTheMainWindowEndTheRunWithOne) {
    PrepareForTheMainWindow();
    fs::remove(source_ / "arts-shapes.zip");
    const test::ProcessResult result =
        RunOnDisplay(CURATRIX_DESKTOP_DRIVER, {"/source", source_.string()},
                     {{"CURATRIX_DRIVER", "sheet"}, {"CURATRIX_DRIVER_BOX", "id1003"}});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find("driver: message: The Curatrix encountered an error while trying "
                              "to make the changes."),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace curatrix
