#include "formats/manifest_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "formats/gallery_paths.h"
#include "formats/zip_archive.h"
#include "platform/file_util.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace curatrix {

namespace {

// Whether the manifest may be changed in place. Besides what the kernel allows, a file
// without any write permission bit counts as read-only: that is the owner's way of
// protecting it, and an administrator running this program must honour it too.
// The errors of access(W_OK) that say the file may not be written (rather than that its
// state cannot be read).
bool IsNoWritePermission(int error) {
    return error == EACCES || error == EROFS || error == EPERM || error == ETXTBSY;
}

// A file whose state cannot be read is an error, not a read-only file: the document would
// be written back (a record, after a string pack) with its organizations marked read-only.
HResult TellWritable(const fs::path& file, bool& writable) {
    writable = false;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return HResultFromLastError();
    }
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return S_OK;
    }
    if (::access(file.c_str(), W_OK) == 0) {
        writable = true;
        return S_OK;
    }
    const int error = errno;
    return IsNoWritePermission(error) ? S_OK : HResultFromErrno(error);
}

// There is no compact cache of the model in this program: the XML is always parsed.
void MarkReadOnly(ManifestDocument& document) {
    for (ManifestOrganization* organization : document.organizations) {
        organization->readOnly = true;
    }
}

HResult ReadManifestFile(const fs::path& file, ManifestDocument& document,
                         IGalleryManifestOpenObserver* observer) {
    document.path = file;
    ORVANSaxOpenXmlHandler handler(document, observer);
    const HResult hr = SaxParseFile(file, handler);
    if (Failed(hr)) {
        return hr;
    }
    std::error_code ec;
    document.lastWriteTime = fs::last_write_time(file, ec);
    bool writable = false;
    if (const HResult told = TellWritable(file, writable); Failed(told)) {
        return told;
    }
    if (!writable) {
        MarkReadOnly(document);
    }
    return S_OK;
}

HResult ReadArchivePackage(const fs::path& archive, ManifestDocument& document,
                           IGalleryManifestOpenObserver* observer) {
    const fs::path folder =
        CreatePrivateTempFolder(GetKnownFolder(KnownFolder::Temp), kDefaultTempPrefix);
    if (folder.empty()) {
        return E_FAIL;
    }
    // Owned by the document from here on, so that it goes away with it whatever happens.
    document.unpackedFolder = folder;
    if (!ExtractArchive(archive, folder)) {
        return E_FAIL;
    }
    return ReadManifestFile(folder / kGalleryManifestName, document, observer);
}

HResult ReadConvertedPackage(const fs::path& file, ManifestDocument& document,
                             IGalleryManifestOpenObserver* observer) {
    const fs::path folder = CreateTemporaryFolder(kDefaultTempPrefix);
    if (folder.empty()) {
        return E_FAIL;
    }
    const fs::path package = folder / (file.stem().string() + ".gallery");
    HResult hr = ConvertWithConverter(file, package);
    if (Succeeded(hr)) {
        hr = ReadArchivePackage(package, document, observer);
    }
    RemoveTree(folder);
    return hr;
}

}  // namespace

HResult OpenManifestAt(int folder_fd, const fs::path& folder, const std::string& name,
                       ManifestDocument& document, IGalleryManifestOpenObserver* observer) {
    document.path = folder / name;
    ORVANSaxOpenXmlHandler handler(document, observer);
    const HResult hr = SaxParseFileAt(folder_fd, name.c_str(), handler);
    if (Failed(hr)) {
        return hr;
    }
    // The time and the writability ReadManifestFile asks for by path.
    // As there, a state that cannot be read is an error, not a read-only file.
    struct stat info {};
    if (::fstatat(folder_fd, name.c_str(), &info, 0) != 0) {
        return HResultFromLastError();
    }
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    document.lastWriteTime = fs::file_time_type::clock::from_sys(std::chrono::sys_time<nanoseconds>(
        seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec)));
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        MarkReadOnly(document);
    } else if (::faccessat(folder_fd, name.c_str(), W_OK, 0) != 0) {
        if (!IsNoWritePermission(errno)) {
            return HResultFromLastError();
        }
        MarkReadOnly(document);
    }
    return S_OK;
}

HResult OpenManifest(const fs::path& path, ManifestDocument& document,
                     IGalleryManifestOpenObserver* observer) {
    if (path.empty()) {
        return E_INVALIDARG;
    }
    if (IsFolder(path) || (!PathExists(path) && !path.has_extension())) {
        return ReadManifestFile(path / kGalleryManifestName, document, observer);
    }
    const std::string name = path.filename().string();
    if (EndsWithIgnoreCaseAscii(name, ".xml")) {
        return ReadManifestFile(path, document, observer);
    }
    if (EndsWithIgnoreCaseAscii(name, ".zip") || EndsWithIgnoreCaseAscii(name, ".gallery")) {
        return ReadArchivePackage(path, document, observer);
    }
    if (EndsWithIgnoreCaseAscii(name, ".xbc")) {
        return ReadConvertedPackage(path, document, observer);
    }
    return E_NOTIMPL;
}

}  // namespace curatrix
