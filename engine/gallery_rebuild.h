#pragma once

#include <string>
#include <vector>

#include "engine/failure_detail.h"
#include "formats/manifest_document.h"
#include "formats/manifest_reader.h"
#include "platform/process.h"
#include "platform/result.h"

namespace curatrix {

// Rebuilds a gallery manifest from the installed-content records of its gallery, under the
// manifest lock:
// 1. every record "imsmanifest*.xml" of the record folder is read in listing order and its
//    organizations are merged into one new manifest by identifier (MergeManifestNodes);
//    a damaged record or one with an unsafe href is left out, as the record index leaves
//    it out: its package counts as not installed. A record that exists but cannot be read
//    (IsReadFailure), or a record folder that cannot be listed, stops the rebuild: what
//    such a record lists is not known, so nothing may be taken for unused;
// 2. the new manifest keeps the gallery's own metadata and string versions, is saved over
//    the gallery manifest's path and replaces the gallery's organizations;
// 3. content files the gallery put there and no record uses any more are deleted: the files
//    of resources of the gallery manifest as it was before, plus `removed_hrefs` (resources
//    of records dropped by the caller in the same run), that no resource of the new
//    manifest uses. Nothing else in the gallery folder is touched.
// The observer sees the fraction of records read (a negative answer stops the rebuild
// before anything is saved or deleted) and 1 when the rebuild is done. Returns 0, the
// observer's status, the failure to read a record or to list their folder (`why` names it
// and the cause), or the save's failure; after a failure nothing is changed or deleted.
[[nodiscard]] HResult RebuildGalleryManifest(ManifestDocument& gallery,
                                             IGalleryManifestOpenObserver* observer = nullptr,
                                             const std::vector<std::string>& removed_hrefs = {},
                                             const WaitHook& hook = {},
                                             FailureDetail* why = nullptr);

}  // namespace curatrix
