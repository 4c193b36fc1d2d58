#include "publish/source_check.h"

#include <tinyxml2.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/catalogue_reader.h"
#include "formats/gallery_paths.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/sha256.h"
#include "publish/package_check.h"
#include "formats/xml_element_text.h"

namespace curatrix {

namespace {

using tinyxml2::XMLElement;

std::string Say(std::string_view pattern, const std::vector<std::string>& arguments = {}) {
    return FormatText(GetString(pattern), arguments);
}

// One package or pack entry of the catalogue with the attributes the check compares.
struct CatalogueEntry {
    bool stringPack = false;
    std::string name;
    std::string identifier;  // packages
    std::string version;     // packages
    std::string language;    // string packs
    const char* sha256 = nullptr;
    std::string sha256Text;
    int line = 0;
};

CatalogueEntry EntryOf(const XMLElement& element, bool string_pack) {
    CatalogueEntry entry;
    entry.stringPack = string_pack;
    entry.name = TextOf(element);
    entry.identifier = AttributeOf(element, "id");
    entry.version = AttributeOf(element, "version");
    entry.language = AttributeOf(element, "language");
    entry.sha256 = element.Attribute("sha256");
    entry.sha256Text = entry.sha256 != nullptr ? entry.sha256 : "";
    entry.line = element.GetLineNum();
    return entry;
}

// The entries in document order. The catalogue has been read by the installer's reader
// first, so its shape is known to be good.
std::vector<CatalogueEntry> ListEntries(const tinyxml2::XMLDocument& document) {
    std::vector<CatalogueEntry> entries;
    const XMLElement* categories = document.RootElement()->FirstChildElement("categories");
    for (const XMLElement* category = categories->FirstChildElement(); category != nullptr;
         category = category->NextSiblingElement()) {
        for (const XMLElement* file = category->FirstChildElement("files")->FirstChildElement();
             file != nullptr; file = file->NextSiblingElement()) {
            entries.push_back(EntryOf(*file, false));
        }
        if (const XMLElement* packs = category->FirstChildElement("strings")) {
            for (const XMLElement* pack = packs->FirstChildElement(); pack != nullptr;
                 pack = pack->NextSiblingElement()) {
                entries.push_back(EntryOf(*pack, true));
            }
        }
    }
    return entries;
}

class EntryChecker {
  public:
    EntryChecker(const std::filesystem::path& source, PublishFaults& faults)
        : source_(source), faults_(faults) {}

    void Check(const CatalogueEntry& entry) {
        const std::string what = entry.stringPack
                                     ? Say("string pack %s (%s)", {entry.name, entry.language})
                                     : Say("package %s", {entry.identifier});
        const std::string at = std::string(kCatalogueName) + " line " + std::to_string(entry.line);
        if (!IsPublishableName(entry.name) || entry.name.find('/') != std::string::npos) {
            faults_.Add(
                at, what,
                Say("its file name \"%s\" is not a plain name in the source folder", {entry.name}));
            return;
        }
        const std::filesystem::path file = source_ / entry.name;
        const std::string where = file.string();
        if (!IsRegularFile(file)) {
            faults_.Add(where, what, Say("the file is missing"));
            return;
        }
        if (entry.sha256 == nullptr) {
            faults_.Add(at, what, Say("the catalogue gives it no sha256"));
        } else if (NormaliseSha256Text(entry.sha256Text) != entry.sha256Text) {
            faults_.Add(at, what,
                        Say("its sha256 \"%s\" is not 64 lower-case hexadecimal digits",
                            {entry.sha256Text}));
        } else if (!checked_.insert(entry.name + " " + entry.sha256Text).second) {
            return;  // the same file again: its bytes were checked the first time
        } else {
            const std::optional<std::string> digest = Sha256OfFile(file);
            if (!digest) {
                const HResult hr = HResultFromLastError();
                faults_.Add(where, what, Say("it cannot be read: %s", {DescribeFailure(hr)}));
                return;
            }
            const std::string& actual = *digest;
            if (actual != entry.sha256Text) {
                faults_.Add(
                    where, what,
                    Say("its SHA-256 is %s but the catalogue says %s", {actual, entry.sha256Text}));
                return;
            }
        }
        CheckContent(entry, file, where, what);
    }

  private:
    void CheckContent(const CatalogueEntry& entry, const std::filesystem::path& file,
                      const std::string& where, const std::string& what) {
        if (entry.stringPack) {
            StringPackFacts facts;
            if (CheckStringPackArchive(file, where, facts, faults_) &&
                facts.language != entry.language) {
                faults_.Add(where, what,
                            Say("the catalogue says language %s but the pack says %s",
                                {entry.language, facts.language}));
            }
            return;
        }
        PackageFacts facts;
        if (!CheckPackageArchive(file, where, facts, faults_)) {
            return;
        }
        if (facts.identifier != entry.identifier) {
            faults_.Add(where, what,
                        Say("the catalogue names package %s but its manifest says %s",
                            {entry.identifier, facts.identifier}));
        } else if (facts.version != entry.version) {
            faults_.Add(where, what,
                        Say("the catalogue says version %s but its manifest says %s",
                            {entry.version, facts.version}));
        }
    }

    std::filesystem::path source_;
    PublishFaults& faults_;
    std::set<std::string> checked_;
};

}  // namespace

bool CheckPublishedSource(const std::filesystem::path& source, PublishFaults& faults,
                          SourceCheckSummary& summary) {
    summary = SourceCheckSummary();
    const std::size_t before = faults.size();
    const std::filesystem::path catalogue = source / kCatalogueName;
    CollectionList collections;
    std::vector<std::string> removals;
    std::string detail;
    if (Failed(ReadCatalogueFile(catalogue, RecordIndex{}, collections, removals, &detail))) {
        faults.Add(catalogue.string(), Say("catalogue"),
                   Say("the installer cannot read it: %s", {detail}));
        return false;
    }
    tinyxml2::XMLDocument document(true, tinyxml2::COLLAPSE_WHITESPACE);
    if (document.LoadFile(catalogue.c_str()) != tinyxml2::XML_SUCCESS) {
        faults.Add(catalogue.string(), Say("catalogue"),
                   Say("it cannot be read: %s", {document.ErrorStr()}));
        return false;
    }
    EntryChecker checker(source, faults);
    for (const CatalogueEntry& entry : ListEntries(document)) {
        checker.Check(entry);
        ++(entry.stringPack ? summary.stringPacks : summary.packages);
    }
    summary.collections = collections.size();
    return faults.size() == before;
}

}  // namespace curatrix
