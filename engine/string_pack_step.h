#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/failure_detail.h"
#include "engine/gallery_collection.h"
#include "engine/gallery_run_context.h"
#include "i18n/gallery_i18n.h"
#include "platform/result.h"

namespace curatrix {

namespace fs = std::filesystem;

// The string packs step of a run: fetches and reads the chosen packs of every collection
// that is installed or updated, merges them into the records of the packages they hold
// strings for, and keeps them in a download folder. A pack that cannot be fetched or read,
// or a record it concerns that cannot be read or written, fails its collection.
class StringPackStep {
  public:
    explicit StringPackStep(GalleryRunContext& run) : run_(run) {}

    void Apply();

  private:
    // A string pack read for a collection of the run.
    struct LoadedPack {
        CGalleryCollection* collection;
        std::string name;
        CGalleryI18N strings;
    };
    // Fetches and reads one pack of the collection; the reason in `why` on failure.
    [[nodiscard]] HResult Load(const CGalleryCollection& collection, const std::string& name,
                               CGalleryI18N& strings, FailureDetail& why);
    // Merges the packs that hold strings for the record's package and saves it; a record
    // that cannot be read or written fails the collections whose packs it needed.
    void ApplyToRecord(const fs::path& record, const std::vector<LoadedPack>& packs);
    // The pack did not apply: its collection fails with the reason.
    void Fail(CGalleryCollection& collection, const std::string& name, HResult code,
              FailureDetail why);
    [[nodiscard]] HResult SaveRecord(const ManifestDocument& document,
                                     const fs::path& record) const;

    GalleryRunContext& run_;
};

}  // namespace curatrix
