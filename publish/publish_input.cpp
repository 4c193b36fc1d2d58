/*
 * Reads a publisher's input tree into a PublishInput: its collection folders, each collection's
 * description, and the packages and string packs it names. Every problem goes into a PublishFaults
 * and reading continues instead of stopping. ReadPublishInput first gets the folders from
 * ListCollectionFolders, taken from source.xml when that file exists and otherwise found by
 * scanning the tree. It then reads each folder with one CollectionReader. A symbolic link on any
 * path below the tree is a fault, and entry names must pass IsPublishableName before a path is
 * built from them. The result is true only when the run added no fault.
 */
#include "publish/publish_input.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstring>

#include "formats/xml_element_text.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/text.h"
#include "publish/package_check.h"

namespace curatrix {

namespace {

using tinyxml2::XMLElement;

constexpr const char* kSourceFile = "source.xml";
constexpr const char* kCollectionFile = "collection.xml";

// Translates the pattern, then fills its %s places with the arguments in order.
std::string Say(std::string_view pattern, const std::vector<std::string>& arguments = {}) {
    return FormatText(GetString(pattern), arguments);
}

std::string At(const std::string& file, const XMLElement& element) {
    return file + " line " + std::to_string(element.GetLineNum());
}

// Why a path below `base` is not a plain part of the tree: one of the parts of `relative` is
// a symbolic link (what it points to may lie anywhere, and the publisher packs only what the
// tree holds), or cannot be looked at. Empty when every part that exists is no link.
std::string LinkOnTheWay(const fs::path& base, const std::string& relative) {
    // Walks the path one part at a time from base, so a link in a middle folder is found as well
    // as one at the end. For "a/b.zip" it looks at base/a, then base/a/b.zip. symlink_status does
    // not follow a link, which is what lets the link itself be seen.
    fs::path path = base;
    for (const fs::path& part : fs::path(relative)) {
        path /= part;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        // The missing case is tested before the error code, so a missing part ends the walk
        // without a fault instead of being reported as unreadable.
        if (status.type() == fs::file_type::not_found) {
            return {};  // what is missing is told by the checks that need it
        }
        if (ec) {
            return Say("it cannot be read: %s", {ec.message()});
        }
        if (fs::is_symlink(status)) {
            return Say(
                "%s is a symbolic link; the tree must hold the folders and files it "
                "publishes",
                {path.lexically_relative(base).generic_string()});
        }
    }
    return {};
}

// Loads a small description file; texts are trimmed and inner runs of whitespace collapsed,
// as the catalogue reader does, so a description may be laid out freely.
bool LoadDescription(const fs::path& path, const std::string& shown,
                     tinyxml2::XMLDocument& document, PublishFaults& faults) {
    // Read here rather than by the XML parser, which takes every failure to open a file for
    // a missing one.
    std::string bytes;
    // ReadWholeFile reports failure as an error number, which strerror turns into text.
    if (const int read_error = ReadWholeFile(path, bytes); read_error != 0) {
        faults.Add(shown, Say("description"),
                   Say("it cannot be read: %s", {std::strerror(read_error)}));
        return false;
    }
    if (document.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) {
        const int line = document.ErrorLineNum();
        // A line is added to the location only when the parser reports one; 0 means it had none to
        // give.
        faults.Add(line > 0 ? shown + " line " + std::to_string(line) : shown, Say("description"),
                   Say("it cannot be read: %s", {document.ErrorStr()}));
        return false;
    }
    // Callers dereference RootElement once this returns true, so a document without an element is
    // refused here.
    if (document.RootElement() == nullptr) {
        faults.Add(shown, Say("description"), Say("it holds no element"));
        return false;
    }
    return true;
}

// Reads one collection.xml at a time for a tree and adds faults to the list it shares with its
// caller. It holds references, so the tree path and the fault list must outlive it.
class CollectionReader {
  public:
    CollectionReader(const fs::path& tree, PublishFaults& faults) : tree_(tree), faults_(faults) {}

    // `folder` is the collection's folder name below the tree.
    bool Read(const std::string& folder, PublishCollection& collection) {
        // The result depends only on faults added from here on, so faults from earlier collections
        // do not make this one fail.
        const std::size_t before = faults_.size();
        collection.where = folder + "/" + kCollectionFile;
        const std::string& file = collection.where;
        // COLLAPSE_WHITESPACE gives the trimming and collapsing of texts that LoadDescription's
        // comment describes.
        tinyxml2::XMLDocument document(true, tinyxml2::COLLAPSE_WHITESPACE);
        if (!LoadDescription(tree_ / folder / kCollectionFile, file, document, faults_)) {
            return false;
        }
        const XMLElement& root = *document.RootElement();
        collection.identifier = AttributeOf(root, "id");
        collection.version = AttributeOf(root, "version");
        // A missing id, version or title is each reported and reading goes on, so one run names
        // all of them.
        if (collection.identifier.empty()) {
            faults_.Add(At(file, root), Say("collection"), Say("it has no \"id\" attribute"));
        }
        if (collection.version.empty()) {
            faults_.Add(At(file, root), Say("collection"), Say("it has no \"version\" attribute"));
        }
        ReadTitles(file, root, collection);
        if (const XMLElement* files = root.FirstChildElement("files")) {
            for (const XMLElement* entry = files->FirstChildElement(); entry != nullptr;
                 entry = entry->NextSiblingElement()) {
                PublishEntry package;
                // An entry that is refused is left out of the collection, but its fault stays in
                // the list.
                if (ReadEntry(folder, file, *entry, false, package)) {
                    collection.packages.push_back(std::move(package));
                }
            }
        }
        // The "names no package" fault is added only when nothing else went wrong, since each
        // refused entry already has its own fault.
        if (collection.packages.empty() && faults_.size() == before) {
            faults_.Add(At(file, root), Say("collection"),
                        Say("it names no package (files/file elements)"));
        }
        if (const XMLElement* packs = root.FirstChildElement("strings")) {
            for (const XMLElement* entry = packs->FirstChildElement(); entry != nullptr;
                 entry = entry->NextSiblingElement()) {
                PublishEntry pack;
                if (ReadEntry(folder, file, *entry, true, pack)) {
                    collection.stringPacks.push_back(std::move(pack));
                }
            }
        }
        return faults_.size() == before;
    }

  private:
    // Each child of title counts as one translated title whatever its element name; only its
    // language attribute is required. If no title was added, the no-title fault follows any
    // missing-language faults.
    void ReadTitles(const std::string& file, const XMLElement& root,
                    PublishCollection& collection) {
        if (const XMLElement* title = root.FirstChildElement("title")) {
            for (const XMLElement* text = title->FirstChildElement(); text != nullptr;
                 text = text->NextSiblingElement()) {
                const std::string language = AttributeOf(*text, "language");
                if (language.empty()) {
                    faults_.Add(At(file, *text), Say("collection title"),
                                Say("it has no \"language\" attribute"));
                    continue;
                }
                collection.titles.Add(language, TextOf(*text));
            }
        }
        if (collection.titles.IsEmpty()) {
            faults_.Add(At(file, root), Say("collection"),
                        Say("it has no title (title/string elements with a language)"));
        }
    }

    // Turns one child of files or strings into a PublishEntry: first the name is checked, then the
    // path below the collection folder is checked for links, then the kind of the path sets
    // outputName. Any child element is taken, whatever its name.
    bool ReadEntry(const std::string& folder, const std::string& file, const XMLElement& element,
                   bool string_pack, PublishEntry& entry) {
        const std::string name = TextOf(element);
        const std::string what = Say(string_pack ? "string pack %s" : "package %s", {name});
        entry.where = At(file, element);
        // The name is checked before it is joined to the tree, so no path is ever built from a
        // name this refuses.
        if (!IsPublishableName(name)) {
            faults_.Add(entry.where, what,
                        Say("the name is not safe: it must be a relative path inside the "
                            "collection folder, UTF-8, without \"..\", \"\\\" or control "
                            "characters"));
            return false;
        }
        entry.path = tree_ / folder / name;
        entry.shown = folder + "/" + name;
        // Links are looked for from the collection folder down; the collection folder itself was
        // tested when the folders were listed.
        if (const std::string link = LinkOnTheWay(tree_ / folder, name); !link.empty()) {
            faults_.Add(entry.where, what, link);
            return false;
        }
        const std::string leaf = entry.path.filename().string();
        // A folder is packed under its leaf name plus ".zip": "docs/intro" becomes "intro.zip". An
        // existing archive keeps its own name. Suffix case is ignored, so "Pack.ZIP" counts;
        // string packs accept only ".zip", while packages also accept ".gallery".
        if (IsFolder(entry.path)) {
            entry.outputName = leaf + ".zip";
        } else if (IsRegularFile(entry.path) &&
                   (string_pack ? EndsWithIgnoreCaseAscii(leaf, ".zip")
                                : (EndsWithIgnoreCaseAscii(leaf, ".zip") ||
                                   EndsWithIgnoreCaseAscii(leaf, ".gallery")))) {
            entry.archive = true;
            entry.outputName = leaf;
        } else {
            faults_.Add(entry.where, what,
                        Say(string_pack ? "%s is neither a folder nor a \".zip\" string pack"
                                        : "%s is neither a folder nor a \".zip\" or "
                                          "\".gallery\" package",
                            {entry.shown}));
            return false;
        }
        // These expected values stay empty when the attribute is missing.
        if (string_pack) {
            entry.expectedLanguage = AttributeOf(element, "language");
        } else {
            entry.expectedIdentifier = AttributeOf(element, "id");
            entry.expectedVersion = AttributeOf(element, "version");
        }
        return true;
    }

    // Both are references, bound in the constructor.
    const fs::path& tree_;
    PublishFaults& faults_;
};

// Why a collection folder cannot be read as part of the tree: it or its description is a
// symbolic link. Empty when neither is.
std::string CollectionFolderLink(const fs::path& tree, const std::string& folder) {
    // Walking "folder/collection.xml" tests both the folder and its description in one pass.
    return LinkOnTheWay(tree, folder + "/" + kCollectionFile);
}

// Every folder of the tree that holds a description, in byte order of the names. A link that
// would be a collection is a fault, as every other link the tree holds.
bool FindCollectionFolders(const fs::path& tree, std::vector<std::string>& folders,
                           PublishFaults& faults) {
    const std::size_t before = faults.size();
    std::error_code ec;
    // An error opening or advancing the iterator ends the loop and is reported once, after it.
    fs::directory_iterator it(tree, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string folder = it->path().filename().string();
        std::error_code type_ec;
        // symlink_status keeps a link to a folder from passing as a folder, so the link reaches
        // the description test and is reported rather than read through.
        const fs::file_status status = it->symlink_status(type_ec);
        if (type_ec) {
            faults.Add((tree / folder).string(), Say("input tree"),
                       Say("it cannot be read: %s", {type_ec.message()}));
            continue;
        }
        // Plain files and other non-folders are skipped; links go on, because one may point at a
        // collection.
        if (!fs::is_directory(status) && !fs::is_symlink(status)) {
            continue;
        }
        // A folder whose description cannot be looked at may be a collection: that is a
        // fault, not a folder without one.
        const fs::file_status description =
            fs::symlink_status(tree / folder / kCollectionFile, type_ec);
        // Three cases are not collections: there is no description; the path fails with
        // not_a_directory, as it does through a link to a file; or the description is itself a
        // folder.
        if (description.type() == fs::file_type::not_found ||
            type_ec == std::errc::not_a_directory || (!type_ec && fs::is_directory(description))) {
            continue;  // no collection: a link to a file, or a folder without a description
        }
        if (type_ec) {
            faults.Add(folder + "/" + kCollectionFile, Say("collection %s", {folder}),
                       Say("it cannot be read: %s", {type_ec.message()}));
        } else if (const std::string link = CollectionFolderLink(tree, folder); !link.empty()) {
            faults.Add(folder + "/" + kCollectionFile, Say("collection %s", {folder}), link);
        } else {
            folders.push_back(folder);
        }
    }
    if (ec) {
        faults.Add(tree.string(), Say("input tree"), Say("it cannot be read: %s", {ec.message()}));
        return false;
    }
    // The scan order depends on the file system, so the names are sorted to give the same order on
    // every run.
    std::sort(folders.begin(), folders.end());
    // The empty-tree fault is added only when no other fault already explains the empty list.
    if (folders.empty() && faults.size() == before) {
        faults.Add(tree.string(), Say("input tree"),
                   Say("it holds neither source.xml nor a folder with collection.xml"));
    }
    return faults.size() == before;
}

// The collection folders source.xml lists, or every folder with a description.
bool ListCollectionFolders(const fs::path& tree, std::vector<std::string>& folders,
                           std::vector<std::string>& removals, PublishFaults& faults) {
    // Without source.xml, collection folders are found by scanning. With it, only the listed
    // folders are read, in the listed order, and a folder listed twice appears twice.
    if (!PathExists(tree / kSourceFile)) {
        return FindCollectionFolders(tree, folders, faults);
    }
    tinyxml2::XMLDocument document(true, tinyxml2::COLLAPSE_WHITESPACE);
    if (!LoadDescription(tree / kSourceFile, kSourceFile, document, faults)) {
        return false;
    }
    const std::size_t before = faults.size();
    const XMLElement& root = *document.RootElement();
    // Only root children named collection count; any other element at the root is ignored.
    for (const XMLElement* element = root.FirstChildElement("collection"); element != nullptr;
         element = element->NextSiblingElement("collection")) {
        const std::string folder = TextOf(*element);
        // IsPublishableName allows "/", but a name with "/" would reach a folder below the tree's
        // top level, so it is refused here.
        if (!IsPublishableName(folder) || folder.find('/') != std::string::npos) {
            faults.Add(At(kSourceFile, *element), Say("collection %s", {folder}),
                       Say("the name is not safe: it must be the name of a folder of the tree"));
        } else if (const std::string link = CollectionFolderLink(tree, folder); !link.empty()) {
            faults.Add(At(kSourceFile, *element), Say("collection %s", {folder}), link);
        } else if (!IsRegularFile(tree / folder / kCollectionFile)) {
            faults.Add(At(kSourceFile, *element), Say("collection %s", {folder}),
                       Say("%s/%s is missing", {folder, kCollectionFile}));
        } else {
            folders.push_back(folder);
        }
    }
    // Any child of removals is taken; only its id attribute is read.
    if (const XMLElement* list = root.FirstChildElement("removals")) {
        for (const XMLElement* removal = list->FirstChildElement(); removal != nullptr;
             removal = removal->NextSiblingElement()) {
            const std::string id = AttributeOf(*removal, "id");
            if (id.empty()) {
                faults.Add(At(kSourceFile, *removal), Say("removal"),
                           Say("it has no \"id\" attribute"));
            } else {
                removals.push_back(id);
            }
        }
    }
    // The no-collection fault is added only when no other fault explains the empty list.
    if (folders.empty() && faults.size() == before) {
        faults.Add(kSourceFile, Say("source"), Say("it names no collection"));
    }
    return faults.size() == before;
}

}  // namespace

bool ReadPublishInput(const fs::path& tree, PublishInput& input, PublishFaults& faults) {
    // The input is reset first, so nothing from an earlier use survives.
    input = PublishInput();
    if (!IsFolder(tree)) {
        faults.Add(tree.string(), Say("input tree"), Say("it is not a folder"));
        return false;
    }
    std::vector<std::string> folders;
    // Collections are read even when listing found faults, so one run reports problems of both
    // kinds. Each collection is kept in input even when it failed, holding whatever was read.
    bool good = ListCollectionFolders(tree, folders, input.removals, faults);
    CollectionReader reader(tree, faults);
    for (const std::string& folder : folders) {
        PublishCollection collection;
        // Read stands before && so it runs even after an earlier failure.
        good = reader.Read(folder, collection) && good;
        input.collections.push_back(std::move(collection));
    }
    return good;
}

}  // namespace curatrix
