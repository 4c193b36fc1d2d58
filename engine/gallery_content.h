#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formats/manifest_document.h"
#include "platform/result.h"

namespace curatrix {

namespace fs = std::filesystem;

// The gallery folder of a gallery manifest: the folder its path names, or the folder that
// holds the manifest file. Empty when the document has no path.
fs::path GalleryLocationOf(const ManifestDocument& gallery);

// The manifest file of a document whose path may name its folder.
fs::path ManifestFileOf(const ManifestDocument& document);

// The normalised form of a resource href ("/" between parts, no "." parts), or nullopt when
// the href may not be used inside a gallery: empty, absolute, with a drive letter or a ".."
// part, or naming the gallery's own files (its "imsmanifest.xml" or anything in its record
// folder; compared without regard to case, as galleries may live on such file systems) or
// a working file of a run (IsWorkingFileName), which the run would delete again.
[[nodiscard]] std::optional<std::string> GalleryHref(std::string_view href);

// Whether the href is allowed and already in normal form (GalleryHref would give it back
// unchanged): the usual case, answered without allocating.
[[nodiscard]] bool IsNormalGalleryHref(std::string_view href);

// Why GalleryHref refuses the href, in English words ("it is an absolute path"); empty when
// it is allowed.
[[nodiscard]] std::string GalleryHrefRefusal(std::string_view href);

// E_INVALIDARG when any resource of the document has an href that GalleryHref refuses; then
// `refused_href` is the first such href (GalleryHrefRefusal tells why).
[[nodiscard]] HResult CheckResourceHrefs(const ManifestDocument& document,
                                         std::string* refused_href = nullptr);

// The files a package writes into the gallery: the normal form of each resource's href,
// once, in the order of ForEachResource; hrefs that GalleryHref refuses are left out.
[[nodiscard]] std::vector<std::string> PackageGalleryFiles(const ManifestDocument& package);

// Calls visit(resource) for every resource of the document, organization by organization,
// each folder's child folders before its own resources. Iterative: folder depth is
// unbounded in a file.
template <typename Visit>
void ForEachResource(const ManifestDocument& document, Visit visit) {
    std::vector<const ManifestItem*> pending;
    for (const ManifestOrganization* organization : document.organizations) {
        for (auto it = organization->items.end(); it != organization->items.begin();) {
            pending.push_back(*--it);
        }
        while (!pending.empty()) {
            const ManifestItem* item = pending.back();
            pending.pop_back();
            for (const ManifestResource* resource : item->resources) {
                visit(*resource);
            }
            for (auto it = item->children.end(); it != item->children.begin();) {
                pending.push_back(*--it);
            }
        }
    }
}

// The hrefs of many resources, in normal form, kept as 64-bit hashes in one flat table:
// a gallery of hundreds of thousands of resources is checked without a string copy or a
// pointer per href. Two different hrefs may share a hash (about one pair in 10^9 among a
// million hrefs); the set then answers "present" for an href it never saw. Use it only
// where that answer errs on the safe side, keeping a file rather than deleting it.
class GalleryHrefSet {
  public:
    // Adds the normal form of an href: true when it was new, false when it was (or seemed)
    // there already or the href is refused by GalleryHref.
    bool Insert(std::string_view href);
    // Adds the hrefs of every resource of the document.
    void InsertAll(const ManifestDocument& document);
    // Whether the normal form of the href is (or seems) in the set.
    [[nodiscard]] bool Contains(std::string_view href) const;
    std::size_t size() const { return count_; }

    // The hash under which the normal form of an href is kept; none for a refused href.
    [[nodiscard]] static std::optional<std::uint64_t> HashOf(std::string_view href);

  private:
    // The slot holding the hash, or the empty slot where it belongs.
    std::size_t Slot(std::uint64_t hash) const;
    void Grow();

    std::vector<std::uint64_t> slots_;  // 0: empty (a hash of 0 is stored as 1)
    std::size_t count_ = 0;
};

// How many resources of a gallery use each file, kept while packages go out, so that
// removing many packages costs time in proportion to what they hold rather than rebuilding
// the gallery's set for every package. Shares GalleryHrefSet's hashes and its safe error:
// a collision only keeps a file.
class GalleryHrefUses {
  public:
    // Counts every resource of the document; call it before anything is removed.
    void AddAll(const ManifestDocument& document);
    // One use more.
    void Add(std::string_view href);
    // One use fewer; true when nothing uses the file any more.
    bool Release(std::string_view href);
    // Whether anything counted uses the file (or seems to: a shared hash keeps it).
    [[nodiscard]] bool Uses(std::string_view href) const;

  private:
    std::unordered_map<std::uint64_t, std::uint32_t> counts_;
};

}  // namespace curatrix
