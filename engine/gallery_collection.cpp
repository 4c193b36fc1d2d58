/*
 * Holds one catalogue collection's packages and string packs, and folds each added package's
 * installed state into collection-wide summaries as it arrives, so the getters need no scan. The
 * summaries are the greatest installed version, whether any package is installed and whether an
 * update is available. The fetch and removal queries walk the packages in catalogue order and
 * return pointers into the collection's own vector, so those pointers are valid only until the
 * next AddFile. Collections are found by identifier either by a linear scan of the list or through
 * an index built once over it.
 */
#include "engine/gallery_collection.h"

#include "engine/version_text.h"

namespace curatrix {

std::string CGalleryCollection::Title(std::string_view language) const {
    const auto title = titles_.Pick(language);
    return title ? std::string(*title) : std::string();
}

void CGalleryCollection::AddFile(CGalleryCollectionFile file) {
    if (file.installed) {
        anyInstalled_ = true;
        // With >=, a later package whose version ties the current greatest replaces its text.
        if (CompareVersionText(file.installedVersion, installedVersion_) >= 0) {
            installedVersion_ = file.installedVersion;
        }
    }
    // Once true it stays true. A package that is not installed keeps needsUpdate at its default of
    // true, so it sets this as well.
    updateAvailable_ = updateAvailable_ || file.needsUpdate;
    files_.push_back(std::move(file));
}

void CGalleryCollection::SetStringPack(std::string language, std::string file_name,
                                       std::optional<std::string> sha256) {
    // A pack entry without the attribute leaves any digest stored earlier under the same file name
    // in place.
    if (sha256) {
        stringPackSha256_.insert_or_assign(file_name, std::move(*sha256));
    }
    // Each language holds one pack: a second pack for the same language replaces the first, while
    // the first's digest entry stays.
    stringPacks_.insert_or_assign(std::move(language), std::move(file_name));
}

const std::string* CGalleryCollection::StringPackSha256(const std::string& file_name) const {
    const auto found = stringPackSha256_.find(file_name);
    return found == stringPackSha256_.end() ? nullptr : &found->second;
}

std::vector<std::string> CGalleryCollection::PackagesToFetch(bool only_needed) const {
    std::vector<std::string> names;
    for (const CGalleryCollectionFile* file : FilesToFetch(only_needed)) {
        names.push_back(file->name);
    }
    return names;
}

std::vector<const CGalleryCollectionFile*> CGalleryCollection::FilesToFetch(
    bool only_needed) const {
    std::vector<const CGalleryCollectionFile*> files;
    files.reserve(files_.size());
    for (const CGalleryCollectionFile& file : files_) {
        // Only an installed package with needsUpdate false is skipped, and only when only_needed
        // is true.
        if (!only_needed || !file.installed || file.needsUpdate) {
            files.push_back(&file);
        }
    }
    return files;
}

std::vector<fs::path> CGalleryCollection::InstalledRecordPaths() const {
    std::vector<fs::path> paths;
    for (const CGalleryCollectionFile& file : files_) {
        if (file.installed) {
            paths.push_back(file.recordPath);
        }
    }
    return paths;
}

std::vector<const CGalleryCollectionFile*> CGalleryCollection::InstalledFiles() const {
    std::vector<const CGalleryCollectionFile*> installed;
    for (const CGalleryCollectionFile& file : files_) {
        if (file.installed) {
            installed.push_back(&file);
        }
    }
    return installed;
}

CGalleryCollection* FindCollection(const CollectionList& collections, std::string_view identifier) {
    for (const auto& collection : collections) {
        if (collection->identifier() == identifier) {
            return collection.get();
        }
    }
    return nullptr;
}

CollectionIndex::CollectionIndex(const CollectionList& collections) {
    // The keys view each collection's own identifier string, so changing an identifier after
    // building leaves a stale key.
    byIdentifier_.reserve(collections.size());
    for (const auto& collection : collections) {
        // emplace keeps the first of two collections with one identifier, as the scan does.
        byIdentifier_.emplace(collection->identifier(), collection.get());
    }
}

CGalleryCollection* CollectionIndex::Find(std::string_view identifier) const {
    const auto found = byIdentifier_.find(identifier);
    return found != byIdentifier_.end() ? found->second : nullptr;
}

}  // namespace curatrix
