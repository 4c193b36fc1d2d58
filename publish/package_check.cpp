/*
 * Checks a package or string pack, given as a folder or an archive, the way the installer will see
 * it, and gathers the facts the catalogue needs: identifier, version, object count, installed
 * bytes, file list and string versions. Folder checks first list files with ListFolderFiles, which
 * reports unpublishable names, links and special files. Both package checks then parse
 * imsmanifest.xml with ParseManifest and run CheckIdentity and CheckResources; they differ only in
 * how a resource's size is found. String packs load through CGalleryI18N, and TakeStringPack vets
 * their language and version texts. Each check resets its facts first, keeps going after a fault
 * where it can, and returns false whenever it added a fault.
 */
#include "publish/package_check.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/gallery_content.h"
#include "formats/gallery_paths.h"
#include "formats/manifest_document.h"
#include "formats/manifest_reader.h"
#include "formats/package_archive.h"
#include "formats/sax_reader.h"
#include "i18n/gallery_i18n.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/text.h"

namespace curatrix {

namespace {

constexpr std::string_view kStringPackEntry = "i18n.xml";

std::string Say(std::string_view pattern, const std::vector<std::string>& arguments = {}) {
    return FormatText(GetString(pattern), arguments);
}

std::size_t LineOf(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// A text counts as UTF-8 only when converting it to UTF-16 and back gives exactly the same bytes.
bool IsUtf8(std::string_view text) {
    return Utf16ToUtf8(Utf8ToUtf16(text)) == text;
}

struct FolderFile {
    std::string name;
    std::uint64_t size = 0;
};

// Every file below the folder, by relative name in byte order. Links and special files are
// faults: the installer refuses links in archives, and packing what a link points to would
// publish something from outside the package.
bool ListFolderFiles(const fs::path& folder, const std::string& where,
                     std::vector<FolderFile>& files, PublishFaults& faults) {
    // Success is judged by whether the fault count grew, so faults from earlier checks already in
    // the list do not count against this folder.
    const std::size_t before = faults.size();
    // An explicit stack of (folder, name prefix) pairs stands in for recursion. The prefix ends in
    // "/", so a file in "sub" comes out as "sub/file".
    std::vector<std::pair<fs::path, std::string>> pending{{folder, std::string()}};
    while (!pending.empty()) {
        auto [path, prefix] = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(path, ec);
        if (ec) {
            faults.Add(where + (prefix.empty() ? "" : "/" + prefix), Say("folder"),
                       Say("it cannot be read: %s", {ec.message()}));
            continue;
        }
        // increment(ec) reports errors through ec instead of throwing. The loop stops on one, and
        // the check after the loop reports it.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            const std::string name = prefix + entry.path().filename().string();
            std::error_code status_ec;
            const fs::file_status status = entry.symlink_status(status_ec);
            // The name is vetted before the file's type, so a bad name is reported even for a
            // folder. That folder is then not descended into, and its contents are not listed.
            if (!IsPublishableName(name)) {
                faults.Add(where, Say("file %s", {name}),
                           Say("the name is not safe in a package: it must be UTF-8 without "
                               "control characters or \"\\\""));
            } else if (IsWorkingFileName(name)) {
                // The installer would take it for a file of its own and delete it.
                faults.Add(where, Say("file %s", {name}),
                           Say("the name is reserved for the installer's working files: %s",
                               {"it holds \"" + std::string(kWorkingNameMark) +
                                "\" or is imsmanifest_temp*.xml at the top"}));
            } else if (status_ec) {
                faults.Add(where, Say("file %s", {name}),
                           Say("it cannot be read: %s", {status_ec.message()}));
            } else if (fs::is_symlink(status)) {
                faults.Add(where, Say("file %s", {name}),
                           Say("it is a symbolic link; a package holds regular files only"));
            } else if (fs::is_directory(status)) {
                // A folder is queued rather than listed and adds no entry of its own, so only
                // regular files appear in `files`.
                pending.emplace_back(entry.path(), name + "/");
            } else if (!fs::is_regular_file(status)) {
                faults.Add(where, Say("file %s", {name}),
                           Say("it is not a regular file; a package holds regular files only"));
            } else {
                std::error_code size_ec;
                const std::uintmax_t size = entry.file_size(size_ec);
                if (size_ec) {
                    faults.Add(where, Say("file %s", {name}),
                               Say("it cannot be read: %s", {size_ec.message()}));
                } else {
                    files.push_back({name, static_cast<std::uint64_t>(size)});
                }
            }
        }
        if (ec) {
            // The listing broke off: the files after it would be missing from the package.
            faults.Add(where + (prefix.empty() ? "" : "/" + prefix), Say("folder"),
                       Say("it cannot be read: %s", {ec.message()}));
        }
    }
    // Sorted by the bytes of the full relative name, so the order does not depend on the
    // filesystem's listing. "a/b" comes before "a0" because '/' (0x2F) is below '0' (0x30).
    std::sort(files.begin(), files.end(),
              [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
    return faults.size() == before;
}

// Reads the manifest as the installer reads it from an archive: from memory, strictly
// nested. A failure is told with the line where the reader stopped.
bool ParseManifest(const std::string& bytes, const std::string& manifest_where,
                   const fs::path& path, ManifestDocument& document, PublishFaults& faults) {
    document.path = path;
    ORVANSaxOpenXmlHandler handler(document, nullptr);
    std::size_t offset = 0;
    // `offset` receives where the reader stopped. LineOf turns it into the line number given in
    // the fault.
    const HResult hr = SaxParseBuffer(bytes.data(), bytes.size(), handler, &offset);
    if (Failed(hr)) {
        faults.Add(
            manifest_where + " line " + std::to_string(LineOf(bytes, offset)),
            Say("package manifest"),
            Say("it cannot be read as a content-package manifest (%s)", {DescribeFailure(hr)}));
        return false;
    }
    return true;
}

bool CheckIdentity(const ManifestDocument& document, const std::string& manifest_where,
                   PackageFacts& facts, PublishFaults& faults) {
    // The facts take identifier and version even when they are empty. Both are checked, so both
    // faults can appear in one run.
    facts.identifier = document.metadata.identifier;
    facts.version = document.metadata.version;
    bool good = true;
    if (IsEmptyText(facts.identifier)) {
        faults.Add(manifest_where, Say("package manifest"),
                   Say("it has no identifier (lom:general/lom:identifier/lom:entry), so the "
                       "installer cannot tell which package it is"));
        good = false;
    }
    if (IsEmptyText(facts.version)) {
        faults.Add(manifest_where, Say("package manifest"),
                   Say("it has no version (lom:lifeCycle/lom:version), so the catalogue "
                       "cannot offer updates of it"));
        good = false;
    }
    return good;
}

// Every resource: an href a gallery allows, whose file `size_of` finds. Counts the objects
// and the bytes of the distinct files.
template <typename SizeOf>
bool CheckResources(const ManifestDocument& document, const std::string& where, PackageFacts& facts,
                    PublishFaults& faults, SizeOf size_of) {
    bool good = true;
    // Keyed by the normalized href from GalleryHref, so two resources naming the same file add its
    // bytes once. `objects` counts every resource, including duplicates and refused ones.
    std::unordered_set<std::string> counted;
    ForEachResource(document, [&](const ManifestResource& resource) {
        ++facts.objects;
        const std::optional<std::string> href = GalleryHref(resource.href);
        if (!href) {
            faults.Add(where, Say("resource %s", {resource.href}),
                       Say("its href is not allowed in a gallery: %s",
                           {GalleryHrefRefusal(resource.href)}));
            good = false;
            return;
        }
        // A file already looked up, whether it was found or not, is neither looked up nor reported
        // again.
        if (!counted.insert(*href).second) {
            return;
        }
        std::uint64_t size = 0;
        std::string why;
        if (!size_of(*href, size, why)) {
            faults.Add(where, Say("resource %s", {resource.href}), why);
            good = false;
            return;
        }
        facts.installedBytes += size;
    });
    return good;
}

}  // namespace

// Refuses empty names, backslashes, text that fails the UTF-8 round trip, control bytes below
// 0x20, DEL, a leading "/", a drive prefix such as "C:x", and any empty, "." or ".." part. "a//b",
// "a/./b" and "a/" all fail; "a/b.txt" passes.
bool IsPublishableName(std::string_view name) {
    if (name.empty() || name.find('\\') != std::string_view::npos || !IsUtf8(name)) {
        return false;
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    if (name.front() == '/' || (name.size() >= 2 && name[1] == ':')) {
        return false;
    }
    // Walks the parts between slashes. `end` is clamped to the size, so the last part, which has
    // no slash after it, goes through the same code.
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (end == name.size()) {
            return true;
        }
        start = end + 1;
    }
}

bool CheckPackageFolder(const fs::path& folder, const std::string& where, PackageFacts& facts,
                        PublishFaults& faults) {
    facts = PackageFacts();
    std::vector<FolderFile> files;
    bool good = ListFolderFiles(folder, where, files, faults);
    // The string_view keys point into the names in `files`, which is not changed while the map is
    // in use.
    std::unordered_map<std::string_view, std::uint64_t> sizes;
    for (const FolderFile& file : files) {
        sizes.emplace(file.name, file.size);
        facts.files.push_back(file.name);
    }
    const std::string manifest_where = where + "/" + std::string(kGalleryManifestName);
    // A manifest that is a folder, link or special file was left out of `files`, so it is reported
    // as missing here as well.
    if (sizes.count(kGalleryManifestName) == 0) {
        faults.Add(where, Say("package manifest"),
                   Say("the folder holds no regular file imsmanifest.xml"));
        return false;
    }
    std::string bytes;
    if (const int error = ReadWholeFile(folder / kGalleryManifestName, bytes); error != 0) {
        faults.Add(manifest_where, Say("package manifest"),
                   Say("it cannot be read: %s", {DescribeFailure(HResultFromErrno(error))}));
        return false;
    }
    ManifestDocument document;
    if (!ParseManifest(bytes, manifest_where, folder / kGalleryManifestName, document, faults)) {
        return false;
    }
    // CheckIdentity sits on the left of &&, so it runs even when the listing already failed.
    // CheckResources below is placed the same way for the same reason.
    good = CheckIdentity(document, manifest_where, facts, faults) && good;
    good = CheckResources(document, where, facts, faults,
                          [&](const std::string& href, std::uint64_t& size, std::string& why) {
                              const auto found = sizes.find(href);
                              if (found == sizes.end()) {
                                  why = Say("its file %s is not in the package folder", {href});
                                  return false;
                              }
                              size = found->second;
                              return true;
                          }) &&
           good;
    return good;
}

bool CheckPackageArchive(const fs::path& archive, const std::string& where, PackageFacts& facts,
                         PublishFaults& faults) {
    facts = PackageFacts();
    PackageArchive package;
    if (!package.Open(archive)) {
        faults.Add(where, Say("package archive"),
                   Say("the installer would refuse it: %s", {package.refusal()}));
        return false;
    }
    // Two entries with the manifest's name are refused before anything is read.
    if (package.NamedMoreThanOnce(kGalleryManifestName)) {
        faults.Add(where, Say("package manifest"),
                   Say("the archive holds more than one imsmanifest.xml"));
        return false;
    }
    std::string bytes;
    if (!package.Read(kGalleryManifestName, bytes)) {
        faults.Add(where, Say("package manifest"),
                   Say("the archive holds no readable imsmanifest.xml"));
        return false;
    }
    // Archive faults read "pkg.zip: imsmanifest.xml", while folder faults use "/" between folder
    // and file.
    const std::string manifest_where = where + ": " + std::string(kGalleryManifestName);
    ManifestDocument document;
    if (!ParseManifest(bytes, manifest_where, archive, document, faults)) {
        return false;
    }
    bool good = CheckIdentity(document, manifest_where, facts, faults);
    // One buffer serves every resource. Each entry is read in full, which shows that it can be
    // read and gives its uncompressed size.
    std::string data;
    good = CheckResources(document, where, facts, faults,
                          [&](const std::string& href, std::uint64_t& size, std::string& why) {
                              if (!package.Read(href, data)) {
                                  why = Say("its entry %s is missing from the archive or damaged",
                                            {href});
                                  return false;
                              }
                              size = data.size();
                              return true;
                          }) &&
           good;
    return good;
}

namespace {

bool TakeStringPack(const CGalleryI18N& pack, const std::string& where, StringPackFacts& facts,
                    PublishFaults& faults) {
    facts.language = pack.language();
    bool good = true;
    // Language and version are later joined as "language:version" pairs separated by ";", as in
    // "de:1.0;fr:1.2", so these characters would break that list apart.
    if (IsEmptyText(facts.language) || facts.language.find_first_of(":; ") != std::string::npos) {
        faults.Add(
            where, Say("string pack"),
            Say("its language \"%s\" is empty or holds \":\", \";\" or a space", {facts.language}));
        good = false;
    }
    for (const CGalleryI18N::ManifestEntry& manifest : pack.manifests()) {
        const std::string_view version = manifest.stringVersion;
        // A version may hold spaces. Only ":" and ";" are refused, since only they split the
        // joined list.
        if (IsEmptyText(version) || version.find_first_of(":;") != std::string_view::npos) {
            faults.Add(where, Say("string pack"),
                       Say("its strings for package %s carry no usable languagestringversion "
                           "(empty, or holding \":\" or \";\")",
                           {manifest.identifier}));
            good = false;
            continue;
        }
        // A later entry for the same package identifier replaces the version recorded for it
        // earlier.
        facts.versions.insert_or_assign(manifest.identifier, manifest.stringVersion);
    }
    return good;
}

}  // namespace

bool CheckStringPackFolder(const fs::path& folder, const std::string& where, StringPackFacts& facts,
                           PublishFaults& faults) {
    facts = StringPackFacts();
    std::vector<FolderFile> files;
    bool good = ListFolderFiles(folder, where, files, faults);
    bool has_entry = false;
    for (const FolderFile& file : files) {
        facts.files.push_back(file.name);
        // The names carry their folder prefix, so only an i18n.xml at the top of the folder
        // counts.
        has_entry = has_entry || file.name == kStringPackEntry;
    }
    if (!has_entry) {
        faults.Add(where, Say("string pack"), Say("the folder holds no regular file i18n.xml"));
        return false;
    }
    CGalleryI18N pack;
    if (const HResult hr = pack.Load(folder / kStringPackEntry); Failed(hr)) {
        faults.Add(where + "/" + std::string(kStringPackEntry), Say("string pack"),
                   Say("it cannot be read as a string pack (%s)", {DescribeFailure(hr)}));
        return false;
    }
    // TakeStringPack sits on the left of &&, so it runs and reports its faults even when the
    // listing failed.
    return TakeStringPack(pack, where, facts, faults) && good;
}

bool CheckStringPackArchive(const fs::path& archive, const std::string& where,
                            StringPackFacts& facts, PublishFaults& faults) {
    facts = StringPackFacts();
    CGalleryI18N pack;
    if (const HResult hr = pack.Load(archive); Failed(hr)) {
        faults.Add(where, Say("string pack"),
                   Say("it cannot be read as a string pack: a zip archive holding i18n.xml "
                       "(%s)",
                       {DescribeFailure(hr)}));
        return false;
    }
    return TakeStringPack(pack, where, facts, faults);
}

}  // namespace curatrix
