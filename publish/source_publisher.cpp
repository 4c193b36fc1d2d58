#include "publish/source_publisher.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/catalogue_reader.h"
#include "engine/safe_file_copy.h"
#include "formats/gallery_paths.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "publish/catalogue_signing.h"
#include "publish/catalogue_text.h"
#include "publish/deterministic_archive.h"
#include "publish/package_check.h"
#include "publish/publish_input.h"

namespace curatrix {

namespace {

std::string Say(std::string_view pattern, const std::vector<std::string>& arguments = {}) {
    return FormatText(GetString(pattern), arguments);
}

// A package or pack that passed its checks, waiting to be written.
struct CheckedEntry {
    const PublishEntry* entry = nullptr;
    std::vector<std::string> files;  // a folder's files to pack
};

struct CheckedCollection {
    CatalogueCollection catalogue;
    std::vector<CheckedEntry> packages;  // in step with catalogue.packages
    std::vector<CheckedEntry> packs;     // in step with catalogue.stringPacks
};

// Checks everything the input names and lays out the catalogue, without writing.
class InputChecker {
  public:
    explicit InputChecker(PublishFaults& faults) : faults_(faults) {}

    void Check(const PublishInput& input, std::vector<CheckedCollection>& checked) {
        for (const PublishCollection& collection : input.collections) {
            CheckedCollection out;
            out.catalogue.identifier = collection.identifier;
            out.catalogue.version = collection.version;
            out.catalogue.titles = collection.titles;
            Unique(collectionIds_, collection.identifier, collection.where,
                   Say("collection %s", {collection.identifier}),
                   "the collection identifier %s is also used by %s");
            CheckPacks(collection, out);
            CheckPackages(collection, out);
            checked.push_back(std::move(out));
        }
    }

  private:
    // Records a name that must be used once; a second use is a fault naming the first.
    void Unique(std::map<std::string, std::string>& used, const std::string& key,
                const std::string& where, const std::string& what, std::string_view why) {
        const auto [first, fresh] = used.try_emplace(key, where);
        if (!fresh) {
            faults_.Add(where, what, Say(why, {key, first->second}));
        }
    }

    void CheckOutputName(const PublishEntry& entry, const std::string& what) {
        if (EqualsIgnoreCaseAscii(entry.outputName, kCatalogueName)) {
            faults_.Add(entry.where, what, Say("its file name is the catalogue's own"));
            return;
        }
        // Sources are copied to CDs and servers whose file names ignore case.
        Unique(outputNames_, ToLowerAscii(entry.outputName), entry.where, what,
               "its file name %s in the source is also that of the entry at %s");
    }

    void CheckPacks(const PublishCollection& collection, CheckedCollection& out) {
        std::map<std::string, std::string> languages;
        for (const PublishEntry& entry : collection.stringPacks) {
            const std::string what = Say("string pack %s", {entry.shown});
            CheckOutputName(entry, what);
            StringPackFacts facts;
            const bool good = entry.archive
                                  ? CheckStringPackArchive(entry.path, entry.shown, facts, faults_)
                                  : CheckStringPackFolder(entry.path, entry.shown, facts, faults_);
            if (!good) {
                continue;
            }
            if (!entry.expectedLanguage.empty() && entry.expectedLanguage != facts.language) {
                faults_.Add(entry.where, what,
                            Say("the description says language %s but the pack says %s",
                                {entry.expectedLanguage, facts.language}));
                continue;
            }
            Unique(languages, facts.language, entry.where, what,
                   "the collection already has a string pack for language %s, at %s");
            out.catalogue.stringPacks.push_back({entry.outputName, facts.language, {}});
            out.packs.push_back({&entry, std::move(facts.files)});
            packVersions_.push_back(std::move(facts.versions));
        }
    }

    // The "strings" attribute of a package: language:version of every pack of its
    // collection that holds strings for it, in the packs' order.
    std::string StringVersionsOf(const CheckedCollection& out, std::size_t first_pack,
                                 const std::string& identifier) const {
        std::string text;
        for (std::size_t i = 0; i < out.packs.size(); ++i) {
            const auto& versions = packVersions_[first_pack + i];
            if (const auto found = versions.find(identifier); found != versions.end()) {
                text += (text.empty() ? "" : ";") + out.catalogue.stringPacks[i].language + ":" +
                        found->second;
            }
        }
        return text;
    }

    void CheckPackages(const PublishCollection& collection, CheckedCollection& out) {
        const std::size_t first_pack = packVersions_.size() - out.packs.size();
        for (const PublishEntry& entry : collection.packages) {
            const std::string what = Say("package %s", {entry.shown});
            CheckOutputName(entry, what);
            PackageFacts facts;
            const bool good = entry.archive
                                  ? CheckPackageArchive(entry.path, entry.shown, facts, faults_)
                                  : CheckPackageFolder(entry.path, entry.shown, facts, faults_);
            if (!good) {
                continue;
            }
            if (!entry.expectedIdentifier.empty() && entry.expectedIdentifier != facts.identifier) {
                faults_.Add(entry.where, what,
                            Say("the description names package %s but its manifest says %s",
                                {entry.expectedIdentifier, facts.identifier}));
                continue;
            }
            if (!entry.expectedVersion.empty() && entry.expectedVersion != facts.version) {
                faults_.Add(entry.where, what,
                            Say("the description says version %s but its manifest says %s",
                                {entry.expectedVersion, facts.version}));
                continue;
            }
            // Records are found by identifier: two packages of one identifier would replace
            // each other's record on every install.
            Unique(packageIds_, facts.identifier, entry.where, what,
                   "the package identifier %s is also that of the package at %s");
            out.catalogue.count += facts.objects;
            out.catalogue.diskSize += facts.installedBytes;
            out.catalogue.packages.push_back({entry.outputName,
                                              facts.identifier,
                                              facts.version,
                                              StringVersionsOf(out, first_pack, facts.identifier),
                                              {}});
            out.packages.push_back({&entry, std::move(facts.files)});
        }
    }

    PublishFaults& faults_;
    std::map<std::string, std::string> collectionIds_;
    std::map<std::string, std::string> packageIds_;
    std::map<std::string, std::string> outputNames_;
    std::vector<std::map<std::string, std::string>> packVersions_;
};

// True when `inner` is `outer` or lies below it: by the paths as given, or once the
// symbolic links on the way are resolved.
bool LiesWithin(const fs::path& inner, const fs::path& outer) {
    const auto below = [](const fs::path& a, const fs::path& b) {
        const fs::path relative = a.lexically_relative(b);
        return !relative.empty() && *relative.begin() != "..";
    };
    if (below(inner, outer)) {
        return true;
    }
    std::error_code inner_ec;
    std::error_code outer_ec;
    const fs::path real_inner = fs::weakly_canonical(inner, inner_ec);
    const fs::path real_outer = fs::weakly_canonical(outer, outer_ec);
    return !inner_ec && !outer_ec && below(real_inner, real_outer);
}

// The file names an existing source's catalogue gives its packages and string packs: what a
// publisher wrote there besides the catalogue. False, with a fault, when it does not read.
bool NamesOfOldSource(const fs::path& output, std::set<std::string>& names, PublishFaults& faults) {
    CollectionList collections;
    std::vector<std::string> removals;
    std::string detail;
    if (Failed(ReadCatalogueFile(output / kCatalogueName, RecordIndex{}, collections, removals,
                                 &detail))) {
        faults.Add(output.string(), Say("output folder"),
                   Say("its catalogue does not read, so its own files cannot be told from "
                       "others: %s",
                       {detail}));
        return false;
    }
    names.insert(std::string(kCatalogueName));
    names.insert(std::string(kCatalogueSignatureName));
    for (const auto& collection : collections) {
        for (const CGalleryCollectionFile& file : collection->files()) {
            names.insert(file.name);
        }
        for (const auto& [language, name] : collection->stringPacks()) {
            names.insert(name);
        }
    }
    return true;
}

// Publishing replaces an existing source whole, so it may hold nothing but the files of a
// source: its catalogue and the plain files the catalogue names. Anything else there (a
// folder, a link, a file someone put beside the source) is named and kept. `old_files`
// receives the names of the files found there that may go.
void CheckOldSource(const fs::path& output, std::set<std::string>& old_files,
                    PublishFaults& faults) {
    std::set<std::string> named;
    if (!NamesOfOldSource(output, named, faults)) {
        return;
    }
    std::error_code ec;
    fs::directory_iterator it(output, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        const bool plain_file = fs::is_regular_file(it->symlink_status(type_ec)) && !type_ec;
        if (plain_file && named.count(name) != 0) {
            old_files.insert(name);
        } else {
            faults.Add(it->path().string(), Say("output folder"),
                       Say("the source's catalogue does not name it: publishing replaces the "
                           "folder whole, and deletes only what a publisher wrote there"));
        }
    }
    if (ec) {
        faults.Add(output.string(), Say("output folder"),
                   Say("it cannot be read: %s", {ec.message()}));
    }
}

// An existing output is replaced only when nothing but a source (or nothing) is lost, and
// neither folder lies inside the other: publishing one into the other would pack its own
// output or delete its own input.
// `old_files` receives the files of an existing source, the only ones publishing deletes.
void CheckOutput(const fs::path& tree, const fs::path& output, std::set<std::string>& old_files,
                 PublishFaults& faults) {
    const std::string what = Say("output folder");
    if (LiesWithin(output, tree)) {
        faults.Add(output.string(), what, Say("it lies inside the input tree %s", {tree.string()}));
        return;
    }
    if (LiesWithin(tree, output)) {
        faults.Add(tree.string(), Say("input tree"),
                   Say("it lies inside the output folder %s, which publishing replaces",
                       {output.string()}));
        return;
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(output, ec);
    if (status.type() == fs::file_type::not_found) {
        return;
    }
    if (ec) {
        faults.Add(output.string(), what, Say("it cannot be read: %s", {ec.message()}));
    } else if (fs::is_symlink(status)) {
        faults.Add(output.string(), what,
                   Say("it is a symbolic link; name the folder it points to"));
    } else if (!fs::is_directory(status)) {
        faults.Add(output.string(), what, Say("it exists and is not a folder"));
    } else if (PathExists(output / kCatalogueName)) {
        CheckOldSource(output, old_files, faults);
    } else {
        const bool empty = fs::is_empty(output, ec);
        if (ec) {
            faults.Add(output.string(), what, Say("it cannot be read: %s", {ec.message()}));
        } else if (!empty) {
            faults.Add(output.string(), what,
                       Say("it is not empty and holds no %s: only a source is replaced",
                           {std::string(kCatalogueName)}));
        }
    }
}

// A fault while writing: the file of the source it was for (the folder itself when `name` is
// empty) and why. Returns the code to pass on.
HResult FailWriting(PublishFaults& faults, const fs::path& output, const std::string& name,
                    HResult hr, const std::string& why) {
    faults.Add((name.empty() ? output : output / name).string(), Say("writing the source"), why);
    return Failed(hr) ? hr : E_FAIL;
}

HResult WriteNewFile(const fs::path& path, const std::string& bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
        return HResultFromLastError();
    }
    if (!WriteAllToDescriptor(fd.get(), bytes)) {
        return HResultFromLastError();
    }
    return ::close(fd.Release()) == 0 ? S_OK : HResultFromLastError();
}

// Writes the entries of the checked collections into the staging folder and fills in their
// sizes and digests.
class SourceWriter {
  public:
    SourceWriter(const fs::path& staging, const fs::path& output, PublishFaults& faults)
        : staging_(staging), output_(output), faults_(faults) {}

    HResult Write(std::vector<CheckedCollection>& collections) {
        for (CheckedCollection& collection : collections) {
            for (std::size_t i = 0; i < collection.packages.size(); ++i) {
                std::uint64_t size = 0;
                const HResult hr = WriteEntry(collection.packages[i], false, size,
                                              collection.catalogue.packages[i].sha256);
                if (Failed(hr)) {
                    return hr;
                }
                collection.catalogue.size += size;
            }
            for (std::size_t i = 0; i < collection.packs.size(); ++i) {
                std::uint64_t size = 0;
                const HResult hr = WriteEntry(collection.packs[i], true, size,
                                              collection.catalogue.stringPacks[i].sha256);
                if (Failed(hr)) {
                    return hr;
                }
            }
        }
        return S_OK;
    }

    HResult Fail(const std::string& name, HResult hr, const std::string& why) {
        return FailWriting(faults_, output_, name, hr, why);
    }

  private:
    // The written archive opened as the installer will open it, with the installer's own
    // checks and limits: a folder whose files pass one by one may still make an archive the
    // installer refuses (a file that compresses beyond the ratio limit).
    bool PassesInstallerChecks(const PublishEntry& entry, bool string_pack,
                               const fs::path& target) {
        if (string_pack) {
            StringPackFacts facts;
            return CheckStringPackArchive(target, entry.shown, facts, faults_);
        }
        PackageFacts facts;
        return CheckPackageArchive(target, entry.shown, facts, faults_);
    }

    HResult WriteEntry(const CheckedEntry& checked, bool string_pack, std::uint64_t& size,
                       std::string& sha256) {
        const PublishEntry& entry = *checked.entry;
        const fs::path target = staging_ / entry.outputName;
        if (entry.archive) {
            if (!CopyFileOverwrite(entry.path, target)) {
                const HResult hr = HResultFromLastError();
                return Fail(entry.outputName, hr,
                            Say("%s cannot be copied: %s", {entry.shown, DescribeFailure(hr)}));
            }
        } else {
            std::string error;
            if (!WriteDeterministicArchive(target, entry.path, checked.files, error)) {
                return Fail(entry.outputName, E_FAIL,
                            Say("the archive of %s cannot be written: %s", {entry.shown, error}));
            }
        }
        // A ready archive was checked the same way before it was copied.
        if (!entry.archive && !PassesInstallerChecks(entry, string_pack, target)) {
            return E_FAIL;
        }
        // Served to everyone, whatever the publisher's umask.
        struct stat info {};
        if (::chmod(target.c_str(), 0644) != 0 || ::stat(target.c_str(), &info) != 0) {
            const HResult hr = HResultFromLastError();
            return Fail(entry.outputName, hr, DescribeFailure(hr));
        }
        size = static_cast<std::uint64_t>(info.st_size);
        std::optional<std::string> digest = Sha256OfFile(target);
        if (!digest) {
            const HResult hr = HResultFromLastError();
            return Fail(entry.outputName, hr,
                        Say("its checksum cannot be computed: %s", {DescribeFailure(hr)}));
        }
        sha256 = std::move(*digest);
        return S_OK;
    }

    fs::path staging_;
    fs::path output_;
    PublishFaults& faults_;
};

// Deletes a source that a new one replaced: only its catalogue and the files it names, as the
// check of the output found them, so that nothing put there since is lost. A folder that is
// not empty then stays where it is and is named.
void RemoveOldSource(const fs::path& old, const std::set<std::string>& names,
                     PublishFaults& faults) {
    for (const std::string& name : names) {
        // A file that is already gone is what is wanted; one that stays keeps the folder,
        // which is told below.
        static_cast<void>(::unlink((old / name).c_str()));
    }
    if (::rmdir(old.c_str()) != 0 && errno != ENOENT) {
        faults.Add(
            old.string(), Say("output folder"),
            Say("the replaced source is kept here: %s", {DescribeFailure(HResultFromLastError())}));
    }
}

// Puts the finished folder in place: swapped with an existing source in one step where the
// file system can, else the old one is moved aside first. The old source is then deleted.
HResult PutInPlace(const fs::path& staging, const fs::path& output,
                   const std::set<std::string>& old_files, PublishFaults& faults) {
    if (!PathExists(output)) {
        return ::rename(staging.c_str(), output.c_str()) == 0 ? S_OK : HResultFromLastError();
    }
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, output.c_str(), RENAME_EXCHANGE) == 0) {
        RemoveOldSource(staging, old_files, faults);  // the staging name now holds the old one
        return S_OK;
    }
    const fs::path old = staging.string() + ".old";
    if (::rename(output.c_str(), old.c_str()) != 0) {
        return HResultFromLastError();
    }
    if (::rename(staging.c_str(), output.c_str()) != 0) {
        const HResult hr = HResultFromLastError();
        // Puts the old source back; should that fail too, it stays under the ".old" name
        // beside the output, and the first failure is the one to tell.
        static_cast<void>(::rename(old.c_str(), output.c_str()));
        return hr;
    }
    RemoveOldSource(old, old_files, faults);
    return S_OK;
}

// The path made absolute and normal; as given when the working folder cannot be told (the
// checks then name it as the user wrote it).
fs::path Normalised(const fs::path& path) {
    std::error_code ec;
    fs::path normal = fs::absolute(path, ec);
    if (ec) {
        normal = path;
    }
    normal = normal.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

}  // namespace

HResult PublishSource(const fs::path& tree_in, const fs::path& output_in, PublishFaults& faults,
                      PublishSummary& summary, const Ed25519Signer* signer) {
    summary = PublishSummary();
    const fs::path tree = Normalised(tree_in);
    const fs::path output = Normalised(output_in);
    PublishInput input;
    // Every fault it finds is in `faults`, which is looked at once the rest is checked too.
    IgnoreResult(ReadPublishInput(tree, input, faults));
    std::vector<CheckedCollection> collections;
    InputChecker(faults).Check(input, collections);
    std::set<std::string> old_files;
    CheckOutput(tree, output, old_files, faults);
    if (!faults.empty()) {
        return E_FAIL;
    }

    const fs::path parent = output.parent_path();
    if (!CreateFolderWithParents(parent)) {
        const HResult hr = HResultFromLastError();
        return FailWriting(faults, output, {}, hr,
                           Say("its folder cannot be created: %s", {DescribeFailure(hr)}));
    }
    std::string prefix(1, '.');
    prefix.append(output.filename().string()).append(".publishing-");
    const fs::path staging = CreatePrivateTempFolder(parent, prefix);
    if (staging.empty()) {
        const HResult hr = HResultFromLastError();
        return FailWriting(
            faults, output, {}, hr,
            Say("no working folder can be made beside it: %s", {DescribeFailure(hr)}));
    }
    SourceWriter staged(staging, output, faults);
    HResult hr = staged.Write(collections);
    if (Succeeded(hr)) {
        std::vector<CatalogueCollection> catalogue;
        for (CheckedCollection& collection : collections) {
            summary.packages += collection.packages.size();
            summary.stringPacks += collection.packs.size();
            catalogue.push_back(std::move(collection.catalogue));
        }
        summary.collections = catalogue.size();
        const std::string text = CatalogueText(catalogue, input.removals);
        hr = WriteNewFile(staging / kCatalogueName, text);
        if (Failed(hr)) {
            staged.Fail(std::string(kCatalogueName), hr, DescribeFailure(hr));
        }
        // Signed in the working folder, so that the catalogue and its signature are put in
        // place together.
        if (Succeeded(hr) && signer != nullptr) {
            const std::string signature =
                SignatureText(*signer, text, (output / kCatalogueSignatureName).string(), faults);
            hr = signature.empty() ? E_FAIL
                                   : WriteNewFile(staging / kCatalogueSignatureName, signature);
            if (Failed(hr) && !signature.empty()) {
                staged.Fail(std::string(kCatalogueSignatureName), hr, DescribeFailure(hr));
            }
        }
    }
    if (Succeeded(hr) && ::chmod(staging.c_str(), 0755) != 0) {
        hr = staged.Fail({}, HResultFromLastError(), DescribeFailure(HResultFromLastError()));
    }
    // The new source must be on disk before it becomes the one that is served.
    if (Succeeded(hr) && Failed(hr = SyncFileSystemOf(staging))) {
        staged.Fail({}, hr, Say("it cannot be flushed to disk: %s", {DescribeFailure(hr)}));
    }
    if (Succeeded(hr) && Failed(hr = PutInPlace(staging, output, old_files, faults))) {
        staged.Fail({}, hr,
                    Say("the new source cannot be put in place: %s", {DescribeFailure(hr)}));
    }
    if (Failed(hr)) {
        RemoveTree(staging);
        summary = PublishSummary();
    }
    return hr;
}

}  // namespace curatrix
