/*
 * Builds a ManifestDocument from SAX callbacks. startElement opens organizations, folder items and
 * resource references, and points metadata_ at the node whose metadata element is open. endElement
 * checks each node and closes it. Language strings go into whichever list strings_ names: the
 * document's stringVersions, the gathered_ scratch list, or title and keyword buffers that are
 * later flushed into their node. A resource reference waits in pending_ until a resource entry
 * with its identifier supplies an href. endDocument flushes the buffers and rejects nodes left
 * open.
 */
#include <cstring>
#include <memory>
#include <utility>

#include "formats/lom_date.h"
#include "formats/manifest_reader.h"
#include "formats/sax_decode.h"
#include "platform/text.h"

namespace curatrix {

namespace {

// The elements the handler acts on. Names are compared exactly, prefix included.
enum class Element {
    Other,
    LomString,
    LomGeneral,
    LomIdentifier,
    LomEntry,
    StringVersions,
    SortOverride,  // also "gallery:sortkey"
    OriginalId,
    CreationDate,  // also "gallery:creationdate"
    LomVersion,
    Metadata,
    Item,
    Resource,
    LomTitle,
    LomKeyword,
    LomFormat,
    Title,
    Organization,
    Organizations,
    Resources,
};

// Each case below is the length of the names it tests; Is() checks the length as well, so a
// wrong case can only fail to match, never match the wrong name.
inline bool Is(const SaxString& name, std::string_view literal) {
    return name.length == literal.size() &&
           std::memcmp(name.data, literal.data(), literal.size()) == 0;
}

// By length first: a manifest is mostly LOM elements, and most of those are dismissed
// without a single comparison.
Element Classify(const SaxString& name) {
    // A name the parser left without data is treated like any unknown element.
    if (name.data == nullptr) {
        return Element::Other;
    }
    // Example: "lom:entry" has length 9, so it is tested against at most three literals.
    switch (name.length) {
        case 4:
            return Is(name, "item") ? Element::Item : Element::Other;
        case 5:
            return Is(name, "title") ? Element::Title : Element::Other;
        case 8:
            return Is(name, "metadata")   ? Element::Metadata
                   : Is(name, "resource") ? Element::Resource
                                          : Element::Other;
        case 9:
            return Is(name, "lom:entry")   ? Element::LomEntry
                   : Is(name, "lom:title") ? Element::LomTitle
                   : Is(name, "resources") ? Element::Resources
                                           : Element::Other;
        case 10:
            return Is(name, "lom:string")   ? Element::LomString
                   : Is(name, "lom:format") ? Element::LomFormat
                                            : Element::Other;
        case 11:
            return Is(name, "lom:general")   ? Element::LomGeneral
                   : Is(name, "lom:version") ? Element::LomVersion
                   : Is(name, "lom:keyword") ? Element::LomKeyword
                                             : Element::Other;
        case 12:
            return Is(name, "organization") ? Element::Organization : Element::Other;
        case 13:
            return Is(name, "organizations") ? Element::Organizations : Element::Other;
        case 14:
            return Is(name, "lom:identifier") ? Element::LomIdentifier : Element::Other;
        case 15:
            return Is(name, "gallery:sortkey") ? Element::SortOverride : Element::Other;
        case 20:
            return Is(name, "gallery:creationdate") ? Element::CreationDate : Element::Other;
        case 23:
            return Is(name, "orvangallery:originalid") ? Element::OriginalId : Element::Other;
        case 25:
            return Is(name, "orvangallery:sortoverride") ? Element::SortOverride : Element::Other;
        case 27:
            return Is(name, "orvangallery:stringversions") ? Element::StringVersions
                                                           : Element::Other;
        case 29:
            return Is(name, "orvangallery:creationdatetime") ? Element::CreationDate
                                                             : Element::Other;
        default:
            return Element::Other;
    }
}

// Whitespace-only text counts as absent, so it is stored as an empty value.
std::string_view EmptyWhenBlank(std::string_view text) {
    return IsEmptyText(text) ? std::string_view() : text;
}

}  // namespace

ORVANSaxOpenXmlHandler::ORVANSaxOpenXmlHandler(ManifestDocument& document,
                                               IGalleryManifestOpenObserver* observer)
    : document_(document), observer_(observer) {}

// The view points into text_, so it is valid only until the next Decode. Callers copy it into a
// string or a list before decoding again.
std::string_view ORVANSaxOpenXmlHandler::Decode(const SaxString& raw) {
    SaxDecodeTextInto(raw, text_);
    return text_;
}

std::string_view ORVANSaxOpenXmlHandler::DecodeTrimmed(const SaxString& raw) {
    return EmptyWhenBlank(TrimWhitespace(Decode(raw)));
}

HResult ORVANSaxOpenXmlHandler::startElement(const SaxString& /*namespace_uri*/,
                                             const SaxString& /*local_name*/,
                                             const SaxString& qualified_name,
                                             const SaxAttributes& attributes, const SaxString& text,
                                             std::size_t /*position*/,
                                             std::size_t /*buffer_length*/) {
    switch (Classify(qualified_name)) {
        case Element::LomString:
            // A lom:string counts only while a list is open. A string with no language attribute
            // goes under the default language.
            if (strings_ != nullptr) {
                const std::string_view value = DecodeTrimmed(text);
                SaxDecodeTextInto(attributes.Value("language"), language_);
                strings_->Add(language_.empty() ? kDefaultLanguage : std::string_view(language_),
                              value);
            }
            return S_OK;
        case Element::LomGeneral:
            insideGeneral_ = true;
            return S_OK;
        case Element::LomIdentifier:
            if (metadata_ != nullptr) {
                // The identifier flag is raised only inside open metadata. It is cleared after the
                // first lom:entry, so later entries in the same identifier are ignored.
                insideIdentifier_ = true;
            }
            return S_OK;
        case Element::LomEntry:
            if (insideGeneral_ && insideIdentifier_ && metadata_ != nullptr) {
                metadata_->identifier = Decode(text);
                insideIdentifier_ = false;
            }
            return S_OK;
        case Element::StringVersions:
            // Strings go straight into the document's list, and the end tag closes that list.
            strings_ = &document_.stringVersions;
            return S_OK;
        case Element::SortOverride:
        case Element::LomVersion:
            // Sort override and version share one scratch list. It is cleared here so that strings
            // from an earlier element cannot be picked at the end tag.
            gathered_.Clear();
            strings_ = &gathered_;
            return S_OK;
        case Element::OriginalId:
            if (metadata_ != nullptr) {
                metadata_->originalId = Decode(text);
            }
            return S_OK;
        case Element::CreationDate:
            if (metadata_ != nullptr) {
                metadata_->creationTime = ParseLomDate(Decode(text));
            }
            return S_OK;
        case Element::Metadata:
            // The metadata belongs to the innermost open node. With no node open it belongs to the
            // document.
            SetMetadata(resource_ != nullptr       ? &resource_->metadata
                        : item_ != nullptr         ? &item_->metadata
                        : organization_ != nullptr ? &organization_->metadata
                                                   : &document_.metadata);
            return S_OK;
        case Element::Item: {
            // An index not below count() means there is no identifierref. Such an item is a
            // folder; one that has the attribute refers to a resource.
            const std::uint32_t reference = attributes.IndexOf("identifierref");
            if (reference < attributes.count()) {
                return StartResourceReference(attributes, attributes.value(reference));
            }
            return StartFolderItem(attributes);
        }
        case Element::Resource:
            ResolveResources(attributes);
            return S_OK;
        case Element::LomTitle:
            // Titles and keywords are gathered into per-kind buffers and moved into the node in
            // one step by Flush.
            return StartNodeStrings(&LomRecord::titles, titles_);
        case Element::LomKeyword:
            return StartNodeStrings(&LomRecord::keywords, keywords_);
        case Element::LomFormat:
            if (metadata_ != nullptr) {
                // The writer keeps an empty format as U+FEFF; it means no format.
                metadata_->format = EmptyWhenBlank(Decode(text));
            }
            return S_OK;
        case Element::Title:
            // The folder's plain title is kept as a fallback for a lom:title that ends up empty.
            pendingTitle_ = DecodeTrimmed(text);
            return S_OK;
        case Element::Organization:
            return StartOrganization(attributes);
        case Element::Resources:
            // A resources section is accepted only after every organization has closed.
            return organization_ != nullptr ? E_FAIL : S_OK;
        case Element::Organizations:
        case Element::Other:
            return S_OK;
    }
    return S_OK;
}

HResult ORVANSaxOpenXmlHandler::StartFolderItem(const SaxAttributes& attributes) {
    // A folder needs an open organization, and it cannot start inside a resource reference.
    if (organization_ == nullptr || resource_ != nullptr) {
        return E_FAIL;
    }
    auto item = std::make_unique<ManifestItem>();
    // The back-pointers are set here because the list's Add does not set them.
    item->parent = item_;
    item->organization = organization_;
    item->metadata.identifier = Decode(attributes.Value("identifier"));
    ManifestItem* added = item_ != nullptr ? item_->children.Add(std::move(item))
                                           : organization_->items.Add(std::move(item));
    // The enclosing item is saved (null at top level) so that EndItem can restore it.
    itemStack_.push_back(item_);
    item_ = added;
    SetMetadata(&added->metadata);
    // Clearing the title keeps an earlier node's title from becoming this node's fallback.
    pendingTitle_.clear();
    return S_OK;
}

HResult ORVANSaxOpenXmlHandler::StartResourceReference(const SaxAttributes& attributes,
                                                       const SaxString& reference) {
    // References cannot nest and must sit inside a folder item.
    if (item_ == nullptr || resource_ != nullptr) {
        return E_FAIL;
    }
    auto resource = std::make_unique<ManifestResource>();
    resource->metadata.identifier = Decode(attributes.Value("identifier"));
    ManifestResource* added = item_->AddResource(std::move(resource));
    // The resource waits under its identifierref until a resource entry with that identifier
    // supplies its href.
    pending_.Add(Decode(reference), added);
    resource_ = added;
    SetMetadata(&added->metadata);
    pendingTitle_.clear();
    return S_OK;
}

void ORVANSaxOpenXmlHandler::ResolveResources(const SaxAttributes& attributes) {
    // With nothing waiting, there is nothing to resolve and no attribute needs decoding.
    if (pending_.empty()) {
        return;  // an entry nobody refers to
    }
    SaxDecodeTextInto(attributes.Value("href"), href_);
    pending_.Resolve(Decode(attributes.Value("identifier")), href_);
}

HResult ORVANSaxOpenXmlHandler::StartOrganization(const SaxAttributes& attributes) {
    if (organization_ != nullptr || item_ != nullptr || resource_ != nullptr) {
        return E_FAIL;
    }
    auto organization = std::make_unique<ManifestOrganization>();
    // The comparison uses the raw attribute text, so only the exact text true sets the flag.
    organization->readOnly = attributes.Value("orvangallery:readonly") == "true";
    organization->metadata.identifier = Decode(attributes.Value("identifier"));
    organization_ = document_.AddOrganization(std::move(organization));
    SetMetadata(&organization_->metadata);
    return S_OK;
}

HResult ORVANSaxOpenXmlHandler::StartNodeStrings(LanguageStrings LomRecord::*list,
                                                 DeferredStrings& deferred) {
    // A title or keyword list needs open metadata, and no other list may be open.
    if (metadata_ == nullptr || strings_ != nullptr) {
        return E_FAIL;
    }
    LanguageStrings* target = &(metadata_->*list);
    // A second list for the same node keeps adding to the same buffer. A list for a different node
    // first flushes the previous node's buffer there.
    if (deferred.target != target) {
        Flush(deferred);
        deferred.target = target;
    }
    strings_ = &deferred.strings;
    return S_OK;
}

void ORVANSaxOpenXmlHandler::Flush(DeferredStrings& deferred) {
    if (deferred.target == nullptr) {
        return;
    }
    // One allocation of the right size for the node's list; the texts are moved, not copied.
    deferred.target->TakeAll(deferred.strings);
    deferred.target = nullptr;
}

void ORVANSaxOpenXmlHandler::SetMetadata(LomRecord* metadata) {
    // Re-selecting the current record must not flush buffers that belong to it.
    if (metadata == metadata_) {
        return;
    }
    // A list still being filled stays with the node it belongs to until it is closed.
    if (strings_ != &titles_.strings) {
        Flush(titles_);
    }
    if (strings_ != &keywords_.strings) {
        Flush(keywords_);
    }
    // Null means no metadata element is open. Fields are then ignored, and titles and keywords are
    // rejected.
    metadata_ = metadata;
}

HResult ORVANSaxOpenXmlHandler::endDocument() {
    // Lists still buffered at the end of the document go to their nodes.
    Flush(titles_);
    Flush(keywords_);
    // The reader counts end tags without matching them, so a document can come out even while
    // an organization, folder or resource reference never ended: the checks its end makes (an
    // identifier each) never ran, and a model taken in that way would be saved into a gallery
    // manifest that cannot be read again.
    if (organization_ != nullptr || item_ != nullptr || resource_ != nullptr) {
        return E_FAIL;
    }
    return S_OK;
}

HResult ORVANSaxOpenXmlHandler::endElement(const SaxString& /*namespace_uri*/,
                                           const SaxString& /*local_name*/,
                                           const SaxString& qualified_name, std::size_t position,
                                           std::size_t buffer_length) {
    HResult hr = S_OK;
    switch (Classify(qualified_name)) {
        case Element::Metadata:
            // Metadata can close only with every list inside it already closed.
            if (metadata_ == nullptr || strings_ != nullptr) {
                return E_FAIL;
            }
            SetMetadata(nullptr);
            // An identifier left open without an entry must not carry over to the next metadata
            // element.
            insideIdentifier_ = false;
            break;
        case Element::LomTitle:
            if (strings_ == nullptr) {
                return E_FAIL;
            }
            // Still empty: nothing gathered, and nothing in the node from before.
            if (strings_->IsEmpty() &&
                (strings_ != &titles_.strings || titles_.target->IsEmpty())) {
                // Example: after a title element with the text Photos, an empty lom:title gives
                // the node one default-language title, Photos.
                strings_->Add(kDefaultLanguage, pendingTitle_);
            }
            strings_ = nullptr;
            break;
        case Element::LomKeyword:
            if (strings_ == nullptr) {
                return E_FAIL;
            }
            strings_ = nullptr;
            break;
        case Element::StringVersions:
            strings_ = nullptr;
            break;
        case Element::SortOverride:
            hr = EndGathered(&LomRecord::sortOverride);
            break;
        case Element::LomVersion:
            hr = EndGathered(&LomRecord::version);
            break;
        case Element::LomGeneral:
            insideGeneral_ = false;
            break;
        case Element::Item:
            hr = EndItem();
            break;
        case Element::Organization:
            hr = EndOrganization();
            break;
        case Element::Organizations:
            if (organization_ != nullptr) {
                return E_FAIL;
            }
            break;
        case Element::Resources:
            // Every identifierref must have met its resource entry by the end of the resources
            // section.
            if (!pending_.empty()) {
                return E_FAIL;  // an item refers to a resource that never came
            }
            break;
        default:
            break;
    }
    if (Failed(hr)) {
        return hr;
    }
    // A zero length is skipped to avoid dividing by it. Example: position 500 of 2000 reports
    // 0.25. A failing answer from the observer stops the parse.
    if (observer_ != nullptr && buffer_length != 0) {
        const HResult answer = observer_->OnManifestOpenProgress(
            static_cast<float>(static_cast<double>(position) / static_cast<double>(buffer_length)));
        if (Failed(answer)) {
            return answer;
        }
    }
    return S_OK;
}

HResult ORVANSaxOpenXmlHandler::EndGathered(std::string LomRecord::*field) {
    // The end tag is valid only while a list is open.
    if (strings_ == nullptr) {
        return E_FAIL;
    }
    if (metadata_ != nullptr) {
        // Only the default-language string is kept. If there is none, the field becomes empty.
        const auto picked = strings_->Pick(kDefaultLanguage);
        metadata_->*field = picked ? *picked : std::string_view();
    }
    // Only the scratch list is cleared, so any other list that strings_ named keeps its content.
    if (strings_ == &gathered_) {
        gathered_.Clear();
    }
    strings_ = nullptr;
    return S_OK;
}

HResult ORVANSaxOpenXmlHandler::EndItem() {
    // Metadata must have closed, and either a folder or a reference must be open.
    if (metadata_ != nullptr || (item_ == nullptr && resource_ == nullptr)) {
        return E_FAIL;
    }
    // An item end inside a reference closes the reference; the enclosing folder stays open.
    if (resource_ != nullptr) {
        // A reference with no lom:title takes the text of its title element.
        if (resource_->metadata.titles.IsEmpty()) {
            resource_->metadata.titles.Add(kDefaultLanguage, pendingTitle_);
        }
        if (resource_->metadata.identifier.empty()) {
            return E_FAIL;
        }
        resource_ = nullptr;
        return S_OK;
    }
    // Every folder must have an identifier; a manifest with a folder that lacks one is rejected.
    if (item_->metadata.identifier.empty()) {
        return E_FAIL;
    }
    // The stack is never empty here, because StartFolderItem pushed an entry for this folder.
    item_ = itemStack_.back();
    itemStack_.pop_back();
    return S_OK;
}

HResult ORVANSaxOpenXmlHandler::EndOrganization() {
    // An organization can close only after its metadata, folders and references have all closed.
    if (metadata_ != nullptr || organization_ == nullptr || item_ != nullptr ||
        resource_ != nullptr) {
        return E_FAIL;
    }
    if (organization_->metadata.identifier.empty()) {
        return E_FAIL;
    }
    organization_ = nullptr;
    return S_OK;
}

}  // namespace curatrix
