#pragma once

#include "formats/manifest_document.h"
#include "platform/result.h"

namespace curatrix {

// AddInstalledPackage's answer when the package replaced a record that was already there.
inline constexpr HResult kPackageReplaced = 4;

// Installs an opened package into a gallery (the gallery manifest's path names its folder):
// copies the package manifest to its record in the gallery's record folder, copies every
// resource file from the package's folder into the gallery (each replaced whole, never
// half written), then merges the package's organizations, items and resources into the
// gallery manifest by identifier (MergeManifestNodes) and marks the gallery modified.
// Returns 0 for a new package, kPackageReplaced when a record existed, E_INVALIDARG before
// anything is written when an href is unsafe (absolute, leaving the gallery through "..",
// or naming the gallery's own manifest or records), E_FAIL when a copy fails (the record
// then stays). The package's nodes move into the gallery: discard the package afterwards.
HResult AddInstalledPackage(ManifestDocument& gallery, ManifestDocument& package);

// Uninstalls a package opened from its record: takes its resources, then the folders and
// organizations left empty, out of the gallery manifest; deletes each removed resource's
// file unless a resource left in the gallery still uses it; deletes the record. Returns 0,
// E_INVALIDARG before anything changes when an href of the package is unsafe, E_FAIL when
// the record cannot be deleted.
HResult RemoveInstalledPackage(ManifestDocument& gallery, ManifestDocument& package);

}  // namespace curatrix
