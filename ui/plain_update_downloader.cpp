/*
 * Gives each self-update download a fresh private folder in the temporary folder, then later
 * removes that file and folder again. DownloadFile makes the folder with CreatePrivateTempFolder,
 * names the file with UpdateFileNameOf and hands both to the HTTP downloader.
 * DiscardUpdateDownload undoes the result once the caller no longer needs the file.
 */
#include "ui/plain_update_downloader.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#include "platform/file_util.h"
#include "platform/known_folders.h"

namespace curatrix {

CPlainUpdateDownloader::CPlainUpdateDownloader()
    : CPlainUpdateDownloader(GetKnownFolder(KnownFolder::Temp)) {}

CPlainUpdateDownloader::CPlainUpdateDownloader(std::filesystem::path temp_folder)
    : tempFolder_(std::move(temp_folder)) {}

std::string UpdateFileNameOf(const std::string& url) {
    std::string_view path = url;
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t scheme_end = path.find("://");
    if (scheme_end != std::string_view::npos) {
        path.remove_prefix(scheme_end + 3);
        const std::size_t host_end = path.find('/');
        path = host_end == std::string_view::npos ? std::string_view() : path.substr(host_end);
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Empty, "." and ".." name no file, and a backslash or NUL byte is refused, so all of them
    // fall back to "download".
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
        return "download";
    }
    return std::string(name);
}

std::string CPlainUpdateDownloader::DownloadFile(const std::string& url) {
    const std::filesystem::path folder = CreatePrivateTempFolder(tempFolder_, kUpdateFolderPrefix);
    // An empty string is the failure result for both the folder and the download.
    if (folder.empty()) {
        return {};
    }
    const std::filesystem::path file = folder / UpdateFileNameOf(url);
    if (!http_.DownloadToFile(url, file)) {
        // A failed download takes its whole folder with it, so no partial file stays behind.
        RemoveTree(folder);
        return {};
    }
    return file.string();
}

void DiscardUpdateDownload(const std::filesystem::path& file) {
    // A file that cannot be deleted stays in the private folder (mode 0700), where nothing
    // starts it; the rmdir below then leaves the folder too.
    IgnoreResult(DeleteFileForce(file));
    const std::filesystem::path folder = file.parent_path();
    // Only a parent carrying the prefix is removed, so a file from any other folder never takes
    // its folder along.
    if (folder.filename().string().rfind(kUpdateFolderPrefix, 0) == 0) {
        ::rmdir(folder.c_str());  // only when nothing else is left in it
    }
}

}  // namespace curatrix
