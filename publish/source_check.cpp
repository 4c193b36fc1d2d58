/*
 * Checks a published source folder against its catalogue. CheckPublishedSource first has the
 * installer's reader accept the catalogue, then reads its raw bytes and parses them with tinyxml2
 * to get line numbers and attribute text, checks the seal, and hands each collection from
 * ListCategories to one EntryChecker. For each collection, EntryChecker checks the string packs
 * first, so their per-package versions are known when each package's "strings" attribute is
 * compared. It then checks each package file by name, presence, digest and content, and finally
 * compares the collection's size, count and disksize attributes with the sums. All faults go into
 * the shared PublishFaults, and the result tells whether this call added any.
 */
#include "publish/source_check.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/catalogue_reader.h"
#include "formats/gallery_paths.h"
#include "formats/xml_element_text.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/sha256.h"
#include "publish/catalogue_text.h"
#include "publish/package_check.h"

namespace curatrix {

namespace {

using tinyxml2::XMLElement;

// Looks the pattern up with GetString and fills in its arguments with FormatText, so every message
// goes through the resource strings.
std::string Say(std::string_view pattern, const std::vector<std::string>& arguments = {}) {
    return FormatText(GetString(pattern), arguments);
}

std::string CatalogueLine(int line) {
    return std::string(kCatalogueName) + " line " + std::to_string(line);
}

// One package or pack entry of the catalogue with the attributes the check compares.
struct CatalogueEntry {
    // Selects which kind of check Check runs and which attributes are meaningful.
    bool stringPack = false;
    std::string name;
    std::string identifier;  // packages
    std::string version;     // packages
    std::string strings;     // packages: the "strings" attribute, empty when absent
    std::string language;    // string packs
    // Null when the attribute is absent, which Check reports apart from a malformed value. It
    // points into the tinyxml2 document, so an entry must not outlive the document it came from.
    const char* sha256 = nullptr;
    // Empty for an absent attribute, giving Check a string to compare and normalise.
    std::string sha256Text;
    int line = 0;
};

// One collection of the catalogue with the numbers the publisher works out of its files.
struct CatalogueCategory {
    std::string identifier;
    int line = 0;
    // These three are the raw attribute texts, null when absent; like CatalogueEntry::sha256 they
    // point into the parsed document.
    const char* size = nullptr;
    const char* count = nullptr;
    const char* diskSize = nullptr;
    std::vector<CatalogueEntry> packages;
    std::vector<CatalogueEntry> packs;
};

// Reads every attribute whatever the entry's kind; the check uses only those that apply to it.
CatalogueEntry EntryOf(const XMLElement& element, bool string_pack) {
    CatalogueEntry entry;
    entry.stringPack = string_pack;
    entry.name = TextOf(element);
    entry.identifier = AttributeOf(element, "id");
    entry.version = AttributeOf(element, "version");
    entry.strings = AttributeOf(element, "strings");
    entry.language = AttributeOf(element, "language");
    entry.sha256 = element.Attribute("sha256");
    entry.sha256Text = entry.sha256 != nullptr ? entry.sha256 : "";
    entry.line = element.GetLineNum();
    return entry;
}

// The collections in document order. The catalogue has been read by the installer's reader
// first, so its shape is known to be good.
std::vector<CatalogueCategory> ListCategories(const tinyxml2::XMLDocument& document) {
    std::vector<CatalogueCategory> categories;
    const XMLElement* list = document.RootElement()->FirstChildElement("categories");
    for (const XMLElement* element = list->FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement()) {
        CatalogueCategory& category = categories.emplace_back();
        category.identifier = AttributeOf(*element, "id");
        category.line = element->GetLineNum();
        category.size = element->Attribute("size");
        category.count = element->Attribute("count");
        category.diskSize = element->Attribute("disksize");
        // A collection's "files" child is dereferenced unconditionally, while its "strings" child
        // below may be absent, leaving packs empty.
        for (const XMLElement* file = element->FirstChildElement("files")->FirstChildElement();
             file != nullptr; file = file->NextSiblingElement()) {
            category.packages.push_back(EntryOf(*file, false));
        }
        if (const XMLElement* packs = element->FirstChildElement("strings")) {
            for (const XMLElement* pack = packs->FirstChildElement(); pack != nullptr;
                 pack = pack->NextSiblingElement()) {
                category.packs.push_back(EntryOf(*pack, true));
            }
        }
    }
    return categories;
}

// What a collection's files say, summed as the publisher sums them. Only complete when every
// package passed its checks; otherwise the faults already tell what is wrong.
struct CategoryFacts {
    // Cleared by any package that fails, so that short sums are never compared with the
    // catalogue's numbers.
    bool complete = true;
    std::uint64_t size = 0;
    std::uint64_t count = 0;
    std::uint64_t diskSize = 0;
};

class EntryChecker {
  public:
    EntryChecker(const std::filesystem::path& source, PublishFaults& faults)
        : source_(source), faults_(faults) {}

    void CheckCategory(const CatalogueCategory& category, SourceCheckSummary& summary) {
        // Indexed in step with category.packs; a failed pack keeps default facts and a false flag.
        // The pack sizes are not summed.
        std::vector<StringPackFacts> packs(category.packs.size());
        std::vector<bool> packs_read(category.packs.size(), false);
        for (std::size_t i = 0; i < category.packs.size(); ++i) {
            std::uint64_t size = 0;
            packs_read[i] = Check(category.packs[i], size, nullptr, &packs[i]);
            ++summary.stringPacks;
        }
        // If any pack failed, the expected "strings" text would lack that pack's versions, so the
        // comparison is skipped instead of adding a second fault for the same cause.
        const bool all_packs_read =
            std::find(packs_read.begin(), packs_read.end(), false) == packs_read.end();
        CategoryFacts totals;
        for (const CatalogueEntry& package : category.packages) {
            PackageFacts facts;
            std::uint64_t size = 0;
            ++summary.packages;
            // A failing package is counted in the summary but left out of the sums and the strings
            // check.
            if (!Check(package, size, &facts, nullptr)) {
                totals.complete = false;
                continue;
            }
            totals.size += size;
            totals.count += facts.objects;
            totals.diskSize += facts.installedBytes;
            if (all_packs_read) {
                CheckStringVersions(package, category.packs, packs);
            }
        }
        // Returns without comparing numbers; the package faults already explain the difference.
        if (!totals.complete) {
            return;
        }
        const std::string where = CatalogueLine(category.line);
        const std::string what = Say("collection %s", {category.identifier});
        // Differs yields the written text only when it disagrees, so an absent or unparsable
        // attribute is a fault too.
        if (const auto written = Differs(category.size, totals.size)) {
            faults_.Add(where, what,
                        Say("its size says \"%s\" but its package archives hold %s bytes",
                            {*written, std::to_string(totals.size)}));
        }
        if (const auto written = Differs(category.count, totals.count)) {
            faults_.Add(where, what,
                        Say("its count says \"%s\" but its packages list %s objects",
                            {*written, std::to_string(totals.count)}));
        }
        if (const auto written = Differs(category.diskSize, totals.diskSize)) {
            faults_.Add(where, what,
                        Say("its disksize says \"%s\" but its packages install %s bytes",
                            {*written, std::to_string(totals.diskSize)}));
        }
    }

  private:
    // Checks one entry's file; its size and facts are filled when it passed. True when it did.
    bool Check(const CatalogueEntry& entry, std::uint64_t& size, PackageFacts* package,
               StringPackFacts* pack) {
        // Names the entry in every fault: a pack by file name and catalogue language, a package by
        // catalogue identifier.
        const std::string what = entry.stringPack
                                     ? Say("string pack %s (%s)", {entry.name, entry.language})
                                     : Say("package %s", {entry.identifier});
        const std::string at = CatalogueLine(entry.line);
        // Rejected before it is joined to the source folder, so a name with a slash can never
        // reach a file outside it.
        if (!IsPublishableName(entry.name) || entry.name.find('/') != std::string::npos) {
            faults_.Add(
                at, what,
                Say("its file name \"%s\" is not a plain name in the source folder", {entry.name}));
            return false;
        }
        const std::filesystem::path file = source_ / entry.name;
        const std::string where = file.string();
        std::error_code ec;
        // symlink_status does not follow a link, so a link named in the catalogue fails the
        // regular-file test below. A missing file is reported as missing before the generic read
        // error.
        const std::filesystem::file_status status = std::filesystem::symlink_status(file, ec);
        if (status.type() == std::filesystem::file_type::not_found) {
            faults_.Add(where, what, Say("the file is missing"));
            return false;
        }
        if (ec || !std::filesystem::is_regular_file(status)) {
            faults_.Add(where, what,
                        ec ? Say("it cannot be read: %s", {ec.message()})
                           : Say("it is not a regular file"));
            return false;
        }
        size = std::filesystem::file_size(file, ec);
        if (ec) {
            faults_.Add(where, what, Say("it cannot be read: %s", {ec.message()}));
            return false;
        }
        // Every entry must carry a digest; this is checked only after the file is found, so a
        // missing file is reported first.
        if (entry.sha256 == nullptr) {
            faults_.Add(at, what, Say("the catalogue gives it no sha256"));
            return false;
        }
        // Only text that normalising leaves unchanged passes, so the comparison with the computed
        // digest below is exact text equality.
        if (NormaliseSha256Text(entry.sha256Text) != entry.sha256Text) {
            faults_.Add(at, what,
                        Say("its sha256 \"%s\" is not 64 lower-case hexadecimal digits",
                            {entry.sha256Text}));
            return false;
        }
        // On failure the cause is taken from the last system error, which Sha256OfFile is expected
        // to leave set.
        const std::optional<std::string> digest = Sha256OfFile(file);
        if (!digest) {
            const HResult hr = HResultFromLastError();
            faults_.Add(where, what, Say("it cannot be read: %s", {DescribeFailure(hr)}));
            return false;
        }
        if (*digest != entry.sha256Text) {
            faults_.Add(
                where, what,
                Say("its SHA-256 is %s but the catalogue says %s", {*digest, entry.sha256Text}));
            return false;
        }
        // CheckCategory passes exactly one of the two fact pointers, and that pointer chooses the
        // content check.
        return pack != nullptr ? CheckPackContent(entry, file, where, what, *pack)
                               : CheckPackageContent(entry, file, where, what, *package);
    }

    bool CheckPackContent(const CatalogueEntry& entry, const std::filesystem::path& file,
                          const std::string& where, const std::string& what,
                          StringPackFacts& facts) {
        if (!CheckStringPackArchive(file, where, facts, faults_)) {
            return false;
        }
        // The installer matches packs by language, so the catalogue's language must be the one
        // inside the archive.
        if (facts.language != entry.language) {
            faults_.Add(where, what,
                        Say("the catalogue says language %s but the pack says %s",
                            {entry.language, facts.language}));
            return false;
        }
        return true;
    }

    bool CheckPackageContent(const CatalogueEntry& entry, const std::filesystem::path& file,
                             const std::string& where, const std::string& what,
                             PackageFacts& facts) {
        if (!CheckPackageArchive(file, where, facts, faults_)) {
            return false;
        }
        // Identifier and version are compared only after the archive opens; the first mismatch
        // ends the check, so the totals never include a package whose manifest disagrees.
        if (facts.identifier != entry.identifier) {
            faults_.Add(where, what,
                        Say("the catalogue names package %s but its manifest says %s",
                            {entry.identifier, facts.identifier}));
            return false;
        }
        if (facts.version != entry.version) {
            faults_.Add(where, what,
                        Say("the catalogue says version %s but its manifest says %s",
                            {entry.version, facts.version}));
            return false;
        }
        return true;
    }

    // A package's "strings" attribute: language:version of every pack of its collection
    // that holds strings for it, in the packs' order, as the publisher writes it.
    void CheckStringVersions(const CatalogueEntry& package,
                             const std::vector<CatalogueEntry>& entries,
                             const std::vector<StringPackFacts>& packs) {
        // Example: if the first pack (de) gives X version 3, the second (fr) gives nothing for X
        // and the third (it) gives 2, then X's text is "de:3;it:2". The language comes from the
        // catalogue entry, which CheckPackContent has already matched against the pack.
        std::string expected;
        for (std::size_t i = 0; i < packs.size(); ++i) {
            if (const auto found = packs[i].versions.find(package.identifier);
                found != packs[i].versions.end()) {
                expected +=
                    (expected.empty() ? "" : ";") + entries[i].language + ":" + found->second;
            }
        }
        // A mismatch is a fault but does not mark the package failed, so its sizes still count in
        // the totals.
        if (expected != package.strings) {
            faults_.Add(CatalogueLine(package.line), Say("package %s", {package.identifier}),
                        Say("its strings attribute says \"%s\" but the string packs of its "
                            "collection give \"%s\"",
                            {package.strings, expected}));
        }
    }

    // The text of a number attribute (empty when there is none) when it does not give the
    // expected value; nothing when it does.
    static std::optional<std::string> Differs(const char* text, std::uint64_t expected) {
        // Example: "12" with an expected 12 gives nothing, while "10" gives "10". An absent
        // attribute gives an empty string, so the message shows empty quotes.
        std::uint64_t written = 0;
        if (text != nullptr && ParseCatalogueNumber(text, written) && written == expected) {
            return std::nullopt;
        }
        return std::string(text != nullptr ? text : "");
    }

    // Every entry name is joined to this folder; CheckPublishedSource passes the folder the
    // catalogue was read from.
    std::filesystem::path source_;
    PublishFaults& faults_;
};

// The seal the publisher puts on the catalogue's last line covers what the files cannot
// tell: identifiers, versions and titles of the collections, the removals.
void CheckSeal(const std::filesystem::path& catalogue, const std::string& bytes,
               PublishFaults& faults) {
    // Reports a missing seal and a seal that does not match as different faults; neither stops the
    // entry checks.
    const CatalogueSeal seal = ReadCatalogueSeal(bytes);
    if (!seal.present) {
        faults.Add(catalogue.string(), Say("catalogue"),
                   Say("its last line is not the seal that curatrix-publish writes, so edits "
                       "of it cannot be found: publish the source again"));
    } else if (seal.written != seal.actual) {
        faults.Add(catalogue.string(), Say("catalogue"),
                   Say("it was changed after it was published: the text above its seal has "
                       "SHA-256 %s but the seal says %s",
                       {seal.actual, seal.written}));
    }
}

}  // namespace

bool CheckPublishedSource(const std::filesystem::path& source, PublishFaults& faults,
                          SourceCheckSummary& summary) {
    // The summary is reset, and faults already in the list are not counted, so the result reflects
    // only this call.
    summary = SourceCheckSummary();
    const std::size_t before = faults.size();
    const std::filesystem::path catalogue = source / kCatalogueName;
    CollectionList collections;
    std::vector<std::string> removals;
    std::string detail;
    // If the installer's reader refuses the catalogue, nothing else is checked, because
    // ListCategories relies on the shape that reader accepted.
    if (Failed(ReadCatalogueFile(catalogue, RecordIndex{}, collections, removals, &detail))) {
        faults.Add(catalogue.string(), Say("catalogue"),
                   Say("the installer cannot read it: %s", {detail}));
        return false;
    }
    std::string bytes;
    // The file is read again as bytes because the seal covers its exact text.
    if (const int error = ReadWholeFile(catalogue, bytes); error != 0) {
        faults.Add(catalogue.string(), Say("catalogue"),
                   Say("it cannot be read: %s", {DescribeFailure(HResultFromErrno(error))}));
        return false;
    }
    // The second parse gives the line numbers and raw attribute texts that faults quote.
    tinyxml2::XMLDocument document(true, tinyxml2::COLLAPSE_WHITESPACE);
    if (document.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) {
        faults.Add(catalogue.string(), Say("catalogue"),
                   Say("it cannot be read: %s", {document.ErrorStr()}));
        return false;
    }
    CheckSeal(catalogue, bytes, faults);
    EntryChecker checker(source, faults);
    for (const CatalogueCategory& category : ListCategories(document)) {
        checker.CheckCategory(category, summary);
    }
    // The collection count is taken from the installer's list, while package and pack counts are
    // added up by the checker as it goes.
    summary.collections = collections.size();
    return faults.size() == before;
}

}  // namespace curatrix
