#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace curatrix::test {

namespace fs = std::filesystem;

// A fresh folder under the system temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

// A small tmpfs mounted on a folder (created when missing) for the life of the object; needs
// root. mounted() says whether it could be mounted, so a test can skip with a reason.
class ScopedTmpfs {
  public:
    explicit ScopedTmpfs(fs::path at, const std::string& options = "size=1m");
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool mounted() const { return mounted_; }

  private:
    fs::path at_;
    bool mounted_ = false;
};

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Makes a file, or a folder with everything in it, unwritable for the life of the object
// and restores it afterwards. Write permissions are taken away and, when running as root
// (whom permissions do not stop), the immutable attribute is set too. active() is false
// when that is impossible here (root on a file system without the attribute); the test
// then skips with reason().
class ReadOnlyTree {
  public:
    explicit ReadOnlyTree(const fs::path& root);
    ~ReadOnlyTree();
    ReadOnlyTree(const ReadOnlyTree&) = delete;
    ReadOnlyTree& operator=(const ReadOnlyTree&) = delete;

    bool active() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }
    // Gives write access back before the object ends.
    void Restore();

  private:
    struct Entry {
        fs::path path;
        fs::perms perms;
        bool immutable = false;
    };
    std::vector<Entry> entries_;
    std::string reason_;
};

void WriteFile(const fs::path& path, const std::string& bytes);
std::string ReadFile(const fs::path& path);

// The nice value of the calling thread alone (Linux keeps one per thread).
int ThreadNiceness();

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A program started with extra environment variables, its output captured, for a test that
// acts while it runs (sends it a signal). The destructor kills a program that still runs.
// DISPLAY and WAYLAND_DISPLAY are not passed on unless env names them, so the program uses
// its console front end unless a test asks for a display.
class RunningProgram {
  public:
    RunningProgram(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return pid_ > 0; }
    // Sends the signal; false when the program is not running.
    bool Signal(int signal_number) const;
    // Waits for the end; the exit code is 128 + the signal for a program a signal ended, and
    // -1 for one that never started.
    ProcessResult Wait();

  private:
    TempDir capture_;
    int pid_ = -1;
};

// Runs a program to its end with extra environment variables, capturing its output.
ProcessResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {});

// The curatrix binary built with the tests.
inline fs::path CuratrixBinary() {
    return CURATRIX_BINARY;
}

// The variables that give a program started by a test the C locale, so that its texts and
// collection titles are English whatever the locale of whoever runs the tests (a test that
// wants a language sets LANG or LC_ALL after these).
inline const std::map<std::string, std::string>& CLocaleEnvironment() {
    static const std::map<std::string, std::string> env = {
        {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "C.UTF-8"}};
    return env;
}

// The environment under which tests run the curatrix program as a user would: settings,
// data folders, the temporary folder ("tmp") and the program folder ("program") redirected
// below one test folder, the C locale, and no proxy.
std::map<std::string, std::string> CuratrixEnvironment(const fs::path& folder);

// The curatrix program with "/configuration <folder>/configuration.xml" before `args`.
std::vector<std::string> CuratrixCommand(const fs::path& folder, std::vector<std::string> args);

// Runs that command to its end under CuratrixEnvironment(folder).
ProcessResult RunCuratrix(const fs::path& folder, std::vector<std::string> args);
// The variables that preload the fault library into a program with `rules` (the syntax is in
// tests/fault_shim/fault_shim.cpp, for example "readdir:EIO:/gallery/Uninstall"). Add them to
// the environment of a program the test runs; a sanitizer build is told to accept a library
// loaded before its own.
std::map<std::string, std::string> FaultEnvironment(const std::string& rules);

inline fs::path TestDataDir() {
    return CURATRIX_TEST_DATA_DIR;
}
// The translations the build generates beside the program.
inline fs::path ShippedLanguagesDir() {
    return CURATRIX_LANGUAGES_DIR;
}

}  // namespace curatrix::test
