#include "engine/installed_manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "formats/gallery_paths.h"
#include "formats/sax_decode.h"
#include "platform/file_util.h"
#include "platform/folder_listing.h"
#include "platform/heap_setup.h"
#include "platform/side_task.h"
#include "platform/text.h"

namespace curatrix {

namespace {

// Where the reader stands inside a record. Only the path to the values we want is tracked;
// the rest of the document is skipped without notice.
enum State : int {
    kNotStarted = -1,
    kDocument = 0,
    kManifest = 1,
    kStringVersionsOrMetadata = 2,
    kLom = 3,
    kGeneral = 4,
    kIdentifier = 5,
    kLifeCycle = 6,
    kVersion = 7,
};

// Returned from a handler to end the parse early without failing it.
constexpr HResult kStopReading = 1;

}  // namespace

bool IsReadFailure(HResult status) {
    const int error = ErrnoFromHResult(status);
    return (error != 0 && error != ENOENT) || status == E_OUTOFMEMORY;
}

fs::path RecordFolder(const fs::path& gallery_location) {
    return gallery_location / kRecordFolderName;
}

std::string RecordFileName(std::string_view package_identifier) {
    std::u16string units = Utf8ToUtf16(package_identifier);
    const std::uint32_t forward = GalleryNameHash(units);
    std::reverse(units.begin(), units.end());
    const std::uint32_t backward = GalleryNameHash(units);
    char name[48];
    std::snprintf(name, sizeof name, "imsmanifest%x%x.xml", static_cast<unsigned>(forward),
                  static_cast<unsigned>(backward));
    return name;
}

fs::path RecordPath(std::string_view package_identifier, const fs::path& gallery_location) {
    const fs::path folder = RecordFolder(gallery_location);
    // A folder that cannot be created shows when the record is written into it, with the
    // cause of that write.
    IgnoreResult(CreateFolderWithParents(folder));
    return folder / RecordFileName(package_identifier);
}

CGalleryInstalledManifest::CGalleryInstalledManifest(const CGalleryInstalledManifest& other)
    : ORVANSaxContentHandler(other),
      state_(other.state_),
      result_(other.result_),
      readFailure_(other.readFailure_),
      path_(other.path_),
      identifier_(other.identifier_),
      version_(other.version_),
      stringVersions_(other.stringVersions_) {}

CGalleryInstalledManifest& CGalleryInstalledManifest::operator=(
    const CGalleryInstalledManifest& other) {
    if (this != &other) {
        state_ = other.state_;
        result_ = other.result_;
        readFailure_ = other.readFailure_;
        path_ = other.path_;
        identifier_ = other.identifier_;
        identifierFound_ = false;
        version_ = other.version_;
        versionFound_ = false;
        stringVersions_ = other.stringVersions_;
    }
    return *this;
}

CGalleryInstalledManifest::CGalleryInstalledManifest(CGalleryInstalledManifest&& other) noexcept
    : ORVANSaxContentHandler(other),
      state_(other.state_),
      result_(other.result_),
      readFailure_(other.readFailure_),
      path_(std::move(other.path_)),
      identifier_(std::move(other.identifier_)),
      version_(std::move(other.version_)),
      stringVersions_(std::move(other.stringVersions_)) {}

CGalleryInstalledManifest& CGalleryInstalledManifest::operator=(
    CGalleryInstalledManifest&& other) noexcept {
    if (this != &other) {
        state_ = other.state_;
        result_ = other.result_;
        readFailure_ = other.readFailure_;
        path_ = std::move(other.path_);
        identifier_ = std::move(other.identifier_);
        identifierFound_ = false;
        version_ = std::move(other.version_);
        versionFound_ = false;
        stringVersions_ = std::move(other.stringVersions_);
    }
    return *this;
}

void CGalleryInstalledManifest::Restart(fs::path path) {
    state_ = kDocument;
    result_ = E_FAIL;
    readFailure_ = S_OK;
    path_ = std::move(path);
    identifier_.clear();
    identifierFound_ = false;
    version_.clear();
    versionFound_ = false;
    stringVersions_.clear();
}

// Of the reader's own status only a failure to read the file matters: otherwise what counts
// is whether both values were seen before the parse stopped, whatever stopped it.
HResult CGalleryInstalledManifest::Parse(const fs::path& path) {
    Restart(path);
    const HResult status = SaxParseFile(path, *this);
    readFailure_ = IsReadFailure(status) ? status : S_OK;
    return result_;
}

HResult CGalleryInstalledManifest::ParseAt(int folder_fd, const fs::path& folder,
                                           const std::string& name) {
    Restart(folder / name);
    const HResult status = SaxParseFileAt(folder_fd, name.c_str(), *this);
    readFailure_ = IsReadFailure(status) ? status : S_OK;
    return result_;
}

HResult CGalleryInstalledManifest::FoundOne() {
    if (identifierFound_ && versionFound_) {
        result_ = S_OK;
        return kStopReading;
    }
    return S_OK;
}

HResult CGalleryInstalledManifest::startElement(const SaxString& /*namespace_uri*/,
                                                const SaxString& /*local_name*/,
                                                const SaxString& name,
                                                const SaxAttributes& attributes,
                                                const SaxString& text, std::size_t /*position*/,
                                                std::size_t /*buffer_length*/) {
    switch (state_) {
        case kDocument:
            if (name == "manifest") {
                state_ = kManifest;
            }
            break;
        case kManifest:
            if (name == "orvangallery:stringversions" || name == "metadata") {
                state_ = kStringVersionsOrMetadata;
            }
            break;
        case kStringVersionsOrMetadata:
            if (name == "lom:string") {
                stringVersions_.insert_or_assign(SaxDecodeText(attributes.Value("language")),
                                                 SaxDecodeText(text));
            } else if (name == "lom:lom") {
                state_ = kLom;
            }
            break;
        case kLom:
            if (name == "lom:general") {
                state_ = kGeneral;
            } else if (name == "lom:lifeCycle") {
                state_ = kLifeCycle;
            }
            break;
        case kGeneral:
            if (name == "lom:identifier") {
                state_ = kIdentifier;
            }
            break;
        case kIdentifier:
            if (name == "lom:entry") {
                SaxDecodeTextInto(text, identifier_);
                identifierFound_ = true;
                return FoundOne();
            }
            break;
        case kLifeCycle:
            if (name == "lom:version") {
                state_ = kVersion;
            }
            break;
        case kVersion:
            if (name == "lom:string") {
                SaxDecodeTextInto(text, version_);
                versionFound_ = true;
                return FoundOne();
            }
            break;
        default:
            break;
    }
    return S_OK;
}

HResult CGalleryInstalledManifest::endElement(const SaxString& /*namespace_uri*/,
                                              const SaxString& /*local_name*/,
                                              const SaxString& name, std::size_t /*position*/,
                                              std::size_t /*buffer_length*/) {
    // The package's own metadata comes first; once it ends, whatever is still missing is
    // not in this record (item metadata further down describes other things).
    if (name == "lom:lom") {
        return E_FAIL;
    }
    switch (state_) {
        case kStringVersionsOrMetadata:
            if (name == "orvangallery:stringversions") {
                state_ = kManifest;
            }
            break;
        case kIdentifier:
            if (name == "lom:identifier") {
                state_ = kGeneral;
            }
            break;
        case kGeneral:
            if (name == "lom:general") {
                state_ = kLom;
            }
            break;
        case kVersion:
            if (name == "lom:version") {
                state_ = kLifeCycle;
            }
            break;
        case kLifeCycle:
            if (name == "lom:lifeCycle") {
                state_ = kLom;
            }
            break;
        default:
            break;
    }
    return S_OK;
}

namespace {

// Below this many records a second thread costs more than it saves.
constexpr std::size_t kRecordsForTwoThreads = 512;

// Parses records[i] from names[i] for every i in [begin, end).
void ParseRecords(int folder_fd, const fs::path& folder, const std::vector<std::string>& names,
                  std::vector<CGalleryInstalledManifest>& records, std::size_t begin,
                  std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        // Each record keeps its own result and read failure, which its reader looks at.
        IgnoreResult(records[i].ParseAt(folder_fd, folder, names[i]));
    }
}

}  // namespace

HResult OpenRecordFolder(const fs::path& gallery_location, UniqueFd& folder_fd,
                         std::vector<std::string>& names, FailureDetail* why) {
    names.clear();
    const fs::path folder = RecordFolder(gallery_location);
    folder_fd = OpenFolderForReading(folder);
    const int open_error = folder_fd ? 0 : errno;
    const HResult listed = folder_fd ? ListFileNamesAt(folder_fd.get(), "imsmanifest*.xml", names)
                           : open_error == ENOENT ? S_FALSE  // no record yet
                                                  : HResultFromErrno(open_error);
    if (Failed(listed)) {
        Explain(why, FailureStep::ReadGallery, "the folder %s cannot be listed: %s",
                {folder.string(), DescribeFailure(listed)});
    }
    return listed;
}

HResult LoadRecordIndex(const fs::path& gallery_location, RecordIndex& index, FailureDetail* why) {
    index.clear();
    // Galleries hold thousands of records: one descriptor on their folder serves the listing
    // and every open, and a second thread reads half of them (most of the time goes to
    // opening and reading, which two processors do side by side).
    const fs::path folder = RecordFolder(gallery_location);
    UniqueFd folder_fd;
    std::vector<std::string> names;
    if (const HResult listed = OpenRecordFolder(gallery_location, folder_fd, names, why);
        Failed(listed)) {
        return listed;
    }
    std::vector<CGalleryInstalledManifest> records(names.size());
    std::size_t first_end = names.size();
    std::optional<SideTask> second;
    if (names.size() >= kRecordsForTwoThreads && std::thread::hardware_concurrency() > 1) {
        first_end = names.size() / 2;
        second.emplace([&] {
            AdviseHugePagesForThreadHeap();
            ParseRecords(folder_fd.get(), folder, names, records, first_end, names.size());
        });
    }
    ParseRecords(folder_fd.get(), folder, names, records, 0, first_end);
    if (second) {
        second->Wait();
    }
    // In listing order, so that of two records with one identifier the later one wins.
    index.reserve(records.size());
    for (CGalleryInstalledManifest& record : records) {
        if (Failed(record.readFailure())) {
            Explain(why, FailureStep::ReadGallery, "the record %s cannot be read: %s",
                    {record.path().string(), DescribeFailure(record.readFailure())});
            index.clear();
            return record.readFailure();
        }
        if (Succeeded(record.result())) {
            std::string identifier = record.identifier();
            index.insert_or_assign(std::move(identifier), std::move(record));
        }
    }
    return S_OK;
}

HResult ListGalleryFolder(const fs::path& folder, std::string_view pattern,
                          std::vector<fs::path>& files, FailureDetail& why) {
    const HResult hr = ListFiles(folder, pattern, files);
    if (Failed(hr)) {
        why.Set(FailureStep::ReadGallery, "the folder %s cannot be listed: %s",
                {folder.string(), DescribeFailure(hr)});
    }
    return hr;
}

}  // namespace curatrix
