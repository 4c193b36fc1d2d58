#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/known_folders.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

TEST(SettingsStore, HivesSectionsAndCaseInsensitiveNames) {
    TempDir dir;
    SettingsStore store(dir / "machine.ini", dir / "user.ini");
    const std::string key = "Software\\Orvan Technologies Inc.\\Gallery\\TeamContent\\{G}";
    ASSERT_EQ(store.SetValues(Hive::CurrentUser, key,
                              {{"ImsManifestXml", "/g/imsmanifest.xml"}, {"Enabled", "1"}}),
              S_OK);
    ASSERT_EQ(store.SetString(Hive::LocalMachine, "Software\\X", "LanguageID", "0x0C0C"), S_OK);

    EXPECT_EQ(store.GetString(Hive::CurrentUser, key, "imsmanifestxml"), "/g/imsmanifest.xml");
    EXPECT_EQ(store.GetNumber(Hive::CurrentUser, key, "Enabled"), 1u);
    EXPECT_EQ(store.GetNumber(Hive::LocalMachine, "software\\x", "LanguageID"), 0x0C0Cu);
    EXPECT_FALSE(store.GetString(Hive::LocalMachine, key, "ImsManifestXml").has_value());
    EXPECT_EQ(test::ReadFile(dir / "user.ini"),
              "[HKEY_CU\\" + key + "]\nImsManifestXml=/g/imsmanifest.xml\nEnabled=1\n");
    EXPECT_EQ(store.SetString(Hive::CurrentUser, key, "Bad", "two\nlines"), E_INVALIDARG);
}

TEST(SettingsStore, WritesKeepOtherSectionsAndDeleteRemovesSubkeys) {
    TempDir dir;
    test::WriteFile(dir / "s.ini", "; kept by hand\n[HKEY_CU\\Other]\nName=Value\n");
    SettingsStore store(dir / "s.ini", dir / "s.ini");
    ASSERT_EQ(store.SetString(Hive::CurrentUser, "A", "x", "1"), S_OK);
    ASSERT_EQ(store.SetString(Hive::CurrentUser, "A\\B", "y", "2"), S_OK);
    ASSERT_EQ(store.SetString(Hive::LocalMachine, "A", "z", "3"), S_OK);
    EXPECT_EQ(store.GetString(Hive::CurrentUser, "Other", "Name"), "Value");

    EXPECT_EQ(store.DeleteKey(Hive::CurrentUser, "A"), S_OK);
    EXPECT_FALSE(store.GetKey(Hive::CurrentUser, "A").has_value());
    EXPECT_FALSE(store.GetKey(Hive::CurrentUser, "A\\B").has_value());
    EXPECT_EQ(store.GetString(Hive::LocalMachine, "A", "z"), "3");
    EXPECT_EQ(store.GetString(Hive::CurrentUser, "Other", "Name"), "Value");
    EXPECT_EQ(store.DeleteKey(Hive::CurrentUser, "A"), S_FALSE);
}

TEST(SettingsStore, RefusesTextThatWouldNotReadBackAsWritten) {
    using Cause = SettingsWriteFailure::Cause;
    TempDir dir;
    const std::string kept = "[HKEY_CU\\Other]\nName=Value\n";
    test::WriteFile(dir / "s.ini", kept);
    SettingsStore store(dir / "s.ini", dir / "s.ini");
    struct Case {
        std::string key, name, value;
        Cause cause;
        std::string text;  // what the failure names
        bool lineBreak;
    } cases[] = {
        {"Gallery\\{G}\n[HKEY_CU\\Evil]", "n", "v", Cause::UnstorableKey,
         "Gallery\\{G}\n[HKEY_CU\\Evil]", true},
        {"Gallery\r", "n", "v", Cause::UnstorableKey, "Gallery\r", true},
        {"Gal]lery", "n", "v", Cause::UnstorableKey, "Gal]lery", false},
        {"[Gallery", "n", "v", Cause::UnstorableKey, "[Gallery", false},
        {"", "n", "v", Cause::UnstorableKey, "", false},
        {"K", "two\nlines", "v", Cause::UnstorableName, "two\nlines", true},
        {"K", "a=b", "v", Cause::UnstorableName, "a=b", false},
        {"K", " lead", "v", Cause::UnstorableName, " lead", false},
        {"K", "trail\t", "v", Cause::UnstorableName, "trail\t", false},
        {"K", ";comment", "v", Cause::UnstorableName, ";comment", false},
        {"K", "#comment", "v", Cause::UnstorableName, "#comment", false},
        {"K", "[section", "v]", Cause::UnstorableName, "[section", false},
        {"K", "", "v", Cause::UnstorableName, "", false},
        {"K", "ImsManifestXml", "/g\n[HKEY_CU\\Evil]", Cause::UnstorableValue, "ImsManifestXml",
         true},
        {"K", "ImsManifestXml", "/g\r", Cause::UnstorableValue, "ImsManifestXml", true},
    };
    for (const auto& c : cases) {
        SettingsWriteFailure failure;
        EXPECT_EQ(
            store.SetValues(Hive::CurrentUser, c.key, {{"Fine", "1"}, {c.name, c.value}}, &failure),
            E_INVALIDARG)
            << c.key << " " << c.name;
        EXPECT_EQ(failure.cause, c.cause) << c.key << " " << c.name;
        EXPECT_EQ(failure.text, c.text);
        EXPECT_EQ(failure.lineBreak, c.lineBreak) << c.text;
        if (c.cause == Cause::UnstorableKey) {
            EXPECT_EQ(store.DeleteKey(Hive::CurrentUser, c.key), E_INVALIDARG) << c.key;
        }
    }
    EXPECT_EQ(test::ReadFile(dir / "s.ini"), kept);

    // What the reader keeps as it is may be stored.
    const std::string key = "Soft ware\\a;b#c\\x=y ";
    const SettingsStore::Values values = {
        {"a[1]", "  leading and trailing  "}, {"x;y", "=; #[not a section]"}, {"two words", ""}};
    ASSERT_EQ(store.SetValues(Hive::CurrentUser, key, values), S_OK);
    const SettingsStore reread(dir / "s.ini", dir / "s.ini");
    EXPECT_EQ(reread.GetKey(Hive::CurrentUser, key), values);
    EXPECT_EQ(reread.GetString(Hive::CurrentUser, "Other", "Name"), "Value");
}

TEST(SettingsStore, AFileThatCannotBeWrittenIsLeftAsItWasAndTheFailureSaysWhy) {
    TempDir dir;
    const std::string kept = "[HKEY_CU\\A]\nx=1\n";
    test::WriteFile(dir / "s.ini", kept);
    fs::create_directories(dir / "locked");
    struct Case {
        fs::path file;
        fs::path made_read_only;
    } cases[] = {
        {dir / "s.ini", dir / "s.ini"},              // the file itself
        {dir / "locked" / "s.ini", dir / "locked"},  // its folder, no file yet
    };
    for (const auto& c : cases) {
        test::ReadOnlyTree read_only(c.made_read_only);
        if (!read_only.active()) {
            GTEST_SKIP() << read_only.reason();
        }
        // What the system says to anyone who tries to write there.
        const fs::path probe = fs::is_directory(c.made_read_only) ? c.made_read_only : c.file;
        ASSERT_NE(::access(probe.c_str(), W_OK), 0);
        const int expected = errno;

        SettingsStore store(c.file, c.file);
        SettingsWriteFailure failure;
        EXPECT_EQ(store.SetString(Hive::CurrentUser, "A", "y", "2", &failure),
                  HResultFromErrno(expected));
        EXPECT_EQ(failure.cause, SettingsWriteFailure::Cause::FileNotWritten);
        EXPECT_EQ(failure.file, c.file);
        EXPECT_EQ(failure.error, expected) << std::strerror(failure.error);
        failure = {};
        if (fs::exists(c.file)) {
            EXPECT_EQ(store.DeleteKey(Hive::CurrentUser, "A", &failure),
                      HResultFromErrno(expected));
            EXPECT_EQ(failure.error, expected);
            EXPECT_EQ(store.DeleteKey(Hive::CurrentUser, "Missing"), S_FALSE);  // nothing to write
        }
    }
    EXPECT_EQ(test::ReadFile(dir / "s.ini"), kept);
    EXPECT_FALSE(fs::exists(dir / "locked" / "s.ini"));
}

// A file with lines that cannot be read back is kept beside it, and the user told, before
// the write that drops those lines; without that copy it is not written at all.
TEST(SettingsStore, ADamagedFileIsKeptBesideItBeforeItIsRewritten) {
    const struct {
        const char* label;
        std::string bytes;
        const char* said;
    } cases[] = {
        {"binary",
         std::string("[HKEY_CU\\A]\nx=1\n\x7f"
                     "ELF\0\x01\x02",
                     17),
         "(line 3: it holds binary data)"},
        {"no equals", "[HKEY_CU\\A]\nx=1\nforgotten\n", "(line 3: a line without \"=\")"},
        {"open header", "[HKEY_CU\\A\nx=1\n",
         "(line 1: a section header without its closing \"]\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path file = dir / "settings.ini";
        test::WriteFile(file, c.bytes);
        SettingsStore store(file, file);
        testing::internal::CaptureStderr();
        EXPECT_EQ(store.SetString(Hive::CurrentUser, "B", "y", "2"), S_OK);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(test::ReadFile(dir / "settings.ini.damaged"), c.bytes);
        EXPECT_NE(said.find("The settings file " + file.string() + " is damaged " + c.said +
                            "; it is kept as " + file.string() + ".damaged"),
                  std::string::npos)
            << said;
        EXPECT_EQ(store.GetString(Hive::CurrentUser, "B", "y"), "2");
    }

    // A good file makes no copy; a damaged one whose copy cannot be made stays as it was.
    TempDir dir;
    const fs::path file = dir / "settings.ini";
    SettingsStore store(file, file);
    ASSERT_EQ(store.SetString(Hive::CurrentUser, "A", "x", "1"), S_OK);
    ASSERT_EQ(store.SetString(Hive::CurrentUser, "A", "x", "2"), S_OK);
    EXPECT_FALSE(fs::exists(dir / "settings.ini.damaged"));
    const std::string damaged = "[HKEY_CU\\A]\nx=1\nforgotten\n";
    test::WriteFile(file, damaged);
    fs::create_directories(dir / "settings.ini.damaged" / "in-the-way");
    SettingsWriteFailure failure;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Failed(store.SetString(Hive::CurrentUser, "B", "y", "2", &failure)));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no copy of it can be kept"),
              std::string::npos);
    EXPECT_EQ(failure.cause, SettingsWriteFailure::Cause::FileNotWritten);
    EXPECT_EQ(test::ReadFile(file), damaged);
}

// Only a regular file (or a link to one) of bounded size is read; anything else fails at
// once with the reason, for reads and writes alike, and is left as it was.
TEST(SettingsStore, OnlyARegularFileOfBoundedSizeIsRead) {
    TempDir dir;
    const fs::path fifo = dir / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const fs::path large = dir / "large.ini";
    test::WriteFile(large, "[HKEY_CU\\A]\nx=" + std::string(5u << 20, 'x') + "\n");
    const auto large_size = fs::file_size(large);
    const struct {
        fs::path file;
        const char* reason;
    } cases[] = {{fifo, "it is not a regular file"},
                 {"/dev/zero", "it is not a regular file"},
                 {large, "it is larger than 4 MiB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        const SettingsStore store(dir / "good.ini", c.file);
        SettingsReadFailure unreadable;
        EXPECT_TRUE(Failed(store.CheckReadable(&unreadable)));
        EXPECT_EQ(unreadable.file, c.file);
        EXPECT_EQ(unreadable.reason, c.reason);
        EXPECT_FALSE(store.GetKey(Hive::CurrentUser, "A").has_value());
        if (c.file != "/dev/zero") {
            SettingsStore writer(c.file, c.file);
            SettingsWriteFailure failure;
            EXPECT_TRUE(Failed(writer.SetString(Hive::CurrentUser, "A", "y", "2", &failure)));
            EXPECT_EQ(failure.reason, c.reason);
        }
    }
    struct stat info {};
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(fs::file_size(large), large_size);

    test::WriteFile(dir / "real.ini", "[HKEY_CU\\A]\nx=1\n");
    fs::create_symlink(dir / "real.ini", dir / "link.ini");
    const SettingsStore linked(dir / "link.ini", dir / "link.ini");
    EXPECT_EQ(linked.CheckReadable(), S_OK);
    EXPECT_EQ(linked.GetString(Hive::CurrentUser, "A", "x"), "1");
}

TEST(SettingsStore, ConcurrentWritersLoseNothing) {
    TempDir dir;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            SettingsStore store(dir / "s.ini", dir / "s.ini");
            for (int i = 0; i < 25; ++i) {
                EXPECT_TRUE(Succeeded(store.SetString(Hive::CurrentUser, "K" + std::to_string(t),
                                                      "v" + std::to_string(i), "x")));
            }
        });
    }
    for (auto& w : writers)
        w.join();
    SettingsStore store(dir / "s.ini", dir / "s.ini");
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(store.GetKey(Hive::CurrentUser, "K" + std::to_string(t))->size(), 25u);
    }
}

TEST(SettingsStore, EnvironmentRedirectsTheStore) {
    TempDir dir;
    test::ScopedEnv redirect("CURATRIX_SETTINGS", (dir / "one.ini").string());
    const auto store = SettingsStore::FromEnvironment();
    EXPECT_EQ(store.FileFor(Hive::LocalMachine), dir / "one.ini");
    EXPECT_EQ(store.FileFor(Hive::CurrentUser), dir / "one.ini");

    test::ScopedEnv no_redirect("CURATRIX_SETTINGS", std::nullopt);
    test::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "cfg").string());
    test::ScopedEnv config_dirs("XDG_CONFIG_DIRS", (dir / "etc").string() + ":/other");
    const auto xdg = SettingsStore::FromEnvironment();
    EXPECT_EQ(xdg.FileFor(Hive::CurrentUser), dir / "cfg" / "curatrix" / "settings.ini");
    EXPECT_EQ(xdg.FileFor(Hive::LocalMachine), dir / "etc" / "curatrix" / "settings.ini");
}

TEST(SettingsStore, AWriteThatChangesNothingLeavesTheFileAlone) {
    TempDir dir;
    const fs::path file = dir / "s.ini";
    SettingsStore store(file, file);
    ASSERT_EQ(store.SetValues(Hive::CurrentUser, "A", {{"x", "1"}, {"y", "2"}}), S_OK);
    const auto inode = [&] {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const ino_t written = inode();
    ASSERT_EQ(store.SetValues(Hive::CurrentUser, "A", {{"x", "1"}, {"y", "2"}}), S_OK);
    EXPECT_EQ(inode(), written);
    ASSERT_EQ(store.SetString(Hive::CurrentUser, "A", "x", "3"), S_OK);
    EXPECT_NE(inode(), written);
    EXPECT_EQ(store.GetString(Hive::CurrentUser, "A", "x"), "3");
    // A file laid out by hand is written in the store's own form, even with the same values.
    test::WriteFile(file, "; by hand\n[HKEY_CU\\A]\nx=3\ny=2\n");
    const ino_t by_hand = inode();
    ASSERT_EQ(store.SetString(Hive::CurrentUser, "A", "x", "3"), S_OK);
    EXPECT_NE(inode(), by_hand);
    EXPECT_EQ(test::ReadFile(file), "[HKEY_CU\\A]\nx=3\ny=2\n");
}

TEST(KnownFolders, OverridesXdgAndFallbacks) {
    TempDir dir;
    test::ScopedEnv root("CURATRIX_FOLDERS_ROOT", std::nullopt);
    test::ScopedEnv home("HOME", (dir / "home").string());
    test::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    test::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    test::ScopedEnv tmp("TMPDIR", "relative/ignored");
    test::ScopedEnv temp_override("CURATRIX_TEMP_DIR", std::nullopt);
    test::ScopedEnv docs_override("CURATRIX_DOCUMENTS_DIR", std::nullopt);
    test::WriteFile(dir / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");

    EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData), dir / "home" / ".local" / "share");
    EXPECT_EQ(GetKnownFolder(KnownFolder::RoamingAppData), dir / "config");
    EXPECT_EQ(GetKnownFolder(KnownFolder::Documents), dir / "home" / "Dokumente");
    EXPECT_EQ(GetKnownFolder(KnownFolder::Temp), std::filesystem::path("/tmp"));
    EXPECT_EQ(GetKnownFolder(KnownFolder::Program), ExecutablePath().parent_path());

    test::ScopedEnv root_set("CURATRIX_FOLDERS_ROOT", (dir / "r").string());
    test::ScopedEnv local("CURATRIX_LOCAL_APPDATA_DIR", (dir / "local").string());
    EXPECT_EQ(GetKnownFolder(KnownFolder::CommonAppData), dir / "r" / "common-appdata");
    EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData), dir / "local");
}

// An installed program finds its vendor folders in the lib folder of its own prefix; every
// other place falls back to the local one.
TEST(CommonFilesForProgramFolder, FollowsTheInstallPrefixOfTheProgram) {
    const struct {
        const char* program;
        const char* common_files;
    } cases[] = {
        {"/usr/lib/curatrix", "/usr/lib"},
        {"/usr/local/lib/curatrix", "/usr/local/lib"},
        {"/opt/school/lib/curatrix", "/opt/school/lib"},
        {"/work/build/dev/app", "/usr/local/lib"},    // a build tree
        {"/usr/lib/other", "/usr/local/lib"},         // someone else's folder
        {"/usr/share/curatrix", "/usr/local/lib"},    // not a lib folder
        {"lib/curatrix", "/usr/local/lib"},           // relative: no prefix to speak of
        {"/media/cdrom/curatrix", "/usr/local/lib"},  // a content CD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommonFilesForProgramFolder(c.program), std::filesystem::path(c.common_files))
            << c.program;
    }
}

}  // namespace
}  // namespace curatrix
