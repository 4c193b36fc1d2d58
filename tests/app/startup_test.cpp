// Runs the curatrix program itself, with its settings and folders redirected.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/application.h"
#include "app/product_definition.h"
#include "platform/instance_lock.h"
#include "platform/settings_store.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;

// The section under which /register keeps the gallery's values; it ends in the same GUID as the
// Gallery element that SetUp writes, and the tests read the registration back under it, so the two
// must stay alike.
const std::string kRegistrationKey =
    "Software\\Orvan Technologies Inc.\\Gallery\\TeamContent\\"
    "{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}";

// Each test gets a fresh TempDir holding configuration.xml and a tmp folder. Env points the
// settings file, the temporary folder and the folders root into it, so no run touches the user's
// own settings.
class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The default source is port 1 on the loopback address. Any run that reached for the
        // network would fail there rather than fetch anything real.
        test::WriteFile(
            dir_ / "configuration.xml",
            R"(<Config><Gallery GUID="{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}" )"
            R"(DefaultSource="http://127.0.0.1:1/x"><Category ShortID="ARTS" )"
            R"(OrderString="1" GUID="http://gallery.curatrix.invalid/categories/ARTS"/>)"
            R"(</Gallery></Config>)");
        // The temporary folder must exist before any run: CURATRIX_TEMP_DIR names it, and the
        // single-instance test takes its lock inside it.
        fs::create_directories(dir_ / "tmp");
    }

    std::map<std::string, std::string> Env() const {
        // std::map::insert keeps a key the base environment already has. A test that needs another
        // value assigns it with operator[] afterwards, as the locale and settings-file tests do.
        std::map<std::string, std::string> env = test::CLocaleEnvironment();
        env.insert({{"CURATRIX_SETTINGS", (dir_ / "settings.ini").string()},
                    {"CURATRIX_TEMP_DIR", (dir_ / "tmp").string()},
                    {"CURATRIX_FOLDERS_ROOT", (dir_ / "root").string()}});
        return env;
    }

    test::ProcessResult Run(std::vector<std::string> args) const {
        // args is taken by value, so putting the binary's path in front as argv[0] leaves the
        // caller's vector as it was.
        args.insert(args.begin(), test::CuratrixBinary().string());
        return test::RunProgram(args, Env());
    }

    std::string Config() const { return (dir_ / "configuration.xml").string(); }

    TempDir dir_;
};

// Each refused line must exit 2 with exactly one error line on standard error. The message is
// streamed into the exit-code check so that a failure names its case. The cases are: an option
// spelt with a capital, two modes at once, an option with no value or with another option as its
// value, and a bare word after /installsome.
TEST_F(StartupTest, RefusedCommandLinesExitTwoNamingTheError) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"/Source", "x"}, "UNKNOWN_PARAM: Source\n"},
        {{"/install", "/update"}, "GENERIC_ERROR: update\n"},
        {{"/source"}, "PARAM_NO_VALUE: source\n"},
        {{"/source", "/verbose"}, "PARAM_NO_VALUE: source\n"},
        {{"/installsome", "ARTS"},
         "GENERIC_ERROR: \"ARTS\" is neither an option nor the value of one; category ids are "
         "given with /c, for example /c ARTS\n"},
    };
    for (const auto& c : cases) {
        const auto result = Run(c.args);
        EXPECT_EQ(result.exit_code, 2) << c.message;
        EXPECT_EQ(result.err, c.message);
    }
}

// Only substrings are checked, so the wording of help and version may change around them.
TEST_F(StartupTest, HelpAndVersionPrintToStandardOutput) {
    auto result = Run({"--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("Usage: curatrix"), std::string::npos);
    result = Run({"--version"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("curatrix"), std::string::npos);
}

TEST_F(StartupTest, MissingConfigurationIsRefusedEvenWithOneBesideTheProgram) {
    auto env = Env();
    env["CURATRIX_PROGRAM_DIR"] = dir_.path().string();  // configuration.xml lies there
    const auto result = test::RunProgram(
        {test::CuratrixBinary().string(), "/configuration", "/nonexistent.xml", "/register"}, env);
    // Exit 2 with CONFIGURATION_ERROR and no settings file afterwards show that the run stopped
    // before writing anything. The configuration beside the program is not used in place of the
    // one named.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, "CONFIGURATION_ERROR: /nonexistent.xml: file not found\n");
    EXPECT_FALSE(fs::exists(dir_ / "settings.ini"));

    // One whose state cannot be read is not a missing one.
    env.merge(test::FaultEnvironment("stat:EIO:" + Config() + "$:0:1"));
    // The fault rule makes the look at the real configuration fail with EIO. The error must then
    // carry the system's text and not "file not found".
    const auto unreadable = test::RunProgram(
        {test::CuratrixBinary().string(), "/configuration", Config(), "/register"}, env);
    EXPECT_EQ(unreadable.exit_code, 2);
    EXPECT_EQ(unreadable.err, "CONFIGURATION_ERROR: " + Config() + ": Input/output error\n");
}

// The program in the build tree runs as an installed one does: it reads the configuration
// beside it without /configuration, and finds its own product definition there, with the
// update check off, so that the window starts without the product-definition message.
TEST_F(StartupTest, TheBuiltProgramHasItsConfigurationAndProductDefinitionBesideIt) {
    // A successful registration shows that the run found a configuration without /configuration;
    // on failure its standard error is printed.
    const auto result = Run({"/destination", (dir_ / "gallery").string(), "/register"});
    EXPECT_EQ(result.exit_code, 0) << result.err;

    // The definition is read from the folder of the built binary itself, not from the test's
    // temporary folder.
    CProductDefinition definition(test::CuratrixBinary().parent_path() / kProductDefinitionName);
    ASSERT_TRUE(definition.Load()) << definition.GetFilePath();
    EXPECT_TRUE(definition.noUpdates());
    EXPECT_FALSE(definition.currentVersion().text().empty());
}

// The spaced form and the --name=value form must give the same record. The settings file is
// removed at the start of each pass, so the second pass reads only its own writes.
TEST_F(StartupTest, RegisterWritesTheRecordForAnAbsoluteDestination) {
    for (const auto& args : {std::vector<std::string>{"/destination", "/srv/gallery", "/register"},
                             std::vector<std::string>{"--destination=/srv/gallery", "/register"}}) {
        fs::remove(dir_ / "settings.ini");
        auto line = args;
        line.insert(line.begin(), {"/configuration", Config()});
        const auto result = Run(line);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const SettingsStore store(dir_ / "settings.ini", dir_ / "settings.ini");
        const std::string key = kRegistrationKey;
        EXPECT_EQ(store.GetString(Hive::CurrentUser, key, "ImsManifestXml"),
                  "/srv/gallery/imsmanifest.xml");
        // AppPath lies under the redirected folders root, so the expected path is built from dir_
        // / "root".
        EXPECT_EQ(
            store.GetString(Hive::CurrentUser, key, "AppPath"),
            (dir_ / "root" / "common-files" / "Orvan Technologies Inc" / "Gallery" / "curatrix")
                .string());
    }
}

// With /remote both the program path and the metadata path read back as empty strings.
TEST_F(StartupTest, RegisterWithRemoteRecordsNoProgramPath) {
    const auto result = Run({"/configuration", Config(), "/register", "/remote"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const SettingsStore store(dir_ / "settings.ini", dir_ / "settings.ini");
    const std::string key = kRegistrationKey;
    EXPECT_EQ(store.GetString(Hive::CurrentUser, key, "AppPath"), "");
    EXPECT_EQ(store.GetString(Hive::CurrentUser, key, "MetadataXml"), "");
    // Without a destination the gallery goes to the default location.
    EXPECT_EQ(store.GetString(Hive::CurrentUser, key, "ImsManifestXml"),
              (dir_ / "root" / "common-appdata" / "Orvan Technologies Inc" / "Lesson Trove" /
               "imsmanifest.xml")
                  .string());
}

TEST_F(StartupTest, ARegistrationThatCannotBeWrittenFailsSayingWhy) {
    // A line break in the gallery path would end the value's line in the settings file.
    auto result = Run({"/configuration", Config(), "/register", "/destination", "/srv/gal\nlery"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "The registration of the gallery /srv/gal\\nlery failed: the gallery path holds a "
              "line break\n");
    EXPECT_FALSE(fs::exists(dir_ / "settings.ini"));

    // The same failure under a French locale gives the translated message. LC_ALL is set with
    // operator[] because insert would keep the C locale.
    auto french = Env();
    french["LC_ALL"] = "fr_FR.UTF-8";
    result = test::RunProgram({test::CuratrixBinary().string(), "/configuration", Config(),
                               "/register", "/destination", "/srv/gal\nlery"},
                              french);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "L'enregistrement de la galerie /srv/gal\\nlery a échoué : le chemin "
              "de la galerie contient un saut de ligne\n");

    // Third case: an existing settings file that cannot be written must keep its bytes.
    const fs::path settings = dir_ / "settings.ini";
    const std::string kept = "[HKEY_CU\\Other]\nName=Value\n";
    test::WriteFile(settings, kept);
    test::ReadOnlyTree read_only(settings);
    // If the tree cannot be made read-only the rest is skipped, since every check below needs an
    // unwritable file.
    if (!read_only.active()) {
        GTEST_SKIP() << read_only.reason();
    }
    ASSERT_NE(::access(settings.c_str(), W_OK), 0);
    // errno is read right after access refused the write, before another call can change it. Its
    // text is the cause the program is expected to report.
    const std::string why = std::strerror(errno);
    result = Run({"/configuration", Config(), "/register", "/destination", "/srv/gallery"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "The registration of the gallery /srv/gallery failed: the settings file " +
                  settings.string() + " cannot be written: " + why + "\n");
    // Permissions are given back first; then the file must still hold exactly what was written.
    read_only.Restore();
    EXPECT_EQ(test::ReadFile(settings), kept);
}

// A settings file that is not a regular file (a FIFO blocks the reader forever, /dev/zero
// never ends) or that is far too large fails the run at once, saying why, and stays as it
// was; a link to a good file is followed.
TEST_F(StartupTest, ASettingsFileThatCannotBeReadFailsTheRunAtOnce) {
    const fs::path fifo = dir_ / "settings.fifo";
    // A FIFO with no writer makes a reader that opens it block, which is the case the timeout
    // below guards against.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const fs::path large = dir_ / "large.ini";
    // 5u << 20 gives 5 MiB of 'x', more than the 4 MiB limit that the expected reason names.
    test::WriteFile(large, "[HKEY_CU\\A]\nx=" + std::string(5u << 20, 'x') + "\n");
    const struct {
        fs::path file;
        std::string reason;
    } cases[] = {
        {fifo, "it is not a regular file"},
        {"/dev/zero", "it is not a regular file"},
        {large, "it is larger than 4 MiB"},
    };
    for (const auto& c : cases) {
        auto env = Env();
        env["CURATRIX_SETTINGS"] = c.file.string();
        // A program that hangs is ended by timeout (exit 124) rather than stalling the test.
        const auto result = test::RunProgram(
            {"/usr/bin/timeout", "20", test::CuratrixBinary().string(), "/configuration", Config(),
             "/register", "/destination", "/srv/gallery"},
            env);
        EXPECT_EQ(result.exit_code, 1) << c.file;
        EXPECT_EQ(result.err,
                  "The settings file " + c.file.string() + " cannot be read: " + c.reason + "\n");
    }
    // The FIFO is still a FIFO and no .damaged copy was made. A settings file that cannot be read
    // is left alone, not set aside as damaged.
    struct stat info {};
    EXPECT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_FALSE(fs::exists(dir_ / "settings.fifo.damaged"));

    // A link to a regular file, as an administrator may set one up, is read and written.
    test::WriteFile(dir_ / "real.ini", "[HKEY_CU\\Other]\nName=Value\n");
    // settings.ini does not exist yet in this test, so the link can be made at the very path that
    // Env names.
    fs::create_symlink(dir_ / "real.ini", dir_ / "settings.ini");
    const auto result =
        Run({"/configuration", Config(), "/register", "/destination", "/srv/gallery"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST_F(StartupTest, ADamagedSettingsFileIsKeptBesideItWhenTheRunRewritesIt) {
    const fs::path settings = dir_ / "settings.ini";
    const std::string damaged = "[HKEY_CU\\Other]\nName=Value\nforgotten\n[HKEY_CU\\Half\n";
    test::WriteFile(settings, damaged);
    const auto result =
        Run({"/configuration", Config(), "/register", "/destination", "/srv/gallery"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The copy set aside must hold the original bytes exactly.
    EXPECT_EQ(test::ReadFile(dir_ / "settings.ini.damaged"), damaged);
    EXPECT_NE(result.err.find("The settings file " + settings.string() +
                              " is damaged (line 3: a line without \"=\"); it is kept as " +
                              settings.string() + ".damaged"),
              std::string::npos)
        << result.err;
    const SettingsStore store(settings, settings);
    // The valid section still reads back after the rewrite, so the good lines of the damaged file
    // are carried over.
    EXPECT_EQ(store.GetString(Hive::CurrentUser, "Other", "Name"), "Value");
}

TEST_F(StartupTest, AConfigurationWithAForgedGuidIsRefusedBeforeAnythingIsWritten) {
    // The GUID becomes part of a section name: a line break in it would start a section of
    // its own in the settings file.
    test::WriteFile(dir_ / "forged.xml",
                    R"(<Config><Gallery GUID="{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}&#10;)"
                    R"([HKEY_CU\Software\Evil]"/></Config>)");
    const auto result = Run({"/configuration", (dir_ / "forged.xml").string(), "/register"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err,
              "CONFIGURATION_ERROR: " + (dir_ / "forged.xml").string() +
                  ": Gallery element: the GUID \"{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}"
                  "\\n[HKEY_CU\\Software\\Evil]\" is not a GUID (8-4-4-4-12 hexadecimal "
                  "digits, braces optional)\n");
    // No settings file exists afterwards, so the refusal came before any write.
    EXPECT_FALSE(fs::exists(dir_ / "settings.ini"));
}

TEST_F(StartupTest, SecondInstanceIsRefusedWhileTheFirstHoldsTheLock) {
    {
        // The lock is taken under the program's own name in the folder that CURATRIX_TEMP_DIR
        // names, so the run finds it held.
        const InstanceLock first(dir_ / "tmp", kInstanceLockName);
        // A lock that was not already held shows that this test took it, and that it is no
        // leftover from another run.
        ASSERT_FALSE(first.AlreadyHeld());
        const auto result = Run({"/configuration", Config(), "/register"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err,
                  "Another instance of this application is running. Please use it instead.\n");
        EXPECT_FALSE(fs::exists(dir_ / "settings.ini"));
    }
    EXPECT_EQ(Run({"/configuration", Config(), "/register"}).exit_code, 0);
}

TEST(ContentCd, MarkerInTheMountRootOnly) {
    // The temporary folder is rarely its own mount point; the marker is looked for at the
    // root of whatever mount holds it, so a marker deeper down never counts.
    TempDir dir;
    fs::create_directories(dir / "a" / "b");
    // The marker lies in "a", one level above the folder that is asked about, and neither folder
    // is a mount root, so the answer must be false.
    test::WriteFile(dir / "a" / kContentCdMarker, "");
    EXPECT_FALSE(IsStartedFromContentCd(dir / "a" / "b"));
}

}  // namespace
}  // namespace curatrix
