#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/failure_detail.h"
#include "formats/language_strings.h"
#include "platform/result.h"

namespace curatrix {

namespace fs = std::filesystem;

// What the next run does with a collection.
enum class CollectionAction : std::int32_t {
    None = 0,     // leave it as it is
    Install = 1,  // install every package
    Update = 3,   // install only the packages that need it
    Remove = 4,   // remove every installed package
};

// One content package of a collection, as the catalogue offers it and as the gallery's
// records say it is installed. Names come from the catalogue as written: they are relative
// to the source and must be checked before they are joined to anything.
struct CGalleryCollectionFile {
    std::string name;        // package file name, relative to the source root
    std::string identifier;  // package identifier, the key of its record
    fs::path recordPath;     // of the installed record; empty when not installed
    bool installed = false;
    bool needsUpdate = true;
    std::string installedVersion;  // empty when not installed
    std::string availableVersion;
    std::map<std::string, std::string> installedStringVersions;  // language -> version
    std::map<std::string, std::string> availableStringVersions;  // language -> version
    // The catalogue's "sha256" attribute as written (none when absent): the digest that the
    // fetched package must have. Checked when it is used, so that a malformed value fails
    // this package only.
    std::optional<std::string> sha256;
};

// One collection of the catalogue with what the gallery holds of it. The catalogue reader
// fills it; the pages and the workflow set its action; the runner records its result.
class CGalleryCollection {
  public:
    const std::string& identifier() const { return identifier_; }
    void SetIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    const std::string& version() const { return version_; }
    void SetVersion(std::string version) { version_ = std::move(version); }

    // The title chosen for a language by LanguageStrings::Pick (an empty language means the
    // library's current one); empty when the collection has no title.
    std::string Title(std::string_view language = {}) const;
    const LanguageStrings& titles() const { return titles_; }
    LanguageStrings& titles() { return titles_; }

    // Number of objects, bytes to download and bytes on disk; 0 when unknown. 64 bits: a
    // collection of several GiB is ordinary.
    std::uint64_t count() const { return count_; }
    void SetCount(std::uint64_t count) { count_ = count; }
    std::uint64_t size() const { return size_; }
    void SetSize(std::uint64_t size) { size_ = size; }
    std::uint64_t diskSize() const { return diskSize_; }
    void SetDiskSize(std::uint64_t disk_size) { diskSize_ = disk_size; }

    // Packages in catalogue order. Adding one folds its installed state into the
    // collection's: the greatest installed version, any installed, update available.
    std::size_t fileCount() const { return files_.size(); }
    const CGalleryCollectionFile* file(std::size_t index) const {
        return index < files_.size() ? &files_[index] : nullptr;
    }
    const std::vector<CGalleryCollectionFile>& files() const { return files_; }
    void AddFile(CGalleryCollectionFile file);

    // Language tag -> string-pack file name (relative to the source root, unchecked).
    const std::map<std::string, std::string>& stringPacks() const { return stringPacks_; }
    void SetStringPack(std::string language, std::string file_name,
                       std::optional<std::string> sha256 = std::nullopt);
    // The "sha256" attribute of a string pack's entry as written; null when it has none.
    const std::string* StringPackSha256(const std::string& file_name) const;

    // The greatest installed version among the packages (text order); empty when none.
    const std::string& installedVersion() const { return installedVersion_; }
    [[nodiscard]] bool anyInstalled() const { return anyInstalled_; }
    // True when some package needs an update; a package that is not installed always
    // does, so test anyInstalled() first. False for a collection without packages.
    [[nodiscard]] bool updateAvailable() const { return updateAvailable_; }

    CollectionAction action() const { return action_; }
    // The run fetches this collection's packages: it is to be installed or updated.
    [[nodiscard]] bool InstallsOrUpdates() const {
        return action_ == CollectionAction::Install || action_ == CollectionAction::Update;
    }
    void SetAction(CollectionAction action) { action_ = action; }
    // Of the last run on this collection: initially 1 (nothing done).
    [[nodiscard]] HResult result() const { return result_; }
    void SetResult(HResult result) { result_ = result; }
    [[nodiscard]] bool finished() const { return finished_; }
    void SetFinished(bool finished) { finished_ = finished; }
    // The package that failed last in the last run, and why: a failure report names them.
    const std::string& lastFailedPackage() const { return lastFailedPackage_; }
    const FailureDetail& lastFailure() const { return lastFailure_; }
    void SetLastFailure(std::string package, FailureDetail why) {
        lastFailedPackage_ = std::move(package);
        lastFailure_ = std::move(why);
    }

    // Package names to fetch, in catalogue order; with only_needed, installed packages that
    // need no update are left out.
    std::vector<std::string> PackagesToFetch(bool only_needed) const;
    // The same packages with what the catalogue says of them.
    std::vector<const CGalleryCollectionFile*> FilesToFetch(bool only_needed) const;
    // Record paths of the installed packages, in catalogue order.
    std::vector<fs::path> InstalledRecordPaths() const;
    // The installed packages, in catalogue order: what a removal takes out.
    std::vector<const CGalleryCollectionFile*> InstalledFiles() const;

  private:
    std::vector<CGalleryCollectionFile> files_;
    std::map<std::string, std::string> stringPacks_;
    std::map<std::string, std::string> stringPackSha256_;  // file name -> attribute
    std::string identifier_;
    LanguageStrings titles_;
    std::string version_;
    std::string installedVersion_;
    bool anyInstalled_ = false;
    bool updateAvailable_ = false;
    HResult result_ = S_FALSE;
    std::string lastFailedPackage_;
    FailureDetail lastFailure_;
    bool finished_ = false;
    CollectionAction action_ = CollectionAction::None;
    std::uint64_t count_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t diskSize_ = 0;
};

// The collections of a catalogue, in document order.
using CollectionList = std::vector<std::unique_ptr<CGalleryCollection>>;

// The first collection with exactly this identifier (case-sensitive); null when none.
CGalleryCollection* FindCollection(const CollectionList& collections, std::string_view identifier);

// The same lookup in constant time, for callers that look up many identifiers. Holds
// pointers into the list: rebuild it when the list changes.
class CollectionIndex {
  public:
    explicit CollectionIndex(const CollectionList& collections);
    CGalleryCollection* Find(std::string_view identifier) const;

  private:
    std::unordered_map<std::string_view, CGalleryCollection*> byIdentifier_;
};

}  // namespace curatrix
