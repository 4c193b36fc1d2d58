#pragma once

#include <filesystem>
#include <string>

#include "engine/http_downloader.h"
#include "ui/update_downloader.h"

namespace curatrix {

// Folders of the self-update's downloads in the temporary folder begin with this.
inline constexpr const char* kUpdateFolderPrefix = "IKFUpdate";

// The self-update's downloader when there is no status window: each file goes into a new
// private folder (0700) of the temporary folder under the last name of its address, so
// that nobody else can read or swap it before it is used.
class CPlainUpdateDownloader : public IUpdateDownloader {
  public:
    CPlainUpdateDownloader();
    // Downloads into folders made in `temp_folder`.
    explicit CPlainUpdateDownloader(std::filesystem::path temp_folder);

    [[nodiscard]] std::string DownloadFile(const std::string& url) override;

    // Why the last download failed; empty when no text applies.
    const std::string& message() const { return http_.message(); }

  private:
    std::filesystem::path tempFolder_;
    CHttpDownloader http_;
};

// The file name a download of the address is stored under: the last part of its path,
// or "download" when that is no usable name.
std::string UpdateFileNameOf(const std::string& url);

// Removes a downloaded file and, when it lies in a folder of this downloader, that folder.
void DiscardUpdateDownload(const std::filesystem::path& file);

}  // namespace curatrix
