/*
 * Decides which resource hrefs may name files inside a gallery and brings the allowed ones into
 * one normal form. On that form it builds a package's file list, a hashed membership set and a use
 * count per file for removals. Each check first tries IsNormalGalleryHref, which accepts the
 * common already-normal case without allocating, and falls back to SafeRelativePath only for the
 * rest. GalleryHrefSet and GalleryHrefUses both key on HashOf, so an href and any spelling that
 * normalises to it land on the same hash.
 */
#include "engine/gallery_content.h"

#include <algorithm>

#include "formats/gallery_paths.h"
#include "platform/file_util.h"
#include "platform/text.h"

namespace curatrix {

// A path that is not an existing folder is taken as the manifest file itself, so its parent is the
// gallery.
fs::path GalleryLocationOf(const ManifestDocument& gallery) {
    if (gallery.path.empty() || IsFolder(gallery.path)) {
        return gallery.path;
    }
    return gallery.path.parent_path();
}

// A folder path gets the manifest name appended; any other path, empty included, is returned as
// the file.
fs::path ManifestFileOf(const ManifestDocument& document) {
    if (!document.path.empty() && IsFolder(document.path)) {
        return document.path / kGalleryManifestName;
    }
    return document.path;
}

namespace {

// The gallery's own files, which no resource may name.
bool IsGalleryFile(std::string_view normalised) {
    // The part before the first '/', or the whole href when it has none: "a/b" gives "a".
    const std::string_view first = normalised.substr(0, normalised.find('/'));
    // Both tests ignore ASCII case, so a differently cased manifest name or record folder is
    // refused too.
    return EqualsIgnoreCaseAscii(normalised, kGalleryManifestName) ||
           EqualsIgnoreCaseAscii(first, kRecordFolderName);
}

// Also the names of the working files a run writes and deletes again.
bool IsOwnFile(std::string_view normalised) {
    return IsGalleryFile(normalised) || IsWorkingFileName(normalised);
}

}  // namespace

bool IsNormalGalleryHref(std::string_view href) {
    // Anything that would need normalising, such as a backslash, fails this fast test and is left
    // to the slower path in GalleryHref.
    if (href.empty() || href.find('\\') != std::string_view::npos ||
        href.find('\0') != std::string_view::npos) {
        return false;
    }
    if (href.size() >= 2 && href[1] == ':') {
        return false;  // a drive letter, or at least something SafeRelativePath looks at
    }
    // Walks the '/'-separated parts. "a//b" yields an empty middle part and is refused, so only
    // the canonical spelling passes.
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(href.find('/', start), href.size());
        const std::string_view part = href.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;  // also a leading or trailing "/"
        }
        if (end == href.size()) {
            break;
        }
        start = end + 1;
    }
    // Even a well-formed href is refused when it names the gallery's own files or a run's working
    // files.
    return !IsOwnFile(href);
}

std::optional<std::string> GalleryHref(std::string_view href) {
    if (IsNormalGalleryHref(href)) {
        return std::string(href);
    }
    // For an href that is not already normal, SafeRelativePath decides whether it can be read as a
    // relative path inside the gallery; its generic form is what is returned.
    const std::optional<fs::path> relative = SafeRelativePath(href);
    if (!relative) {
        return std::nullopt;
    }
    std::string normalised = relative->generic_string();
    // The own-file test runs again on the normalised form, which catches a spelling that only
    // matches after normalising.
    if (IsOwnFile(normalised)) {
        return std::nullopt;
    }
    return normalised;
}

std::string GalleryHrefRefusal(std::string_view href) {
    // The first test only spares an allocation; the second is the real one, so the reasons below
    // are reached only for refused hrefs.
    if (IsNormalGalleryHref(href) || GalleryHref(href)) {
        return {};
    }
    if (href.empty()) {
        return "it is empty (an href the reader cannot decode reads as empty)";
    }
    if (href.find('\0') != std::string_view::npos) {
        return "it holds a NUL character";
    }
    std::string normalised(href);
    std::replace(normalised.begin(), normalised.end(), '\\', '/');
    // front() is valid here because the empty href returned above.
    if (normalised.front() == '/') {
        return "it is an absolute path";
    }
    if (normalised.size() >= 2 && normalised[1] == ':') {
        return "it begins with a drive letter";
    }
    // Any failure of SafeRelativePath not caught by the absolute and drive-letter tests is
    // reported with the ".." sentence.
    const std::optional<fs::path> relative = SafeRelativePath(normalised);
    if (!relative) {
        return "it leads out of the gallery through a \"..\" part";
    }
    const std::string tidy = relative->generic_string();
    if (IsGalleryFile(tidy)) {
        return "it names the gallery's own imsmanifest.xml or its Uninstall folder";
    }
    // What remains, once the path is relative and is not a gallery file, is put down to the
    // working-file names.
    return "the name is reserved for the installer's working files (names holding \"" +
           std::string(kWorkingNameMark) + "\", and imsmanifest_temp*.xml at the top)";
}

HResult CheckResourceHrefs(const ManifestDocument& document, std::string* refused_href) {
    // After one href fails, later resources are still visited but no longer tested, so
    // refused_href keeps the first one.
    bool safe = true;
    ForEachResource(document, [&](const ManifestResource& resource) {
        if (safe && !IsNormalGalleryHref(resource.href) && !GalleryHref(resource.href)) {
            safe = false;
            if (refused_href != nullptr) {
                *refused_href = resource.href;
            }
        }
    });
    return safe ? S_OK : E_INVALIDARG;
}

std::vector<std::string> PackageGalleryFiles(const ManifestDocument& package) {
    std::vector<std::string> files;
    // Keyed on the full string rather than a hash, so two distinct files that share a hash both
    // stay in the list.
    std::unordered_set<std::string> seen;  // exact: a file is never left out
    ForEachResource(package, [&](const ManifestResource& resource) {
        std::optional<std::string> href = GalleryHref(resource.href);
        if (href && seen.insert(*href).second) {
            files.push_back(std::move(*href));
        }
    });
    return files;
}

std::optional<std::uint64_t> GalleryHrefSet::HashOf(std::string_view href) {
    std::uint64_t hash = 0;
    if (IsNormalGalleryHref(href)) {
        hash = std::hash<std::string_view>{}(href);
    } else if (const std::optional<std::string> normalised = GalleryHref(href)) {
        hash = std::hash<std::string_view>{}(*normalised);
    } else {
        return std::nullopt;
    }
    // 0 marks an empty slot in the table, so a real hash of 0 is stored as 1. This adds one more
    // possible collision, which errs toward keeping a file.
    return hash == 0 ? 1 : hash;
}

std::size_t GalleryHrefSet::Slot(std::uint64_t hash) const {
    // The table size is a power of two (256, then doubled), so the mask takes the hash modulo the
    // size. Linear probing then steps to the next slot, wrapping at the end.
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    // The loop ends because Insert keeps the table at most half full, so an empty slot always
    // exists.
    while (slots_[slot] != 0 && slots_[slot] != hash) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

void GalleryHrefSet::Grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    // The first growth allocates 256 slots; each later one doubles the table and places every
    // stored hash at its new position.
    slots_.assign(old.empty() ? 256 : old.size() * 2, 0);
    for (const std::uint64_t hash : old) {
        if (hash != 0) {
            slots_[Slot(hash)] = hash;
        }
    }
}

bool GalleryHrefSet::Insert(std::string_view href) {
    const std::optional<std::uint64_t> hash = HashOf(href);
    if (!hash) {
        return false;
    }
    // The first insert allocates the table. With 256 slots, the 128th entry still fits (128*2 =
    // 256) and the 129th doubles the table, so at most half the slots are ever full.
    if ((count_ + 1) * 2 > slots_.size()) {
        Grow();
    }
    const std::size_t slot = Slot(*hash);
    // An occupied slot here holds this same hash: a duplicate href, or a different one that shares
    // its hash.
    if (slots_[slot] != 0) {
        return false;
    }
    slots_[slot] = *hash;
    ++count_;
    return true;
}

void GalleryHrefSet::InsertAll(const ManifestDocument& document) {
    ForEachResource(document, [&](const ManifestResource& resource) { Insert(resource.href); });
}

bool GalleryHrefSet::Contains(std::string_view href) const {
    const std::optional<std::uint64_t> hash = HashOf(href);
    // An empty table has no slots to probe, so emptiness is tested before Slot.
    return hash && !slots_.empty() && slots_[Slot(*hash)] != 0;
}

void GalleryHrefUses::AddAll(const ManifestDocument& document) {
    ForEachResource(document, [&](const ManifestResource& resource) { Add(resource.href); });
}

void GalleryHrefUses::Add(std::string_view href) {
    if (const auto hash = GalleryHrefSet::HashOf(href)) {
        // Refused hrefs are never counted, so Release later treats them as unused and keeps the
        // file.
        ++counts_[*hash];
    }
}

bool GalleryHrefUses::Release(std::string_view href) {
    const auto hash = GalleryHrefSet::HashOf(href);
    if (!hash) {
        return false;
    }
    const auto it = counts_.find(*hash);
    if (it == counts_.end()) {
        return false;  // never counted: keep the file
    }
    // Two resources share a file: the first Release brings the count to 1 and answers false, the
    // second erases the entry and answers true.
    if (--it->second > 0) {
        return false;
    }
    counts_.erase(it);
    return true;
}

bool GalleryHrefUses::Uses(std::string_view href) const {
    const auto hash = GalleryHrefSet::HashOf(href);
    return hash && counts_.count(*hash) != 0;
}

}  // namespace curatrix
