#include "engine/catalogue_opening.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "engine/catalogue_reader.h"
#include "engine/catalogue_validator.h"
#include "engine/installed_manifest.h"
#include "engine/web_address.h"
#include "formats/gallery_paths.h"
#include "platform/contained_path.h"
#include "platform/file_util.h"
#include "platform/sha256.h"

namespace curatrix {

HResult CatalogueOpening::Read(bool refresh) {
    const std::string& source = parts_.fetcher.source();
    // One look at the copy: one whose state cannot be read is not a missing one.
    std::error_code looked;
    const bool copy_held = fs::exists(parts_.cataloguePath, looked);
    if (looked) {
        parts_.openFailure.Set(FailureStep::ReadCatalogue,
                               "the catalogue copy %s cannot be read: %s",
                               {parts_.cataloguePath.string(), looked.message()});
        return HResultFromErrno(looked.value());
    }
    if (source.empty() && !copy_held) {
        return ReadRecords();
    }
    if (!refresh && copy_held) {
        return ReadFrom(parts_.cataloguePath);
    }
    FetchedFile fetched;
    FailureDetail why;
    AskSinceCopy(copy_held);
    const HResult fetched_result =
        parts_.fetcher.FetchCatalogue(std::string(kCatalogueName), fetched, why);
    if (fetched_result == kNotModified) {
        return ReadFrom(parts_.cataloguePath);  // the copy is current: read, not rewritten
    }
    if (Failed(fetched_result)) {
        if (fetched_result == E_ABORT && why.empty()) {
            why.Set(FailureStep::Fetch, "the read of the catalogue from %s was canceled", {source});
        }
        if (!parts_.sourceRequired && copy_held) {
            // Offline: the copy of the last refresh, and why the source's was not read.
            parts_.sourceFailure = std::move(why);
            return ReadFrom(parts_.cataloguePath);
        }
        if (why.empty()) {
            why.Set(FailureStep::Fetch, "the catalogue cannot be fetched from %s: %s",
                    {source, DescribeFailure(fetched_result)});
        }
        parts_.openFailure = std::move(why);
        return fetched_result;
    }
    HResult hr = ReadFrom(fetched.path);
    if (Succeeded(hr) && !parts_.inspectOnly) {
        hr = KeepFetched(fetched);
    }
    if (Succeeded(hr) && !parts_.inspectOnly) {
        hr = KeepValidator();
    }
    SourceFetcher::DeleteFetched(fetched);
    return hr;
}

HResult CatalogueOpening::KeepFetched(FetchedFile& fetched) {
    // The local copy tells a later uninstall what is installed: it is replaced only by a
    // catalogue that reads, and a copy that cannot be written fails the open rather than
    // leaving the run to compare against a stale one. A download folder keeps the catalogue
    // beside the packages instead, so that it is a source of its own.
    HResult hr = parts_.fetcher.Commit(fetched);
    if (Failed(hr)) {
        parts_.openFailure.Set(FailureStep::ReadCatalogue,
                               "the catalogue cannot be saved in %s: %s",
                               {parts_.workFolder.string(), DescribeFailure(hr)});
        return hr;
    }
    std::error_code ec;
    if (parts_.downloadOnly || fs::equivalent(fetched.path, parts_.cataloguePath, ec)) {
        return S_OK;
    }
    // Most runs fetch the catalogue they already hold: an unchanged copy is not written
    // again (nor flushed).
    const std::optional<std::string> bytes = ReadFileBytes(fetched.path);
    hr = !bytes ? HResultFromLastError()
         : ContainedFileHolds(parts_.galleryLocation, parts_.cataloguePath, *bytes)
             ? S_OK
             : WriteContainedFileAtomic(parts_.galleryLocation, parts_.cataloguePath, *bytes);
    if (Failed(hr)) {
        parts_.openFailure.Set(FailureStep::ReadCatalogue,
                               "the catalogue copy %s cannot be written: %s",
                               {parts_.cataloguePath.string(), DescribeFailure(hr)});
    }
    return hr;
}

void CatalogueOpening::AskSinceCopy(bool copy_held) {
    if (!copy_held || parts_.downloadOnly || !IsWebAddress(parts_.fetcher.source())) {
        return;
    }
    if (const auto kept = ReadCatalogueValidator(parts_.cataloguePath)) {
        parts_.fetcher.AskCatalogueSince(kept->etag, kept->last_modified);
    }
}

HResult CatalogueOpening::KeepValidator() {
    if (parts_.downloadOnly || !IsWebAddress(parts_.fetcher.source())) {
        return S_OK;
    }
    // Like the copy, a validator that cannot be kept fails the open: the run would otherwise
    // report success with the gallery not as it says.
    const std::optional<std::string> sha256 = Sha256OfFile(parts_.cataloguePath);
    HResult hr = !sha256 ? HResultFromLastError() : S_OK;
    const std::optional<CatalogueValidator> validator =
        sha256 ? ValidatorOfAnswer(parts_.fetcher.catalogueAnswer(), *sha256) : std::nullopt;
    if (Succeeded(hr)) {
        hr = KeepCatalogueValidator(parts_.galleryLocation, parts_.cataloguePath, validator);
    }
    if (Failed(hr)) {
        parts_.openFailure.Set(
            FailureStep::ReadCatalogue,
            !sha256 || validator ? "the catalogue validator %s cannot be written: %s"
                                 : "the catalogue validator %s cannot be deleted: %s",
            {CatalogueValidatorPath(parts_.cataloguePath).string(), DescribeFailure(hr)});
    }
    return hr;
}

HResult CatalogueOpening::ReadRecords() {
    parts_.catalogue.Clear();
    RecordIndex records;
    if (const HResult hr = LoadRecordIndex(parts_.galleryLocation, records, &parts_.openFailure);
        Failed(hr)) {
        return hr;
    }
    std::unordered_map<std::string, const CGalleryInstalledManifest*> by_file;
    for (const auto& [identifier, record] : records) {
        by_file[record.path().filename().string()] = &record;
    }
    auto collection = std::make_unique<CGalleryCollection>();
    collection->SetIdentifier(std::string(kRecordsCollectionIdentifier));
    collection->titles().Add("en", "Installed content");
    std::vector<fs::path> files;
    if (const HResult hr = ListGalleryFolder(RecordFolder(parts_.galleryLocation),
                                             "imsmanifest*.xml", files, parts_.openFailure);
        Failed(hr)) {
        return hr;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        CGalleryCollectionFile file;
        file.recordPath = path;
        file.installed = true;
        file.needsUpdate = false;
        // Without a catalogue the package's identifier, which its record holds, is its
        // name; a damaged record is known by its file name alone.
        if (const auto found = by_file.find(path.filename().string()); found != by_file.end()) {
            file.identifier = found->second->identifier();
            file.installedVersion = found->second->version();
            file.name = file.identifier;
        } else {
            file.name = path.filename().string();
        }
        collection->AddFile(std::move(file));
    }
    if (collection->fileCount() > 0) {
        parts_.catalogue.collections.push_back(std::move(collection));
    }
    parts_.catalogue.index.emplace(parts_.catalogue.collections);
    return S_OK;
}

HResult CatalogueOpening::ReadFrom(const fs::path& catalogue) {
    parts_.relay.Report(kStatusReading, nullptr, std::string(kCatalogueName), 0, 0);
    parts_.cancel = false;
    parts_.catalogue.Clear();
    RecordIndex records;
    // A record that cannot be read would pass its package for not installed.
    if (const HResult hr = LoadRecordIndex(parts_.galleryLocation, records, &parts_.openFailure);
        Failed(hr)) {
        parts_.catalogue.index.emplace(parts_.catalogue.collections);
        return hr;
    }
    std::string detail;
    const HResult hr = ReadCatalogueFile(catalogue, records, parts_.catalogue.collections,
                                         parts_.catalogue.removals, &detail);
    parts_.catalogue.index.emplace(parts_.catalogue.collections);
    if (Failed(hr)) {
        // Named by where it came from, or by the copy when that is what was read.
        const bool copy = catalogue == parts_.cataloguePath || parts_.fetcher.source().empty();
        parts_.openFailure.Set(FailureStep::ReadCatalogue,
                               copy ? "the catalogue copy %s cannot be read: %s"
                                    : "the catalogue from %s cannot be read: %s",
                               {copy ? catalogue.string() : parts_.fetcher.source(),
                                detail.empty() ? DescribeFailure(hr) : detail});
        return hr;
    }
    parts_.relay.Report(kStatusReading, nullptr, std::string(kCatalogueName), 100, 0);
    return S_OK;
}

}  // namespace curatrix
