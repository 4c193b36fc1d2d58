#include "engine/installed_manifest.h"

#include <algorithm>
#include <cstdio>

#include "formats/gallery_paths.h"
#include "formats/sax_decode.h"
#include "platform/file_util.h"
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
    CreateFolderWithParents(folder);
    return folder / RecordFileName(package_identifier);
}

CGalleryInstalledManifest::CGalleryInstalledManifest(const CGalleryInstalledManifest& other)
    : ORVANSaxContentHandler(other),
      state_(other.state_),
      result_(other.result_),
      path_(other.path_),
      identifier_(other.identifier_),
      version_(other.version_),
      stringVersions_(other.stringVersions_) {}

CGalleryInstalledManifest& CGalleryInstalledManifest::operator=(
    const CGalleryInstalledManifest& other) {
    if (this != &other) {
        state_ = other.state_;
        result_ = other.result_;
        path_ = other.path_;
        identifier_ = other.identifier_;
        identifierFound_ = false;
        version_ = other.version_;
        versionFound_ = false;
        stringVersions_ = other.stringVersions_;
    }
    return *this;
}

HResult CGalleryInstalledManifest::Parse(const fs::path& path) {
    state_ = kDocument;
    result_ = E_FAIL;
    path_ = path;
    identifier_.clear();
    identifierFound_ = false;
    version_.clear();
    versionFound_ = false;
    stringVersions_.clear();
    // The reader's own status is of no interest: what counts is whether both values were
    // seen before the parse stopped, whatever stopped it.
    SaxParseFile(path, *this);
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

HResult LoadRecordIndex(const fs::path& gallery_location, RecordIndex& index) {
    index.clear();
    CGalleryInstalledManifest record;
    for (const fs::path& file : ListFiles(RecordFolder(gallery_location), "imsmanifest*.xml")) {
        if (Succeeded(record.Parse(file))) {
            index.insert_or_assign(record.identifier(), record);
        }
    }
    return S_OK;
}

}  // namespace curatrix
