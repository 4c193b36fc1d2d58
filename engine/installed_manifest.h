#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/failure_detail.h"
#include "formats/sax_reader.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace fs = std::filesystem;

// The folder of a gallery that holds one record per installed package ("Uninstall").
fs::path RecordFolder(const fs::path& gallery_location);

// The record file name of a package: "imsmanifest" + hash(identifier) + hash(reversed
// identifier) in lower-case hex without leading zeros + ".xml". Both hashes run over UTF-16
// code units, so two identifiers share a name only when both hashes collide.
// The identifier "abc" gives "imsmanifestb885c8bb88650b.xml".
std::string RecordFileName(std::string_view package_identifier);

// The full record path of a package in the record folder, which is created when missing
// (a failure to create it shows later, when the record is written).
fs::path RecordPath(std::string_view package_identifier, const fs::path& gallery_location);

// Reads only what the catalogue needs from a record (a copy of a package manifest): the
// package identifier, its version and its string versions. Reading stops as soon as both
// the identifier and the version are known, or when the first LOM record ends.
class CGalleryInstalledManifest : public ORVANSaxContentHandler {
  public:
    CGalleryInstalledManifest() = default;
    // Copies path, identifier, version, state, result, read failure and string versions; the found
    // flags belong to a parse in progress and start cleared in the copy.
    CGalleryInstalledManifest(const CGalleryInstalledManifest& other);
    CGalleryInstalledManifest& operator=(const CGalleryInstalledManifest& other);
    // The same, taking the values over instead of copying them.
    CGalleryInstalledManifest(CGalleryInstalledManifest&& other) noexcept;
    CGalleryInstalledManifest& operator=(CGalleryInstalledManifest&& other) noexcept;

    // 0 when identifier and version were both found, else E_FAIL (whatever the reader
    // reported: a record cut off after both values still counts). Values of an earlier
    // parse with the same object are forgotten first.
    [[nodiscard]] HResult Parse(const fs::path& path);
    // Parse for the record `name` of an open record folder (`folder` is the folder's path,
    // which path() starts with).
    [[nodiscard]] HResult ParseAt(int folder_fd, const fs::path& folder, const std::string& name);

    [[nodiscard]] HResult result() const { return result_; }
    // The system's error when the record exists but could not be read at all (opened or
    // read), else 0: such a record says nothing about whether its package is installed.
    [[nodiscard]] HResult readFailure() const { return readFailure_; }
    const fs::path& path() const { return path_; }
    const std::string& identifier() const { return identifier_; }
    const std::string& version() const { return version_; }
    // Language tag -> version of that language's strings.
    const std::map<std::string, std::string>& stringVersions() const { return stringVersions_; }

    [[nodiscard]] HResult startElement(const SaxString& namespace_uri, const SaxString& local_name,
                                       const SaxString& qualified_name,
                                       const SaxAttributes& attributes, const SaxString& text,
                                       std::size_t position, std::size_t buffer_length) override;
    [[nodiscard]] HResult endElement(const SaxString& namespace_uri, const SaxString& local_name,
                                     const SaxString& qualified_name, std::size_t position,
                                     std::size_t buffer_length) override;

  private:
    [[nodiscard]] HResult FoundOne();
    // Forgets the values of an earlier parse before reading `path`.
    void Restart(fs::path path);

    int state_ = -1;
    HResult result_ = E_FAIL;
    HResult readFailure_ = S_OK;
    fs::path path_;
    std::string identifier_;
    bool identifierFound_ = false;
    std::string version_;
    bool versionFound_ = false;
    std::map<std::string, std::string> stringVersions_;
};

// Opens the record folder of a gallery for reading into `folder_fd` (kept for the records'
// own opens) and lists the names of its records ("imsmanifest*.xml", regular files). A
// missing folder gives no names and S_FALSE; a folder that cannot be opened or listed fails
// with the system's error, and `why` names the folder and the cause.
[[nodiscard]] HResult OpenRecordFolder(const fs::path& gallery_location, UniqueFd& folder_fd,
                                       std::vector<std::string>& names, FailureDetail* why);

// Whether the status of reading a record (or any manifest) says that the file itself could
// not be read, as opposed to what it holds: the system refused to open or read it (a record
// deleted since it was listed is simply gone), or memory ran out.
[[nodiscard]] bool IsReadFailure(HResult status);

// Every readable record of a gallery, by package identifier.
using RecordIndex = std::unordered_map<std::string, CGalleryInstalledManifest>;

// Empties the index, lists "imsmanifest*.xml" (regular files) in the record folder and
// indexes every record that names both an identifier and a version; when two records name
// the same identifier, the one listed later wins. A missing folder gives an empty index; a
// damaged record is left out. Returns 0, or the system's error when the folder cannot be
// listed or a record in it cannot be read (IsReadFailure): which packages are installed is
// then not known, and `why` names the folder or the record and the cause.
[[nodiscard]] HResult LoadRecordIndex(const fs::path& gallery_location, RecordIndex& index,
                                      FailureDetail* why = nullptr);

// ListFiles for a folder of the gallery; `why` names the folder and the cause when it cannot
// be listed.
[[nodiscard]] HResult ListGalleryFolder(const fs::path& folder, std::string_view pattern,
                                        std::vector<fs::path>& files, FailureDetail& why);

}  // namespace curatrix
