#pragma once

#include "engine/failure_detail.h"
#include "engine/gallery_content.h"
#include "engine/package_journal.h"
#include "formats/manifest_document.h"
#include "formats/package_archive.h"
#include "platform/result.h"

namespace curatrix {

// AddInstalledPackage's answer when the package replaced a record that was already there.
inline constexpr HResult kPackageReplaced = 4;
// A package whose manifest names another package than the catalogue does.
inline constexpr HResult kPackageIdentifierMismatch = static_cast<HResult>(0x80040201u);

// Installs an opened package into a gallery (the gallery manifest's path names its folder):
// copies every resource file from the package's folder into the gallery (each replaced
// whole, never half written), then copies the package manifest to its record in the
// gallery's record folder, then merges the package's organizations, items and resources
// into the gallery manifest by identifier (MergeManifestNodes) and marks the gallery
// modified. Returns 0 for a new package, kPackageReplaced when a record existed,
// E_INVALIDARG before anything is written when an href is unsafe (absolute, leaving the
// gallery through "..", or naming the gallery's own manifest or records), the copy's code
// when a copy fails (E_FAIL, or the system's error such as a full disk; no new record is
// written then). The package's nodes
// move into the gallery: discard the package afterwards.
// A package read with OpenManifestFromArchive passes its open archive: its files and its
// record are extracted from there. With `flush` false nothing is flushed to disk file by
// file; the caller syncs the gallery's file system (SyncFileSystemOf) before it counts on
// the package being on disk.
// When a record existed, the old version's nodes leave the gallery manifest before the new
// ones go in, and the files that only the old version listed are deleted once the new record
// is written (so records always say what is installed).
// No write or delete passes through a symbolic link below the gallery folder
// (kPathThroughLink). A caller that changes many packages passes the gallery's use counts
// (counted before the first change; kept in step here); `why` receives the reason of a
// failure. With a journal, the files are journalled before the first one is written
// (nothing is written when that fails) and leave the journal once the record is written.
[[nodiscard]] HResult AddInstalledPackage(ManifestDocument& gallery, ManifestDocument& package,
                                          PackageArchive* archive = nullptr, bool flush = true,
                                          GalleryHrefUses* uses = nullptr,
                                          FailureDetail* why = nullptr,
                                          PackageJournal* journal = nullptr);

// Uninstalls a package opened from its record: takes its resources, then the folders and
// organizations left empty, out of the gallery manifest, deletes every file of the package
// (those the record lists and those of the resources taken out) that no resource left in
// the gallery uses, and only then deletes the record. Returns 0, E_INVALIDARG before
// anything changes when an href of the package is unsafe, the first failure to delete a
// file (every other file was tried; the record stays, so that a repeat finds the package
// and finishes the job; the caller brings the gallery manifest back in step with the
// records), or E_FAIL (kPathThroughLink) when the record cannot be deleted. A file on the
// far side of a symbolic link stays where it is. A caller that removes many packages passes
// the gallery's use counts (counted before the first removal), so the gallery is not walked
// again for each package; a failed removal leaves its files counted.
[[nodiscard]] HResult RemoveInstalledPackage(ManifestDocument& gallery, ManifestDocument& package,
                                             GalleryHrefUses* uses = nullptr,
                                             FailureDetail* why = nullptr);

}  // namespace curatrix
