#include "engine/string_pack_step.h"

#include <memory>
#include <utility>

#include "engine/installed_manifest.h"
#include "engine/string_pack_choice.h"
#include "engine/web_address.h"
#include "formats/manifest_reader.h"
#include "formats/manifest_writer.h"
#include "platform/contained_path.h"

namespace curatrix {

void StringPackStep::Fail(CGalleryCollection& collection, const std::string& name, HResult code,
                          FailureDetail why) {
    GalleryRunContext::Settle(collection, code, name, std::move(why));
    run_.anyFailure = true;
    run_.Report(kStatusFailed, &collection, name, 100, run_.progress.Overall());
}

HResult StringPackStep::Load(const CGalleryCollection& collection, const std::string& name,
                             CGalleryI18N& strings, FailureDetail& why) {
    SourceFetcher& fetcher = run_.parts.fetcher;
    FetchedFile fetched;
    HResult code =
        fetcher.FetchOrTake(name, &collection, run_.progress, run_.predownloaded, run_.web.get(),
                            fetched, collection.StringPackSha256(name), &why);
    const std::string& source = fetcher.source();
    const std::string address =
        run_.remote ? MakeDownloadUrl(source, name) : (fs::path(source) / name).string();
    if (Failed(code)) {
        if (why.empty()) {
            why.Set(FailureStep::ApplyStringPack,
                    run_.remote ? "it cannot be downloaded from %s: %s"
                                : "it cannot be read from %s: %s",
                    {address, DescribeFailure(code)});
        }
        return code;
    }
    std::string cause;
    code = strings.Load(fetched.path, &cause);
    if (Failed(code)) {
        // A downloaded pack is read from this run's own copy; the reader wants its address.
        why.Set(FailureStep::ApplyStringPack, "it cannot be read from %s: %s",
                {fetched.temporary ? address : fetched.path.string(), cause});
    } else if (code = fetcher.Commit(fetched); Failed(code)) {
        why.Set(FailureStep::ApplyStringPack, "it cannot be saved in %s: %s",
                {fetched.finalPath.parent_path().string(), DescribeFailure(code)});
    }
    SourceFetcher::DeleteFetched(fetched);
    return code;
}

void StringPackStep::Apply() {
    std::vector<LoadedPack> packs;
    for (const auto& collection : run_.parts.collections) {
        if (run_.Canceled()) {
            break;
        }
        if (!collection->InstallsOrUpdates()) {
            continue;
        }
        const auto names =
            ChooseStringPacks(*collection, collection->action() == CollectionAction::Update, {});
        if (!names.empty()) {
            run_.changed = true;
        }
        for (const std::string& name : names) {
            LoadedPack pack{collection.get(), name, {}};
            FailureDetail why;
            const HResult code = Load(*collection, name, pack.strings, why);
            if (Failed(code)) {
                Fail(*collection, name, code, std::move(why));
            } else {
                packs.push_back(std::move(pack));
            }
        }
    }
    if (run_.Canceled() || packs.empty() || run_.parts.downloadOnly) {
        return;
    }
    std::vector<fs::path> records;
    if (Failed(ListGalleryFolder(RecordFolder(run_.parts.galleryLocation), "imsmanifest*.xml",
                                 records, run_.failure))) {
        run_.anyFailure = true;
        return;
    }
    for (const fs::path& record : records) {
        if (run_.Canceled()) {
            return;
        }
        ApplyToRecord(record, packs);
    }
}

void StringPackStep::ApplyToRecord(const fs::path& record, const std::vector<LoadedPack>& packs) {
    ManifestDocument document;
    if (const HResult opened = OpenManifest(record, document, nullptr); Failed(opened)) {
        // Records are named after their package, so the packs that hold strings for the
        // package of a record that cannot be read are still known: their collections fail.
        // A record no pack concerns is left to the steps that read every record.
        for (const LoadedPack& pack : packs) {
            for (const auto& manifest : pack.strings.manifests()) {
                if (RecordFileName(manifest.identifier) == record.filename().string()) {
                    FailureDetail why;
                    why.Set(FailureStep::ApplyStringPack, "the record %s cannot be read: %s",
                            {record.string(), DescribeFailure(opened)});
                    Fail(*pack.collection, pack.name, opened, std::move(why));
                    break;
                }
            }
        }
        return;
    }
    // Every pack that holds strings for the package applies (the chosen packs are one per
    // language, so a record of a collection with German and Spanish packs gets both and is
    // then up to date in both). Merge only says whether the pack held strings for it.
    std::vector<const LoadedPack*> applied;
    for (const LoadedPack& pack : packs) {
        if (pack.strings.Merge(document) == S_OK) {
            applied.push_back(&pack);
        }
    }
    if (applied.empty()) {
        return;
    }
    if (const HResult saved = SaveRecord(document, record); Failed(saved)) {
        for (const LoadedPack* pack : applied) {
            FailureDetail why;
            why.Set(FailureStep::ApplyStringPack, "the record %s cannot be written: %s",
                    {record.string(), DescribeFailure(saved)});
            Fail(*pack->collection, pack->name, saved, std::move(why));
        }
        return;
    }
    run_.Note("applied a string pack to the record %s", {record.filename().string()});
}

HResult StringPackStep::SaveRecord(const ManifestDocument& document, const fs::path& record) const {
    // Written in memory and put in place below the gallery folder, never through a link.
    std::unique_ptr<IORVANXMLWriter> writer = CreateXmlMemoryWriter();
    const HResult hr = WriteManifestXml(document, *writer);
    return Failed(hr)
               ? hr
               : WriteContainedFileAtomic(run_.parts.galleryLocation, record, writer->GetText());
}

}  // namespace curatrix
