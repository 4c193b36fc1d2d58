#pragma once

#include <filesystem>
#include <string>

#include "app/product_version.h"
#include "ui/prompter.h"
#include "ui/update_downloader.h"

namespace curatrix {

// The product definition file of every installed copy, and where it lives in the
// common-files folder.
inline constexpr const char* kProductDefinitionName = "Curatrix.xml";
inline constexpr const char* kProductUpdateFolder = "Orvan Technologies Inc/Orvan Product Update";
// A file of this name at the root of the file system makes the program read the test
// product of remote version files.
inline constexpr const char* kTestProductMarker = "testmark.dat";

inline constexpr const char* kProductDefinitionProblem =
    "Could not update Curatrix. There is a problem with the product definition file.";

// The installed copy's product definition: its version and where a newer version is
// announced, and, once fetched, what the remote version file announces.
//
// The local file: <any root><Product CurrentVersion= RemoteVersionFile=
// RemoteVersionFileURL= NoUpdates=/></any root>. The remote version file: <any root> with a
// "Product" (or, on a test computer, "TestProduct") element carrying UpdateVersion,
// UpdateInstallFile, UpdateInstallURL, UpdateInstallSize, UpdateWebPage and, optionally,
// UpdateInstallSHA256 (the installer's digest, 64 hexadecimal digits). Without
// UpdateInstallURL the installer is looked for beside the remote version file.
class CProductDefinition {
  public:
    // A relative name is looked for in the program's folder, then in the product-update
    // folder of the common-files folder; an absolute one is used as it is.
    explicit CProductDefinition(const std::filesystem::path& name);
    virtual ~CProductDefinition() = default;
    CProductDefinition(const CProductDefinition&) = delete;
    CProductDefinition& operator=(const CProductDefinition&) = delete;

    [[nodiscard]] virtual bool LoadLocal(const std::filesystem::path& path);
    [[nodiscard]] virtual bool LoadRemote(const std::filesystem::path& path);
    virtual std::filesystem::path GetFilePath() const { return filePath_; }
    // Downloads the remote version file through the downloader; its local path, or empty.
    [[nodiscard]] virtual std::string FetchRemote();

    // Reads the local file once; a failed read is tried again on the next call.
    [[nodiscard]] bool Load();
    // The installed version; "0.0.0.0" when the local file cannot be read.
    CProductVersion GetCurrentVersion();

    // Comparisons of the installed copy (this) with another copy (the CD's).
    [[nodiscard]] bool IsEqualTo(CProductDefinition& other) {
        return GetCurrentVersion().IsEqual(other.GetCurrentVersion());
    }
    [[nodiscard]] bool IsLowerThan(CProductDefinition& other) {
        return GetCurrentVersion().IsLess(other.GetCurrentVersion());
    }
    [[nodiscard]] bool IsHigherThan(CProductDefinition& other) {
        return GetCurrentVersion().IsGreater(other.GetCurrentVersion());
    }
    [[nodiscard]] bool DiffersFrom(CProductDefinition& other) { return !IsEqualTo(other); }

    // Reads the local file and the remote version file (fetched through the downloader);
    // true when the remote file announces a higher version. A local file that cannot be
    // read is reported through the prompter; the rest fails silently.
    [[nodiscard]] bool CheckForUpdate(IPrompter& prompter, IUpdateDownloader& downloader);
    // Downloads the announced installer through the downloader; true with its local path
    // in GetDownloadedFile().
    [[nodiscard]] bool DownloadUpdate(IUpdateDownloader& downloader);
    const std::string& GetDownloadedFile() const { return downloadedFile_; }
    [[nodiscard]] bool downloaded() const { return downloaded_; }

    // The addresses the two downloads use.
    std::string RemoteVersionFileAddress() const {
        return remoteVersionFileUrl_ + remoteVersionFile_;
    }
    std::string UpdateInstallAddress() const { return updateInstallUrl_ + updateInstallFile_; }

    [[nodiscard]] bool loaded() const { return loaded_; }
    [[nodiscard]] bool remoteLoaded() const { return remoteLoaded_; }
    [[nodiscard]] bool noUpdates() const { return noUpdates_; }
    [[nodiscard]] bool testProduct() const { return testProduct_; }
    const CProductVersion& currentVersion() const { return currentVersion_; }
    const CProductVersion& updateVersion() const { return updateVersion_; }
    const std::string& remoteVersionFileUrl() const { return remoteVersionFileUrl_; }
    const std::string& remoteVersionFile() const { return remoteVersionFile_; }
    const std::string& updateInstallFile() const { return updateInstallFile_; }
    const std::string& updateInstallUrl() const { return updateInstallUrl_; }
    const std::string& updateInstallSize() const { return updateInstallSize_; }
    const std::string& updateWebPage() const { return updateWebPage_; }
    const std::string& updateInstallSha256() const { return updateInstallSha256_; }

  protected:
    IUpdateDownloader* downloader_ = nullptr;

  private:
    bool loaded_ = false;
    bool remoteLoaded_ = false;
    CProductVersion currentVersion_;
    std::string remoteVersionFileUrl_;
    std::string remoteVersionFile_;
    bool noUpdates_ = false;
    CProductVersion updateVersion_;
    std::string updateInstallFile_;
    std::string updateInstallUrl_;
    std::string updateInstallSize_;
    std::string updateWebPage_;
    std::string updateInstallSha256_;
    std::string downloadedFile_;
    bool downloaded_ = false;
    bool testProduct_ = false;
    std::filesystem::path filePath_;
};

}  // namespace curatrix
