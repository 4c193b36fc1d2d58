/*
 * Resolves named folders for the program. Each folder first takes its own environment variable,
 * then a child of CURATRIX_FOLDERS_ROOT where one is named, then an XDG variable or a fixed
 * default. Documents is looked up in user-dirs.dirs under the configuration folder. ExecutablePath
 * reads /proc/self/exe, and MountRootOf climbs a path with stat until the device number changes.
 */
#include "platform/known_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace curatrix {

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

fs::path Home() {
    std::string home = Env("HOME");
    // An unset or empty HOME gives /tmp rather than an empty path.
    return home.empty() ? fs::path("/tmp") : fs::path(home);
}

fs::path XdgOr(const char* variable, const fs::path& fallback) {
    const std::string value = Env(variable);
    // The XDG conventions ignore relative paths.
    if (!value.empty() && value.front() == '/') {
        return fs::path(value);
    }
    return fallback;
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs, with $HOME expanded.
fs::path DocumentsFromUserDirs() {
    std::ifstream in(XdgOr("XDG_CONFIG_HOME", Home() / ".config") / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        // rfind at position 0 matches only a line that starts with the key, so every other line is
        // skipped.
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            // A value quoted at both ends loses its quotes, so a quoted $HOME/Docs becomes
            // $HOME/Docs.
            value = value.substr(1, value.size() - 2);
        }
        if (value.rfind("$HOME", 0) == 0) {
            // The five characters of "$HOME" are replaced by the home folder: with HOME=/home/a,
            // $HOME/Docs gives /home/a/Docs.
            return fs::path(Home().string() + value.substr(5));
        }
        if (!value.empty() && value.front() == '/') {
            return fs::path(value);
        }
    }
    // Reached when the file is missing or no matching line gives a value that starts with $HOME or
    // "/".
    return Home() / "Documents";
}

fs::path Overridable(const char* variable, const char* root_child, const fs::path& fallback) {
    const std::string value = Env(variable);
    // An explicit variable is taken as it stands, relative or not, unlike the XDG values.
    if (!value.empty()) {
        return fs::path(value);
    }
    const std::string root = Env("CURATRIX_FOLDERS_ROOT");
    // root_child is null for Program and Temp, so those two never move below the root.
    if (!root.empty() && root_child != nullptr) {
        return fs::path(root) / root_child;
    }
    return fallback;
}

}  // namespace

fs::path CommonFilesForProgramFolder(const fs::path& program_folder) {
    const fs::path lib = program_folder.parent_path();
    // For /usr/lib/curatrix the parent /usr/lib is returned. A relative folder or any other layout
    // gets the fixed default.
    if (program_folder.is_absolute() && program_folder.filename() == "curatrix" &&
        lib.filename() == "lib") {
        return lib;
    }
    return "/usr/local/lib";
}

fs::path ExecutablePath() {
    // One readlink: the link is always there, and a look at it first would only be one more
    // call that can fail.
    std::string path(PATH_MAX, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) {
            return {};  // no proc file system: callers fall back on the program's name
        }
        // A length equal to the buffer may be a cut-off path, since readlink does not report
        // truncation, so the buffer doubles and the call runs again.
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

fs::path FileSystemRoot() {
    const std::string root = Env("CURATRIX_FOLDERS_ROOT");
    return root.empty() ? fs::path("/") : fs::path(root);
}

fs::path GetKnownFolder(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::Program:
            return Overridable("CURATRIX_PROGRAM_DIR", nullptr, ExecutablePath().parent_path());
        case KnownFolder::CommonFiles:
            return Overridable("CURATRIX_COMMON_FILES_DIR", "common-files",
                               CommonFilesForProgramFolder(ExecutablePath().parent_path()));
        case KnownFolder::CommonAppData:
            return Overridable("CURATRIX_COMMON_APPDATA_DIR", "common-appdata",
                               "/var/lib/curatrix");
        case KnownFolder::RoamingAppData:
            return Overridable("CURATRIX_APPDATA_DIR", "appdata",
                               XdgOr("XDG_CONFIG_HOME", Home() / ".config"));
        case KnownFolder::LocalAppData:
            return Overridable("CURATRIX_LOCAL_APPDATA_DIR", "local-appdata",
                               XdgOr("XDG_DATA_HOME", Home() / ".local" / "share"));
        case KnownFolder::Documents:
            return Overridable("CURATRIX_DOCUMENTS_DIR", "documents", DocumentsFromUserDirs());
        case KnownFolder::Temp:
            return Overridable("CURATRIX_TEMP_DIR", nullptr, XdgOr("TMPDIR", "/tmp"));
    }
    return {};
}

fs::path MountRootOf(const fs::path& path, int max_steps) {
    std::error_code ec;
    fs::path current = fs::absolute(path, ec);
    if (ec) {
        return {};
    }
    // A path that does not exist yet (a medium not inserted, a folder still to be made)
    // belongs to the mount point of its nearest existing ancestor; the steps up to that
    // ancestor count like any other.
    int step = 0;
    struct stat info {};
    // ENOENT and ENOTDIR mean a missing piece, so the walk climbs. Any other error, reaching the
    // root, or too many steps gives an empty path.
    while (::stat(current.c_str(), &info) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || current == current.parent_path() ||
            ++step > max_steps) {
            return {};
        }
        current = current.parent_path();
    }
    for (; step <= max_steps; ++step) {
        const fs::path parent = current.parent_path();
        if (parent == current) {
            return current;  // the file-system root
        }
        struct stat parent_info {};
        // info keeps the device of the first existing path. A parent on another device, or one
        // that cannot be examined, makes current the mount point: for example, /media/usb for
        // /media/usb/photos.
        if (::stat(parent.c_str(), &parent_info) != 0 || parent_info.st_dev != info.st_dev) {
            return current;
        }
        current = parent;
    }
    // Reached after more than max_steps steps in all, counting those spent on missing parts.
    return {};
}

}  // namespace curatrix
