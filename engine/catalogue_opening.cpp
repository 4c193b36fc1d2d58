#include "engine/catalogue_opening.h"

#include <algorithm>
#include <cerrno>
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
#include "platform/ed25519.h"
#include "platform/file_util.h"
#include "platform/sha256.h"

namespace curatrix {

namespace {

// Why a catalogue is not trusted; None when a trusted key verifies its signature.
enum class Distrust { None, NoSignature, MalformedSignature, NoTrustedKey };

Distrust Check(const std::vector<std::string>& keys, std::string_view catalogue,
               const std::optional<std::string>& signature_text) {
    if (!signature_text) {
        return Distrust::NoSignature;
    }
    const std::optional<std::string> signature =
        DecodeBase64Line(*signature_text, kEd25519SignatureSize);
    if (!signature) {
        return Distrust::MalformedSignature;
    }
    const bool verified = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
        return VerifyEd25519(key, catalogue, *signature);
    });
    return verified ? Distrust::None : Distrust::NoTrustedKey;
}

// Each sentence whole, so that each is translated whole.
void ExplainDistrust(FailureDetail& why, Distrust distrust, bool copy, const std::string& where) {
    switch (distrust) {
        case Distrust::None:
            return;
        case Distrust::NoSignature:
            why.Set(FailureStep::ReadCatalogue,
                    copy ? "the catalogue copy %s is not signed by a trusted key: it has no "
                           "signature"
                         : "the catalogue from %s is not signed by a trusted key: it has no "
                           "signature",
                    {where});
            return;
        case Distrust::MalformedSignature:
            why.Set(FailureStep::ReadCatalogue,
                    copy ? "the catalogue copy %s is not signed by a trusted key: its signature "
                           "is not one line of base64 of a 64-byte signature"
                         : "the catalogue from %s is not signed by a trusted key: its signature "
                           "is not one line of base64 of a 64-byte signature",
                    {where});
            return;
        case Distrust::NoTrustedKey:
            why.Set(FailureStep::ReadCatalogue,
                    copy ? "the catalogue copy %s is not signed by a trusted key: no trusted key "
                           "verifies its signature"
                         : "the catalogue from %s is not signed by a trusted key: no trusted key "
                           "verifies its signature",
                    {where});
            return;
    }
}

// Reads a signature file: 0 with its text, 0 without text when there is none, or the error
// number when it cannot be read.
int ReadSignature(const fs::path& path, std::optional<std::string>& text) {
    std::string bytes;
    const int error = ReadWholeFile(path, bytes);
    if (error == 0) {
        text = std::move(bytes);
    }
    return error == ENOENT ? 0 : error;
}

}  // namespace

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
    // When catalogues must be signed, a copy that does not verify is never read: the
    // source's catalogue replaces it, or the open fails for it.
    SignedBytes copy;
    bool copy_usable = copy_held;
    HResult copy_result = S_OK;
    FailureDetail copy_failure;
    if (copy_held && signedOnly()) {
        copy_result = VerifyCopy(copy);
        if (Failed(copy_result)) {
            if (source.empty()) {
                return copy_result;
            }
            copy_usable = false;
            copy_failure = std::exchange(parts_.openFailure, {});
        }
    }
    if (!refresh && copy_usable) {
        return ReadCopy(copy);
    }
    FetchedFile fetched;
    FailureDetail why;
    AskSinceCopy(copy_usable);
    const HResult fetched_result =
        parts_.fetcher.FetchCatalogue(std::string(kCatalogueName), fetched, why);
    if (fetched_result == kNotModified) {
        return ReadCopy(copy);  // the copy is current: read, not rewritten
    }
    if (Failed(fetched_result)) {
        if (fetched_result == E_ABORT && why.empty()) {
            why.Set(FailureStep::Fetch, "the read of the catalogue from %s was canceled", {source});
        }
        if (!parts_.sourceRequired && copy_usable) {
            // Offline: the copy of the last refresh, and why the source's was not read.
            parts_.sourceFailure = std::move(why);
            return ReadCopy(copy);
        }
        if (why.empty()) {
            why.Set(FailureStep::Fetch, "the catalogue cannot be fetched from %s: %s",
                    {source, DescribeFailure(fetched_result)});
        }
        if (Failed(copy_result)) {
            // The copy that could not be trusted is the failure; the source's is why it was
            // not replaced.
            parts_.sourceFailure = std::move(why);
            parts_.openFailure = std::move(copy_failure);
            return copy_result;
        }
        parts_.openFailure = std::move(why);
        return fetched_result;
    }
    SignedBytes bytes;
    FetchedFile signature;
    HResult hr = signedOnly() ? VerifyFetched(fetched, signature, bytes) : S_OK;
    if (Succeeded(hr)) {
        hr = ReadFrom(fetched.path, signedOnly() ? &bytes.catalogue : nullptr);
    }
    // The digest of the copy as written, for its validator: the bytes are at hand.
    std::string copy_sha256;
    if (Succeeded(hr) && !parts_.inspectOnly) {
        hr = KeepFetched(fetched, signature, bytes, copy_sha256);
    }
    if (Succeeded(hr) && !parts_.inspectOnly) {
        hr = KeepValidator(copy_sha256);
    }
    SourceFetcher::DeleteFetched(fetched);
    SourceFetcher::DeleteFetched(signature);
    return hr;
}

HResult CatalogueOpening::VerifyCopy(SignedBytes& copy) {
    const fs::path signature_path = CatalogueSignaturePath(parts_.cataloguePath);
    std::optional<std::string> signature;
    int error = ReadWholeFile(parts_.cataloguePath, copy.catalogue);
    const fs::path& failed = error != 0 ? parts_.cataloguePath : signature_path;
    if (error == 0) {
        error = ReadSignature(signature_path, signature);
    }
    if (error != 0) {
        parts_.openFailure.Set(FailureStep::ReadCatalogue,
                               "the catalogue copy %s cannot be read: %s",
                               {failed.string(), DescribeFailure(HResultFromErrno(error))});
        return HResultFromErrno(error);
    }
    const Distrust distrust = Check(parts_.trustedKeys, copy.catalogue, signature);
    if (distrust != Distrust::None) {
        ExplainDistrust(parts_.openFailure, distrust, true, parts_.cataloguePath.string());
        return E_FAIL;
    }
    copy.signature = std::move(*signature);
    return S_OK;
}

HResult CatalogueOpening::VerifyFetched(const FetchedFile& fetched, FetchedFile& signature,
                                        SignedBytes& bytes) {
    const std::string& source = parts_.fetcher.source();
    FailureDetail why;
    const HResult fetched_signature =
        parts_.fetcher.FetchSignature(std::string(kCatalogueSignatureName), signature, why);
    const bool missing = fetched_signature == HResultFromErrno(ENOENT);
    if (Failed(fetched_signature) && !missing) {
        if (why.empty()) {
            why.Set(FailureStep::Fetch, "the catalogue cannot be fetched from %s: %s",
                    {source, DescribeFailure(fetched_signature)});
        }
        parts_.openFailure = std::move(why);
        return fetched_signature;
    }
    std::optional<std::string> text;
    int error = ReadWholeFile(fetched.path, bytes.catalogue);
    const fs::path failed = error != 0 ? fetched.path : signature.path;
    if (error == 0 && !missing) {
        error = ReadSignature(signature.path, text);
    }
    if (error != 0) {
        parts_.openFailure.Set(FailureStep::ReadCatalogue,
                               "the catalogue from %s cannot be read: %s",
                               {failed.string(), DescribeFailure(HResultFromErrno(error))});
        return HResultFromErrno(error);
    }
    const Distrust distrust = Check(parts_.trustedKeys, bytes.catalogue, text);
    if (distrust != Distrust::None) {
        ExplainDistrust(parts_.openFailure, distrust, false, source);
        return E_FAIL;
    }
    bytes.signature = std::move(*text);
    return S_OK;
}

HResult CatalogueOpening::ReadCopy(const SignedBytes& copy) {
    return ReadFrom(parts_.cataloguePath, signedOnly() ? &copy.catalogue : nullptr);
}

HResult CatalogueOpening::KeepFetched(FetchedFile& fetched, FetchedFile& signature,
                                      const SignedBytes& bytes, std::string& copy_sha256) {
    // The local copy tells a later uninstall what is installed: it is replaced only by a
    // catalogue that reads, and a copy that cannot be written fails the open rather than
    // leaving the run to compare against a stale one. A download folder keeps the catalogue
    // beside the packages instead, so that it is a source of its own.
    HResult hr = parts_.fetcher.Commit(fetched);
    if (Succeeded(hr) && signedOnly()) {
        hr = parts_.fetcher.Commit(signature);
    }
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
    // again (nor flushed). A signed one is written as it was checked.
    const std::optional<std::string> read =
        signedOnly() ? std::optional<std::string>(bytes.catalogue) : ReadFileBytes(fetched.path);
    hr = !read ? HResultFromLastError()
               : WriteContainedFileIfChanged(parts_.galleryLocation, parts_.cataloguePath, *read);
    if (Failed(hr)) {
        parts_.openFailure.Set(FailureStep::ReadCatalogue,
                               "the catalogue copy %s cannot be written: %s",
                               {parts_.cataloguePath.string(), DescribeFailure(hr)});
        return hr;
    }
    copy_sha256 = Sha256OfBytes(*read);
    if (!signedOnly()) {
        return S_OK;
    }
    const fs::path signature_path = CatalogueSignaturePath(parts_.cataloguePath);
    hr = WriteContainedFileIfChanged(parts_.galleryLocation, signature_path, bytes.signature);
    if (Failed(hr)) {
        parts_.openFailure.Set(FailureStep::ReadCatalogue,
                               "the catalogue copy %s cannot be written: %s",
                               {signature_path.string(), DescribeFailure(hr)});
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

HResult CatalogueOpening::KeepValidator(const std::string& copy_sha256) {
    if (parts_.downloadOnly || !IsWebAddress(parts_.fetcher.source())) {
        return S_OK;
    }
    // Like the copy, a validator that cannot be kept fails the open: the run would otherwise
    // report success with the gallery not as it says.
    const std::optional<std::string> sha256 = !copy_sha256.empty()
                                                  ? std::optional<std::string>(copy_sha256)
                                                  : Sha256OfFile(parts_.cataloguePath);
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

HResult CatalogueOpening::ReadFrom(const fs::path& catalogue, const std::string* bytes) {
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
    const HResult hr =
        bytes != nullptr
            ? ReadCatalogueBytes(catalogue, *bytes, records, parts_.catalogue.collections,
                                 parts_.catalogue.removals, &detail)
            : ReadCatalogueFile(catalogue, records, parts_.catalogue.collections,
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
