#include "publish/source_publisher.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/gallery_paths.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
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

// An existing output is replaced only when nothing but a source (or nothing) is lost.
void CheckOutput(const fs::path& tree, const fs::path& output, PublishFaults& faults) {
    const std::string what = Say("output folder");
    const fs::path relative = output.lexically_relative(tree);
    if (!relative.empty() && *relative.begin() != "..") {
        faults.Add(output.string(), what, Say("it lies inside the input tree %s", {tree.string()}));
        return;
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(output, ec);
    if (ec || !fs::exists(status)) {
        return;
    }
    if (fs::is_symlink(status)) {
        faults.Add(output.string(), what,
                   Say("it is a symbolic link; name the folder it points to"));
    } else if (!fs::is_directory(status)) {
        faults.Add(output.string(), what, Say("it exists and is not a folder"));
    } else if (!fs::is_empty(output, ec) && !IsRegularFile(output / kCatalogueName)) {
        faults.Add(output.string(), what,
                   Say("it is not empty and holds no %s: only a source is replaced",
                       {std::string(kCatalogueName)}));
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
                const HResult hr = WriteEntry(collection.packages[i], size,
                                              collection.catalogue.packages[i].sha256);
                if (Failed(hr)) {
                    return hr;
                }
                collection.catalogue.size += size;
            }
            for (std::size_t i = 0; i < collection.packs.size(); ++i) {
                std::uint64_t size = 0;
                const HResult hr = WriteEntry(collection.packs[i], size,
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
    HResult WriteEntry(const CheckedEntry& checked, std::uint64_t& size, std::string& sha256) {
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

HResult SyncFolder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::syncfs(fd.get()) != 0) {
        return HResultFromLastError();
    }
    return S_OK;
}

// Puts the finished folder in place: swapped with an existing source in one step where the
// file system can, else the old one is moved aside first. The old source is then deleted.
HResult PutInPlace(const fs::path& staging, const fs::path& output) {
    if (!PathExists(output)) {
        return ::rename(staging.c_str(), output.c_str()) == 0 ? S_OK : HResultFromLastError();
    }
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, output.c_str(), RENAME_EXCHANGE) == 0) {
        RemoveTree(staging);  // now the old source
        return S_OK;
    }
    const fs::path old = staging.string() + ".old";
    if (::rename(output.c_str(), old.c_str()) != 0) {
        return HResultFromLastError();
    }
    if (::rename(staging.c_str(), output.c_str()) != 0) {
        const HResult hr = HResultFromLastError();
        ::rename(old.c_str(), output.c_str());
        return hr;
    }
    RemoveTree(old);
    return S_OK;
}

fs::path Normalised(const fs::path& path) {
    fs::path normal = fs::absolute(path).lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

}  // namespace

HResult PublishSource(const fs::path& tree_in, const fs::path& output_in, PublishFaults& faults,
                      PublishSummary& summary) {
    summary = PublishSummary();
    const fs::path tree = Normalised(tree_in);
    const fs::path output = Normalised(output_in);
    PublishInput input;
    ReadPublishInput(tree, input, faults);
    std::vector<CheckedCollection> collections;
    InputChecker(faults).Check(input, collections);
    CheckOutput(tree, output, faults);
    if (!faults.empty()) {
        return E_FAIL;
    }

    const fs::path parent = output.parent_path();
    if (!CreateFolderWithParents(parent)) {
        const HResult hr = HResultFromLastError();
        return FailWriting(faults, output, {}, hr,
                           Say("its folder cannot be created: %s", {DescribeFailure(hr)}));
    }
    const fs::path staging =
        CreatePrivateTempFolder(parent, "." + output.filename().string() + ".publishing-");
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
        hr = WriteNewFile(staging / kCatalogueName, CatalogueText(catalogue, input.removals));
        if (Failed(hr)) {
            staged.Fail(std::string(kCatalogueName), hr, DescribeFailure(hr));
        }
    }
    if (Succeeded(hr) && ::chmod(staging.c_str(), 0755) != 0) {
        hr = staged.Fail({}, HResultFromLastError(), DescribeFailure(HResultFromLastError()));
    }
    // The new source must be on disk before it becomes the one that is served.
    if (Succeeded(hr) && Failed(hr = SyncFolder(staging))) {
        staged.Fail({}, hr, Say("it cannot be flushed to disk: %s", {DescribeFailure(hr)}));
    }
    if (Succeeded(hr) && Failed(hr = PutInPlace(staging, output))) {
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
