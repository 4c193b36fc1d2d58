// The manifest reader as packages and galleries are opened: the XML reader's events build
// the model through the manifest handler. The model that comes out must hang together
// (every node points back to its owner and its document), and a model read without error
// must be written and read back to the same shape.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/gallery_content.h"
#include "formats/manifest_reader.h"
#include "formats/manifest_writer.h"
#include "formats/sax_reader.h"
#include "formats/xml_writer.h"

namespace {

using namespace curatrix;

struct Shape {
    std::size_t organizations = 0;
    std::size_t items = 0;
    std::vector<std::string> hrefs;

    bool operator==(const Shape&) const = default;
};

// Walks every node, checking the owner links, and counts what it finds.
Shape Walk(ManifestDocument& document) {
    Shape shape;
    std::vector<ManifestItem*> pending;
    for (ManifestOrganization* organization : document.organizations) {
        ++shape.organizations;
        if (organization->document != &document || organization->Document() != &document) {
            __builtin_trap();
        }
        for (ManifestItem* item : organization->items) {
            if (item->parent != nullptr) {
                __builtin_trap();
            }
            pending.push_back(item);
        }
        while (!pending.empty()) {
            ManifestItem* item = pending.back();
            pending.pop_back();
            ++shape.items;
            if (item->organization != organization || item->Document() != &document) {
                __builtin_trap();
            }
            for (ManifestResource* resource : item->resources) {
                if (resource->item != item) {
                    __builtin_trap();
                }
                shape.hrefs.push_back(resource->href);
                // A refused href always has a reason to give.
                if (GalleryHref(resource->href).has_value() !=
                    GalleryHrefRefusal(resource->href).empty()) {
                    __builtin_trap();
                }
            }
            for (ManifestItem* child : item->children) {
                if (child->parent != item) {
                    __builtin_trap();
                }
                pending.push_back(child);
            }
        }
    }
    return shape;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ManifestDocument document;
    ORVANSaxOpenXmlHandler handler(document, nullptr);
    const HResult read = SaxParseBuffer(reinterpret_cast<const char*>(data), size, handler);
    const Shape shape = Walk(document);
    IgnoreResult(CheckResourceHrefs(document));  // run for its safety on any model
    if (Failed(read)) {
        return 0;
    }

    const std::unique_ptr<IORVANXMLWriter> writer = CreateXmlMemoryWriter();
    if (Failed(WriteManifestXml(document, *writer))) {
        return 0;
    }
    const std::string written = writer->GetText();
    ManifestDocument again;
    ORVANSaxOpenXmlHandler again_handler(again, nullptr);
    if (Failed(SaxParseBuffer(written.data(), written.size(), again_handler)) ||
        !(Walk(again) == shape)) {
        __builtin_trap();
    }
    return 0;
}
