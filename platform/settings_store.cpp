#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/file_util.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace fs = std::filesystem;

namespace {

struct Section {
    std::string name;
    SettingsStore::Values values;
};

std::string SectionName(Hive hive, std::string_view key) {
    return std::string(hive == Hive::LocalMachine ? "HKEY_LM\\" : "HKEY_CU\\") + std::string(key);
}

// Far beyond any real settings file; a larger one is not read (a device such as /dev/zero
// would otherwise be read without end).
constexpr std::size_t kMaxSettingsFileBytes = std::size_t{4} << 20;

// The first line of a file that Parse could not take as written: its number and what is
// wrong with it. Such a line is dropped when the file is next written.
struct Damage {
    std::size_t line = 0;  // 0: none
    const char* what = "";
};

// Control characters other than a tab do not belong in a text file: binary data.
bool HoldsControlCharacters(std::string_view line) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

// What is wrong with a line that is neither blank, a comment nor a section header; null
// for a good "name=value" line.
const char* WhatIsDamaged(std::string_view line, std::string_view trimmed, bool in_section) {
    if (HoldsControlCharacters(line)) {
        return "it holds binary data";
    }
    if (trimmed.front() == '[') {
        return "a section header without its closing \"]\"";
    }
    if (line.find('=') == std::string_view::npos) {
        return "a line without \"=\"";
    }
    if (!in_section) {
        return "a value before any section header";
    }
    return nullptr;
}

std::vector<Section> Parse(std::string_view text, Damage* damage = nullptr) {
    std::vector<Section> sections;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string_view trimmed = TrimWhitespace(line);
        if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
            continue;
        }
        if (trimmed.front() == '[' && trimmed.back() == ']' && !HoldsControlCharacters(line)) {
            sections.push_back({std::string(trimmed.substr(1, trimmed.size() - 2)), {}});
            continue;
        }
        if (const char* what = WhatIsDamaged(line, trimmed, !sections.empty())) {
            if (damage != nullptr && damage->line == 0) {
                *damage = {number, what};
            }
            continue;
        }
        const auto equals = line.find('=');
        sections.back().values.emplace_back(std::string(TrimWhitespace(line.substr(0, equals))),
                                            std::string(line.substr(equals + 1)));
    }
    return sections;
}

// Reads the whole settings file. Only a regular file is read (a link to one is followed, as
// an administrator may set one up), and only up to kMaxSettingsFileBytes: a FIFO would block
// the program and a device could be read without end. The open does not wait for a FIFO's
// writer. On failure, the error number and, where no error number says it, `reason`.
int ReadSettingsFile(const fs::path& file, std::string& text, std::string& reason) {
    text.clear();
    reason.clear();
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        return errno != 0 ? errno : EIO;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return errno != 0 ? errno : EIO;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "it is not a regular file";
        return EINVAL;
    }
    // Read until the end, but never beyond the limit: a file that grows meanwhile is caught.
    if (static_cast<std::uint64_t>(info.st_size) <= kMaxSettingsFileBytes) {
        text.reserve(static_cast<std::size_t>(info.st_size));
        char chunk[16384];
        for (;;) {
            const ssize_t got = ReadUpTo(fd.get(), chunk, sizeof chunk);
            if (got < 0) {
                text.clear();
                return errno != 0 ? errno : EIO;
            }
            text.append(chunk, static_cast<std::size_t>(got));
            if (static_cast<std::size_t>(got) < sizeof chunk ||
                text.size() > kMaxSettingsFileBytes) {
                break;
            }
        }
    }
    if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsFileBytes ||
        text.size() > kMaxSettingsFileBytes) {
        text.clear();
        reason = "it is larger than 4 MiB";
        return EFBIG;
    }
    return 0;
}

// Reads the sections of the file; a file that does not exist has none. Any other failure
// to read gives its error number (and `reason`, see ReadSettingsFile): a write must not
// replace a file it could not read. `text` receives the file's bytes (empty when there is no
// file); `damage`, when given, the first line that could not be taken as written.
int ReadSections(const fs::path& file, std::vector<Section>& sections, std::string& text,
                 std::string& reason, Damage* damage = nullptr) {
    sections.clear();
    if (const int error = ReadSettingsFile(file, text, reason); error != 0) {
        return error == ENOENT ? 0 : error;
    }
    sections = Parse(text, damage);
    return 0;
}

// Whether the file is already what WriteFileAtomic would leave there with these bytes: a
// regular file of ours (not a link) readable by everyone (0644) that holds them.
bool AlreadyHolds(const fs::path& file, const std::string& held, const std::string& bytes) {
    struct stat info {};
    return held == bytes && ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & 07777) == 0644 && info.st_uid == ::geteuid();
}

std::string Serialise(const std::vector<Section>& sections) {
    std::ostringstream out;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i != 0) {
            out << '\n';
        }
        out << '[' << sections[i].name << "]\n";
        for (const auto& [name, value] : sections[i].values) {
            out << name << '=' << value << '\n';
        }
    }
    return out.str();
}

Section* FindSection(std::vector<Section>& sections, std::string_view name) {
    for (auto& section : sections) {
        if (EqualsIgnoreCaseAscii(section.name, name)) {
            return &section;
        }
    }
    return nullptr;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// What Parse would not give back as written. A key is a section name: "]" would end it
// early and "[" makes it look like a second header. A value name is trimmed, ends at the
// first "=", and its line must not read as a comment or a section header. A value ends at
// its line break; everything else in it, leading spaces included, reads back unchanged.
bool IsStorableKey(std::string_view key) {
    return !key.empty() && !HasLineBreak(key) && key.find_first_of("[]") == std::string_view::npos;
}

bool IsStorableName(std::string_view name) {
    return !name.empty() && !HasLineBreak(name) && name.find('=') == std::string_view::npos &&
           TrimWhitespace(name).size() == name.size() && name.front() != ';' &&
           name.front() != '#' && name.front() != '[';
}

HResult Refuse(SettingsWriteFailure* failure, SettingsWriteFailure::Cause cause,
               std::string_view text, bool line_break) {
    if (failure != nullptr) {
        *failure = {cause, std::string(text), line_break, 0, {}, {}};
    }
    return E_INVALIDARG;
}

HResult CheckKey(std::string_view key, SettingsWriteFailure* failure) {
    return IsStorableKey(key) ? S_OK
                              : Refuse(failure, SettingsWriteFailure::Cause::UnstorableKey, key,
                                       HasLineBreak(key));
}

HResult FileNotWritten(SettingsWriteFailure* failure, const fs::path& file, int error,
                       std::string reason = {}) {
    if (failure != nullptr) {
        *failure = {
            SettingsWriteFailure::Cause::FileNotWritten, {}, false, error, file, std::move(reason)};
    }
    return HResultFromErrno(error);
}

// Keeps the bytes of a damaged settings file in "<file>.damaged" (replacing an older copy)
// and says so on standard error, before the write that drops its damaged lines. 0, or the
// error number of the copy that could not be made.
int KeepDamagedCopy(const fs::path& file, const std::string& held, const Damage& damage) {
    const fs::path copy = file.string() + ".damaged";
    if (const HResult written = WriteFileAtomic(copy, held); Failed(written)) {
        const int error = ErrnoFromHResult(written);
        std::fprintf(stderr,
                     "The settings file %s is damaged (line %zu: %s) and no copy of it can be "
                     "kept in %s: %s; it is left as it is.\n",
                     file.c_str(), damage.line, damage.what, copy.c_str(),
                     std::strerror(error != 0 ? error : EIO));
        return error != 0 ? error : EIO;
    }
    std::fprintf(stderr,
                 "The settings file %s is damaged (line %zu: %s); it is kept as %s and "
                 "written again without the lines that cannot be read.\n",
                 file.c_str(), damage.line, damage.what, copy.c_str());
    return 0;
}

// Holds an advisory lock on "<file>.lock" so that concurrent writers do not lose each
// other's sections between read and rename.
class FileLock {
  public:
    explicit FileLock(const fs::path& file) {
        const fs::path lock = file.string() + ".lock";
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            // In a folder where no lock file may be made, no settings file can be replaced
            // either: there is no other writer to keep apart, and the write says why it
            // cannot happen. Any other failure leaves the file unguarded.
            if (errno != EACCES && errno != EPERM && errno != EROFS) {
                error_ = errno;
            }
            return;
        }
        int locked = ::flock(fd_, LOCK_EX);
        while (locked != 0 && errno == EINTR) {
            locked = ::flock(fd_, LOCK_EX);
        }
        if (locked != 0) {
            error_ = errno;
        }
    }
    // 0, or why the lock could not be taken.
    int error() const { return error_; }
    ~FileLock() {
        if (fd_ >= 0) {
            // Results unused: closing the descriptor lets the lock go whatever these report.
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
    int error_ = 0;
};

// Reads the file, lets `edit` change its sections and, when it did (S_OK), writes it back
// in one atomic replacement. A file that is there but may not be written (read-only,
// immutable, on a read-only mount) is refused: the rename that replaces it would
// otherwise go through in a writable folder.
template <typename Edit>
HResult Modify(const fs::path& file, SettingsWriteFailure* failure, Edit edit) {
    if (const fs::path folder = file.parent_path(); !folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            return FileNotWritten(failure, file, ec.value());
        }
    }
    FileLock lock(file);
    if (lock.error() != 0) {
        return FileNotWritten(failure, file, lock.error());
    }
    std::vector<Section> sections;
    std::string held;
    std::string reason;
    Damage damage;
    if (const int error = ReadSections(file, sections, held, reason, &damage); error != 0) {
        return FileNotWritten(failure, file, error, std::move(reason));
    }
    const HResult edited = edit(sections);
    if (edited != S_OK) {
        return edited;
    }
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        return FileNotWritten(failure, file, errno);
    }
    const std::string bytes = Serialise(sections);
    // Every run registers its gallery again, mostly with the values already there: a file
    // that would come out the same is not written (nor flushed) again.
    if (AlreadyHolds(file, held, bytes)) {
        return S_OK;
    }
    if (damage.line != 0) {
        if (const int error = KeepDamagedCopy(file, held, damage); error != 0) {
            return FileNotWritten(failure, file, error);
        }
    }
    const HResult written = WriteFileAtomic(file, bytes);
    if (Failed(written)) {
        const int error = ErrnoFromHResult(written);
        return FileNotWritten(failure, file, error != 0 ? error : EIO);
    }
    return written;
}

}  // namespace

SettingsStore::SettingsStore(fs::path machine_file, fs::path user_file)
    : machine_file_(std::move(machine_file)), user_file_(std::move(user_file)) {}

SettingsStore SettingsStore::FromEnvironment() {
    if (const char* single = std::getenv("CURATRIX_SETTINGS"); single != nullptr && *single) {
        return SettingsStore(single, single);
    }
    std::string config_dirs;
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs != nullptr && *dirs == '/') {
        config_dirs = dirs;
    }
    const std::string machine_base = config_dirs.empty()
                                         ? std::string("/etc/xdg")
                                         : config_dirs.substr(0, config_dirs.find(':'));
    fs::path user_base;
    if (const char* home_config = std::getenv("XDG_CONFIG_HOME");
        home_config != nullptr && *home_config == '/') {
        user_base = home_config;
    } else {
        const char* home = std::getenv("HOME");
        user_base = fs::path(home != nullptr && *home ? home : "/tmp") / ".config";
    }
    return SettingsStore(fs::path(machine_base) / "curatrix" / "settings.ini",
                         user_base / "curatrix" / "settings.ini");
}

const fs::path& SettingsStore::FileFor(Hive hive) const {
    return hive == Hive::LocalMachine ? machine_file_ : user_file_;
}

HResult SettingsStore::CheckReadable(SettingsReadFailure* failure) const {
    for (const fs::path* file : {&machine_file_, &user_file_}) {
        std::vector<Section> sections;
        std::string text;
        std::string reason;
        if (const int error = ReadSections(*file, sections, text, reason); error != 0) {
            if (failure != nullptr) {
                *failure = {*file, error, std::move(reason)};
            }
            return HResultFromErrno(error);
        }
    }
    return S_OK;
}

HResult SettingsStore::ReadKey(Hive hive, std::string_view key, std::optional<Values>& values,
                               SettingsReadFailure* failure) const {
    values.reset();
    std::vector<Section> sections;
    std::string text;
    std::string reason;
    if (const int error = ReadSections(FileFor(hive), sections, text, reason); error != 0) {
        if (failure != nullptr) {
            *failure = {FileFor(hive), error, std::move(reason)};
        }
        return HResultFromErrno(error);
    }
    if (Section* section = FindSection(sections, SectionName(hive, key))) {
        values = std::move(section->values);
    }
    return S_OK;
}

HResult SettingsStore::ReadString(Hive hive, std::string_view key, std::string_view name,
                                  std::optional<std::string>& value,
                                  SettingsReadFailure* failure) const {
    value.reset();
    std::optional<Values> values;
    if (const HResult read = ReadKey(hive, key, values, failure); Failed(read)) {
        return read;
    }
    for (const auto& [value_name, text] : values.value_or(Values{})) {
        if (EqualsIgnoreCaseAscii(value_name, name)) {
            value = text;
            break;
        }
    }
    return S_OK;
}

std::optional<SettingsStore::Values> SettingsStore::GetKey(Hive hive, std::string_view key) const {
    std::optional<Values> values;
    // A file that cannot be read leaves the value absent, as documented.
    IgnoreResult(ReadKey(hive, key, values));
    return values;
}

std::optional<std::string> SettingsStore::GetString(Hive hive, std::string_view key,
                                                    std::string_view name) const {
    std::optional<std::string> value;
    // A file that cannot be read leaves the value absent, as documented.
    IgnoreResult(ReadString(hive, key, name, value));
    return value;
}

std::optional<std::uint32_t> SettingsStore::GetNumber(Hive hive, std::string_view key,
                                                      std::string_view name) const {
    const auto text = GetString(hive, key, name);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text->c_str(), &end, 0);
    if (end == text->c_str() || *end != '\0') {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

HResult SettingsStore::SetValues(Hive hive, std::string_view key, const Values& values,
                                 SettingsWriteFailure* failure) {
    if (const HResult checked = CheckKey(key, failure); Failed(checked)) {
        return checked;
    }
    for (const auto& [name, value] : values) {
        if (!IsStorableName(name)) {
            return Refuse(failure, SettingsWriteFailure::Cause::UnstorableName, name,
                          HasLineBreak(name));
        }
        if (HasLineBreak(value)) {
            return Refuse(failure, SettingsWriteFailure::Cause::UnstorableValue, name, true);
        }
    }
    const std::string section_name = SectionName(hive, key);
    return Modify(FileFor(hive), failure, [&](std::vector<Section>& sections) {
        Section* section = FindSection(sections, section_name);
        if (section == nullptr) {
            sections.push_back({section_name, {}});
            section = &sections.back();
        }
        for (const auto& [name, value] : values) {
            bool replaced = false;
            for (auto& existing : section->values) {
                if (EqualsIgnoreCaseAscii(existing.first, name)) {
                    existing.second = value;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) {
                section->values.emplace_back(name, value);
            }
        }
        return S_OK;
    });
}

HResult SettingsStore::SetString(Hive hive, std::string_view key, std::string_view name,
                                 std::string_view value, SettingsWriteFailure* failure) {
    return SetValues(hive, key, {{std::string(name), std::string(value)}}, failure);
}

HResult SettingsStore::DeleteKey(Hive hive, std::string_view key, SettingsWriteFailure* failure) {
    if (const HResult checked = CheckKey(key, failure); Failed(checked)) {
        return checked;
    }
    const std::string section_name = SectionName(hive, key);
    const std::string child_prefix = ToLowerAscii(section_name + "\\");
    return Modify(FileFor(hive), failure, [&](std::vector<Section>& sections) {
        const auto before = sections.size();
        std::erase_if(sections, [&](const Section& section) {
            return EqualsIgnoreCaseAscii(section.name, section_name) ||
                   ToLowerAscii(section.name).rfind(child_prefix, 0) == 0;
        });
        return sections.size() == before ? S_FALSE : S_OK;
    });
}

}  // namespace curatrix
