/*
 * Reads a catalogue as XML with tinyxml2, from a file or from bytes already in memory, and walks
 * it with a parser. The parser builds one collection per child of "categories" and joins each
 * package with the installed record of the same identifier, which sets its installed versions and
 * whether it needs an update. It then gathers removal identifiers from "mandatory"/"removals". A
 * parser lives for one read: it remembers every collection and package identifier seen so far, so
 * a duplicate fails. It also writes a file-and-line explanation of any failure into an optional
 * detail string. Free helpers parse the numeric and "strings" attributes.
 */
#include "engine/catalogue_reader.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>

#include "engine/version_text.h"
#include "formats/xml_element_text.h"

namespace curatrix {

namespace {

using tinyxml2::XMLElement;

// Deleter for the unique_ptr in ReadCatalogueFile, so the file is closed on every return path,
// including the error returns.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The same six characters as isspace in the C locale, tested directly so the result does not
// depend on the locale or on whether char is signed.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A package is up to date when its installed version is not older than the offered one
// and every language the catalogue offers strings for is installed at least at the offered
// version.
bool IsUpToDate(const CGalleryCollectionFile& file) {
    // A negative comparison means the installed version sorts before the offered one. Languages
    // that are installed but not offered play no part; an offered language with no installed
    // version makes the package out of date.
    if (CompareVersionText(file.installedVersion, file.availableVersion) < 0) {
        return false;
    }
    for (const auto& [language, version] : file.availableStringVersions) {
        const auto installed = file.installedStringVersions.find(language);
        if (installed == file.installedStringVersions.end() ||
            CompareVersionText(installed->second, version) < 0) {
            return false;
        }
    }
    return true;
}

// One instance per read. The seen-identifier maps belong to the instance, so uniqueness holds
// within one catalogue, not across reads.
class CatalogueParser {
  public:
    CatalogueParser(const fs::path& catalogue, const RecordIndex& records, std::string* detail)
        : name_(catalogue.filename().string()), records_(records), detail_(detail) {}

    // Every child element of "categories" is taken as a collection, whatever its tag. Removals are
    // read only after all collections succeed, and they are appended without clearing first. When
    // the root is missing, Fail gets a null element, so the explanation carries no line number.
    HResult Read(const tinyxml2::XMLDocument& document, CollectionList& collections,
                 std::vector<std::string>& removals) {
        const XMLElement* root = document.RootElement();
        const XMLElement* categories =
            root != nullptr ? root->FirstChildElement("categories") : nullptr;
        if (categories == nullptr) {
            return Fail(E_FAIL, root, "no \"categories\" element under the root");
        }
        for (const XMLElement* element = categories->FirstChildElement(); element != nullptr;
             element = element->NextSiblingElement()) {
            // The nothrow allocation turns an out-of-memory condition into E_OUTOFMEMORY instead
            // of an exception.
            auto collection =
                std::unique_ptr<CGalleryCollection>(new (std::nothrow) CGalleryCollection);
            if (collection == nullptr) {
                return E_OUTOFMEMORY;
            }
            // The collection is pushed before it is read, so a collection that fails part-way
            // stays in the list, as the header promises.
            collections.push_back(std::move(collection));
            const HResult hr = ReadCollection(*element, *collections.back());
            if (Failed(hr)) {
                return hr;
            }
        }
        // root is non-null here, because "categories" was found under it.
        const XMLElement* mandatory = root->FirstChildElement("mandatory");
        const XMLElement* list =
            mandatory != nullptr ? mandatory->FirstChildElement("removals") : nullptr;
        if (list != nullptr) {
            for (const XMLElement* removal = list->FirstChildElement(); removal != nullptr;
                 removal = removal->NextSiblingElement()) {
                // A removal without an id names no package, so it removes nothing.
                if (const char* id = removal->Attribute("id"); id != nullptr) {
                    removals.emplace_back(id);
                }
            }
        }
        return S_OK;
    }

  private:
    HResult Fail(HResult code, const XMLElement* where, const std::string& what) {
        if (detail_ != nullptr) {
            *detail_ = name_;
            if (where != nullptr) {
                *detail_ += " line " + std::to_string(where->GetLineNum());
            }
            *detail_ += ": " + what;
        }
        return code;
    }

    HResult MissingAttribute(const XMLElement& element, const char* attribute) {
        return Fail(
            E_INVALIDARG, &element,
            std::string("\"") + element.Name() + "\" lacks the attribute \"" + attribute + "\"");
    }

    // An optional number of a collection; absent is 0, anything else must be a number.
    HResult ReadNumber(const XMLElement& element, const char* attribute, std::uint64_t& value) {
        const char* text = element.Attribute(attribute);
        if (text == nullptr) {
            value = 0;
            return S_OK;
        }
        // On a bad number the caller fails anyway, so it does not matter that ParseCatalogueNumber
        // leaves value untouched.
        if (!ParseCatalogueNumber(text, value)) {
            return Fail(E_INVALIDARG, &element,
                        std::string("the attribute \"") + attribute + "\" of \"" + element.Name() +
                            "\" is \"" + text +
                            "\", not a whole number from 0 to 18446744073709551615");
        }
        return S_OK;
    }

    // Identifiers are keys: a second collection or package of one identifier would be shown
    // twice, or replace the first one's record on every install.
    HResult CheckUnique(std::unordered_map<std::string, int>& seen, const std::string& key,
                        const XMLElement& element, const char* what) {
        const auto [first, fresh] = seen.try_emplace(key, element.GetLineNum());
        if (fresh) {
            return S_OK;
        }
        return Fail(E_INVALIDARG, &element,
                    std::string("the ") + what + " identifier \"" + key +
                        "\" is also used at line " + std::to_string(first->second));
    }

    // Checks run in this order: missing id, missing version, duplicate id. The identifier and
    // version are set before the duplicate check, so a rejected duplicate still shows them in the
    // list. "title" and "files" must exist but may have no children. "strings" is optional, and so
    // is each pack's sha256.
    HResult ReadCollection(const XMLElement& element, CGalleryCollection& collection) {
        const char* id = element.Attribute("id");
        if (id == nullptr) {
            return MissingAttribute(element, "id");
        }
        collection.SetIdentifier(id);
        const char* version = element.Attribute("version");
        if (version == nullptr) {
            return MissingAttribute(element, "version");
        }
        collection.SetVersion(version);
        if (const HResult hr = CheckUnique(collectionLines_, id, element, "collection");
            Failed(hr)) {
            return hr;
        }
        std::uint64_t size = 0;
        std::uint64_t count = 0;
        std::uint64_t disk_size = 0;
        // The first bad number stops the read; the setters run only after all three attributes
        // parse.
        for (const auto& [attribute, value] :
             {std::pair<const char*, std::uint64_t*>{"size", &size},
              {"count", &count},
              {"disksize", &disk_size}}) {
            if (const HResult hr = ReadNumber(element, attribute, *value); Failed(hr)) {
                return hr;
            }
        }
        collection.SetSize(size);
        collection.SetCount(count);
        collection.SetDiskSize(disk_size);

        const XMLElement* title = element.FirstChildElement("title");
        if (title == nullptr) {
            return Fail(E_FAIL, &element, "collection \"" + std::string(id) + "\" has no title");
        }
        for (const XMLElement* text = title->FirstChildElement(); text != nullptr;
             text = text->NextSiblingElement()) {
            const char* language = text->Attribute("language");
            if (language == nullptr) {
                return MissingAttribute(*text, "language");
            }
            // Every child of "title" counts as a text, whatever its tag.
            collection.titles().Add(language, TextOf(*text));
        }

        const XMLElement* files = element.FirstChildElement("files");
        if (files == nullptr) {
            return Fail(E_FAIL, &element, "collection \"" + std::string(id) + "\" has no files");
        }
        for (const XMLElement* package = files->FirstChildElement(); package != nullptr;
             package = package->NextSiblingElement()) {
            // Unlike a collection, a package is read into a local and added only after it
            // succeeds, so a failing package never enters the collection.
            CGalleryCollectionFile file;
            const HResult hr = ReadPackage(*package, file);
            if (Failed(hr)) {
                return hr;
            }
            collection.AddFile(std::move(file));
        }

        const XMLElement* packs = element.FirstChildElement("strings");
        if (packs != nullptr) {
            for (const XMLElement* pack = packs->FirstChildElement(); pack != nullptr;
                 pack = pack->NextSiblingElement()) {
                const char* language = pack->Attribute("language");
                if (language == nullptr) {
                    return MissingAttribute(*pack, "language");
                }
                const char* sha256 = pack->Attribute("sha256");
                collection.SetStringPack(
                    language, TextOf(*pack),
                    sha256 ? std::optional<std::string>(sha256) : std::nullopt);
            }
        }
        return S_OK;
    }

    HResult ReadPackage(const XMLElement& element, CGalleryCollectionFile& file) {
        file.name = TextOf(element);
        const char* id = element.Attribute("id");
        if (id == nullptr) {
            return MissingAttribute(element, "id");
        }
        const char* version = element.Attribute("version");
        if (version == nullptr) {
            return MissingAttribute(element, "version");
        }
        // packageLines_ spans all collections, so the same package identifier in two different
        // collections fails as well.
        if (const HResult hr = CheckUnique(packageLines_, id, element, "package"); Failed(hr)) {
            return hr;
        }
        file.identifier = id;
        file.availableVersion = version;
        // Defaults to true, so a package with no record counts as needing installation. When a
        // record is found, the value is recomputed from the versions.
        file.needsUpdate = true;
        if (const char* strings = element.Attribute("strings"); strings != nullptr) {
            file.availableStringVersions = ParseStringVersions(strings);
        }
        if (const char* sha256 = element.Attribute("sha256"); sha256 != nullptr) {
            file.sha256 = sha256;
        }
        // The records are keyed by package identifier; only a record with a matching identifier
        // marks the file installed.
        const auto record = records_.find(file.identifier);
        if (record != records_.end()) {
            file.recordPath = record->second.path();
            file.installedVersion = record->second.version();
            file.installedStringVersions = record->second.stringVersions();
            file.installed = true;
            file.needsUpdate = !IsUpToDate(file);
        }
        return S_OK;
    }

    std::string name_;
    const RecordIndex& records_;
    std::string* detail_;
    std::unordered_map<std::string, int> collectionLines_;  // identifier -> its first line
    std::unordered_map<std::string, int> packageLines_;
};

}  // namespace

// Trims both ends, then accumulates digits with an overflow check made before each step. For
// example, " 42 " gives 42, while "+5", "-0", "4 2" and all-blank text give false.
bool ParseCatalogueNumber(std::string_view text, std::uint64_t& value) {
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return false;
    }
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests result*10+digit > max without overflowing. With result 1844674407370955161, digit
        // 5 gives (max-5)/10 = 1844674407370955161, which is not greater, so it reaches max. Digit
        // 6 gives (max-6)/10 = 1844674407370955160, which is greater, so it fails.
        if (result > (kLargest - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

std::map<std::string, std::string> ParseStringVersions(std::string_view text) {
    std::map<std::string, std::string> pairs;
    std::string_view language;
    bool have_language = false;
    std::size_t start = 0;
    // Using <= lets the piece after the last separator be read: when no separator is left, end
    // becomes size and start moves past it. Empty text yields one empty piece and an empty map.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(":;", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // Either separator works anywhere. "fr;1.0" pairs the same as "fr:1.0", and "fr::1.0"
        // still gives fr→1.0 because empty pieces are skipped. "fr:1.0;de:2.1;it" gives fr→1.0 and
        // de→2.1; the lone "it" is dropped.
        const std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            if (!have_language) {
                language = piece;
                have_language = true;
            } else {
                pairs.insert_or_assign(std::string(language), std::string(piece));
                have_language = false;
            }
        }
        start = end + 1;
    }
    return pairs;
}

HResult ReadCatalogueFile(const fs::path& catalogue, const RecordIndex& records,
                          CollectionList& collections, std::vector<std::string>& removals,
                          std::string* error_detail) {
    // Only the collections are cleared; removals keep whatever the caller put in them.
    collections.clear();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(catalogue.c_str(), "rb"));
    if (file == nullptr) {
        // errno is saved at once, because the string building below may change it.
        const int error = errno;
        if (error_detail != nullptr) {
            *error_detail = catalogue.string() + ": " + std::strerror(error);
        }
        return HResultFromErrno(error);
    }
    // Texts are trimmed and inner whitespace runs collapsed, so a catalogue may be laid
    // out over several lines without changing its names.
    tinyxml2::XMLDocument document(true, tinyxml2::COLLAPSE_WHITESPACE);
    if (document.LoadFile(file.get()) != tinyxml2::XML_SUCCESS) {
        if (error_detail != nullptr) {
            *error_detail = catalogue.filename().string() + ": " + document.ErrorStr();
        }
        return E_FAIL;
    }
    // The parsed document holds its own text, so the file is closed before the walk.
    file.reset();
    return CatalogueParser(catalogue, records, error_detail).Read(document, collections, removals);
}

HResult ReadCatalogueBytes(const fs::path& catalogue, std::string_view bytes,
                           const RecordIndex& records, CollectionList& collections,
                           std::vector<std::string>& removals, std::string* error_detail) {
    collections.clear();
    tinyxml2::XMLDocument document(true, tinyxml2::COLLAPSE_WHITESPACE);
    // The explicit length means the bytes need no terminating null.
    if (document.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) {
        if (error_detail != nullptr) {
            *error_detail = catalogue.filename().string() + ": " + document.ErrorStr();
        }
        return E_FAIL;
    }
    return CatalogueParser(catalogue, records, error_detail).Read(document, collections, removals);
}

}  // namespace curatrix
