#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace curatrix {

enum class Hive { LocalMachine, CurrentUser };

// Why a write of the settings store failed, so that the caller can tell the user.
struct SettingsWriteFailure {
    enum class Cause {
        None,
        UnstorableKey,    // the key cannot be a section name of the file
        UnstorableName,   // a value's name would not read back as written
        UnstorableValue,  // a value would not read back as written
        FileNotWritten,   // the file could not be read, created or replaced
    };
    Cause cause = Cause::None;
    std::string text;            // the key, or the name of the value, that was refused
    bool lineBreak = false;      // the refused text holds a line break
    int error = 0;               // FileNotWritten: the operating system's error number
    std::filesystem::path file;  // FileNotWritten: the settings file
    std::string reason;          // FileNotWritten: the cause in words where `error` does not
                                 // say it (not a regular file, too large); else empty
};

// Why a settings file cannot be read.
struct SettingsReadFailure {
    std::filesystem::path file;
    int error = 0;       // the operating system's error number
    std::string reason;  // the cause in words where `error` does not say it; else empty
};

// The settings store that stands in for the registry: INI files with one section per key,
// named "HKEY_LM\<key>" or "HKEY_CU\<key>", and one "name=value" line per value. Section and
// value names compare without regard to ASCII case, as registry names do. Numbers are stored
// as decimal text. Every write rewrites the file atomically (temporary file, then rename)
// under an advisory lock and keeps every other section as it was.
//
// Writes refuse (E_INVALIDARG) what the file could not give back as it was written: a line
// break anywhere, "[" or "]" in a key, and value names that are empty, hold "=", begin or
// end with white space, or begin with ";", "#" or "[". A settings file that exists but
// cannot be read or written, or a folder where it cannot be replaced, fails with the
// operating system's error (HResultFromErrno) and is left as it was. Only a regular file (or
// a link to one) of at most 4 MiB is read: anything else (a FIFO, a device) fails at once.
//
// A file with lines that cannot be taken as written (binary data, a line without "=", a
// section header without its "]", a value before any header) is damaged: the write that
// would drop those lines first keeps the file as it was in "<file>.damaged" and says so on
// standard error; when that copy cannot be made, the write fails and the file stays.
class SettingsStore {
  public:
    using Values = std::vector<std::pair<std::string, std::string>>;

    SettingsStore(std::filesystem::path machine_file, std::filesystem::path user_file);

    // CURATRIX_SETTINGS=<file> keeps both hives in that one file; otherwise machine values
    // live in $XDG_CONFIG_DIRS/curatrix/settings.ini (first entry, default /etc/xdg) and
    // user values in $XDG_CONFIG_HOME/curatrix/settings.ini.
    static SettingsStore FromEnvironment();

    const std::filesystem::path& FileFor(Hive hive) const;

    // Whether both files can be read; a file that does not exist can (it holds nothing).
    // On failure, *failure (when given) names the file and the cause.
    [[nodiscard]] HResult CheckReadable(SettingsReadFailure* failure = nullptr) const;

    // Every value of one key, in file order, in *values (nullopt when the key does not
    // exist). A file that exists but cannot be read fails with the operating system's error
    // (HResultFromErrno) and *failure (when given) names the file and the cause.
    [[nodiscard]] HResult ReadKey(Hive hive, std::string_view key, std::optional<Values>& values,
                                  SettingsReadFailure* failure = nullptr) const;
    // One value, as ReadKey reads it: nullopt when the key or the value does not exist.
    [[nodiscard]] HResult ReadString(Hive hive, std::string_view key, std::string_view name,
                                     std::optional<std::string>& value,
                                     SettingsReadFailure* failure = nullptr) const;

    // Shorthands for settings whose absence only selects a default (a preference such as the
    // language): a file that cannot be read gives nullopt like a missing value, so whatever
    // acts on the absence of a value (a registration, a version check) uses ReadKey or
    // ReadString instead.
    [[nodiscard]] std::optional<std::string> GetString(Hive hive, std::string_view key,
                                                       std::string_view name) const;
    [[nodiscard]] std::optional<std::uint32_t> GetNumber(Hive hive, std::string_view key,
                                                         std::string_view name) const;
    [[nodiscard]] std::optional<Values> GetKey(Hive hive, std::string_view key) const;

    // Sets the values (adding the key when needed) in one atomic write. On failure,
    // *failure (when given) says why.
    [[nodiscard]] HResult SetValues(Hive hive, std::string_view key, const Values& values,
                                    SettingsWriteFailure* failure = nullptr);
    [[nodiscard]] HResult SetString(Hive hive, std::string_view key, std::string_view name,
                                    std::string_view value,
                                    SettingsWriteFailure* failure = nullptr);
    // Deletes the key and every key below it. S_FALSE when there was nothing to delete.
    [[nodiscard]] HResult DeleteKey(Hive hive, std::string_view key,
                                    SettingsWriteFailure* failure = nullptr);

  private:
    std::filesystem::path machine_file_;
    std::filesystem::path user_file_;
};

}  // namespace curatrix
