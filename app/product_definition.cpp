/*
 * Reads the installed copy's XML product definition and the remote version file it points to, and
 * downloads the installer that file announces. Load parses the local file at most once
 * successfully. CheckForUpdate needs Load to succeed. It then fetches the remote file through a
 * downloader that is held in downloader_ only for that call, parses it and compares the versions.
 * DownloadUpdate goes ahead only after LoadRemote has set a non-empty install file name, since the
 * installer's address is built from what it parsed.
 */
#include "app/product_definition.h"

#include <tinyxml2.h>

#include <optional>

#include "formats/xml_element_text.h"
#include "i18n/resource_manager.h"
#include "platform/file_util.h"
#include "platform/known_folders.h"
#include "ui/plain_update_downloader.h"

namespace curatrix {

namespace {

namespace fs = std::filesystem;

void EndWithSlash(std::string& address) {
    if (!address.empty() && address.back() != '/') {
        address.push_back('/');
    }
}

// Parses the whole file; false when it cannot be read, does not parse or has no root.
bool ParseFile(const fs::path& path, tinyxml2::XMLDocument& document) {
    const std::optional<std::string> bytes = ReadFileBytes(path);
    return bytes && document.Parse(bytes->data(), bytes->size()) == tinyxml2::XML_SUCCESS &&
           document.RootElement() != nullptr;
}

// When the common-files folder is unknown, the bare relative name is returned and is resolved
// against the working directory when it is opened.
fs::path ResolveDefinitionPath(const fs::path& name) {
    if (name.is_absolute()) {
        return name;
    }
    const fs::path beside_program = GetKnownFolder(KnownFolder::Program) / name;
    if (PathExists(beside_program)) {
        return beside_program;
    }
    const fs::path common_files = GetKnownFolder(KnownFolder::CommonFiles);
    return common_files.empty() ? name : common_files / kProductUpdateFolder / name;
}

}  // namespace

// Whether to read the test product is decided once here, from the marker at the file system's
// root.
CProductDefinition::CProductDefinition(const fs::path& name)
    : testProduct_(PathExists(FileSystemRoot() / kTestProductMarker)),
      filePath_(ResolveDefinitionPath(name)) {}

bool CProductDefinition::LoadLocal(const fs::path& path) {
    tinyxml2::XMLDocument document;
    if (!ParseFile(path, document)) {
        return false;
    }
    const tinyxml2::XMLElement* product = document.RootElement()->FirstChildElement("Product");
    if (product == nullptr) {
        return false;
    }
    currentVersion_.SetText(AttributeOf(*product, "CurrentVersion"));
    remoteVersionFile_ = AttributeOf(*product, "RemoteVersionFile");
    remoteVersionFileUrl_ = AttributeOf(*product, "RemoteVersionFileURL");
    EndWithSlash(remoteVersionFileUrl_);
    // Only the exact text "true" disables updates.
    noUpdates_ = AttributeOf(*product, "NoUpdates") == "true";
    // An unparseable CurrentVersion also fails here, because text() is empty for invalid versions;
    // for example, "9.2" leaves two parts empty. The fields read above stay overwritten even
    // though loaded_ remains false.
    if (currentVersion_.text().empty() || remoteVersionFileUrl_.empty() ||
        remoteVersionFile_.empty()) {
        return false;
    }
    loaded_ = true;
    return true;
}

bool CProductDefinition::LoadRemote(const fs::path& path) {
    tinyxml2::XMLDocument document;
    if (!ParseFile(path, document)) {
        return false;
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    // A test computer whose remote file has no TestProduct element falls back to the ordinary
    // Product.
    const tinyxml2::XMLElement* product =
        root->FirstChildElement(testProduct_ ? "TestProduct" : "Product");
    if (product == nullptr) {
        product = root->FirstChildElement("Product");
    }
    if (product == nullptr) {
        return false;
    }
    updateVersion_.SetText(AttributeOf(*product, "UpdateVersion"));
    updateInstallFile_ = AttributeOf(*product, "UpdateInstallFile");
    updateInstallSize_ = AttributeOf(*product, "UpdateInstallSize");
    updateWebPage_ = AttributeOf(*product, "UpdateWebPage");
    updateInstallSha256_ = AttributeOf(*product, "UpdateInstallSHA256");
    updateInstallUrl_ = AttributeOf(*product, "UpdateInstallURL");
    // Without an address of its own, the installer lies beside the remote version file.
    if (updateInstallUrl_.empty()) {
        updateInstallUrl_ = remoteVersionFileUrl_;
    }
    EndWithSlash(updateInstallUrl_);
    // Set even when every attribute was missing, so a true result says only that the file parsed.
    remoteLoaded_ = true;
    return true;
}

std::string CProductDefinition::FetchRemote() {
    if (downloader_ == nullptr) {
        return {};
    }
    return downloader_->DownloadFile(RemoteVersionFileAddress());
}

// Once a load has succeeded, the file is never read again, even if it changes.
bool CProductDefinition::Load() {
    return loaded_ || LoadLocal(filePath_);
}

CProductVersion CProductDefinition::GetCurrentVersion() {
    return Load() ? currentVersion_ : CProductVersion("0.0.0.0");
}

bool CProductDefinition::CheckForUpdate(IPrompter& prompter, IUpdateDownloader& downloader) {
    if (!Load()) {
        prompter.ShowMessage(GetString(kProductDefinitionProblem) + "\n" + filePath_.string(),
                             PromptIcon::Exclamation);
        return false;
    }
    if (noUpdates_) {
        return false;
    }
    // The pointer is cleared straight after the fetch, so it never outlives this call's
    // downloader.
    downloader_ = &downloader;
    const std::string remote_file = FetchRemote();
    downloader_ = nullptr;
    if (remote_file.empty()) {
        return false;
    }
    const bool read = LoadRemote(remote_file);
    // The fetched file is discarded whether or not it parsed.
    DiscardUpdateDownload(remote_file);
    return read && currentVersion_.IsLess(updateVersion_);
}

bool CProductDefinition::DownloadUpdate(IUpdateDownloader& downloader) {
    if (updateInstallFile_.empty()) {
        return false;  // the address would name the folder, not an installer
    }
    downloader_ = &downloader;
    const std::string path = downloader_->DownloadFile(UpdateInstallAddress());
    downloader_ = nullptr;
    if (path.empty()) {
        return false;
    }
    // On failure the earlier path and flag are left as they were.
    downloadedFile_ = path;
    downloaded_ = true;
    return true;
}

}  // namespace curatrix
