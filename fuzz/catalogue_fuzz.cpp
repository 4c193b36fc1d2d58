// A source's catalogue taken the way a run takes it: read from its file and joined with the
// gallery's records, then every package and string-pack name turned into the path or the
// address it would be fetched from. Whatever the bytes, a name that is accepted must stay
// inside the source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/catalogue_reader.h"
#include "engine/gallery_collection.h"
#include "engine/installed_manifest.h"
#include "engine/string_pack_choice.h"
#include "engine/web_address.h"
#include "platform/file_util.h"

namespace {

using namespace curatrix;

std::string Record(const std::string& identifier, const std::string& version) {
    return "<manifest><metadata><lom:lom><lom:general><lom:identifier><lom:entry>" + identifier +
           "</lom:entry></lom:identifier></lom:general><lom:lifeCycle><lom:version>"
           "<lom:string language=\"en\">" +
           version + "</lom:string></lom:version></lom:lifeCycle></lom:lom></metadata></manifest>";
}

// A gallery with records of some of the demo packages (one of them older than offered), so
// that the join with installed versions runs too.
struct Workspace {
    fs::path root;
    fs::path catalogue;
    RecordIndex records;

    Workspace() {
        root = CreatePrivateTempFolder(fs::temp_directory_path(), "catalogue_fuzz");
        if (root.empty()) {
            std::abort();
        }
        catalogue = root / "gallery_categories.xml";
        const fs::path gallery = root / "gallery";
        const std::pair<const char*, const char*> installed[] = {
            {"com.curatrix.demo.arts.shapes", "1.0"},
            {"com.curatrix.demo.math.numbers", "0.9"},
            {"com.curatrix.demo.sci.planets", "2.0"}};
        for (const auto& [identifier, version] : installed) {
            std::ofstream(RecordPath(identifier, gallery)) << Record(identifier, version);
        }
        IgnoreResult(LoadRecordIndex(gallery, records));  // the size below is what counts
        if (records.size() != 3) {
            std::abort();
        }
    }
    ~Workspace() { RemoveTree(root); }
};

void Fetchable(const std::string& name) {
    const std::optional<fs::path> relative = SafeRelativePath(name);
    if (!relative) {
        return;
    }
    // What a folder source joins it to must stay below the source.
    const fs::path joined = (fs::path("/source") / *relative).lexically_normal();
    const std::string text = joined.string();
    if (text.rfind("/source/", 0) != 0) {
        __builtin_trap();
    }
    MakeDownloadUrl("http://127.0.0.1/source", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Workspace workspace;
    {
        std::ofstream out(workspace.catalogue, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) {
            std::abort();
        }
    }
    CollectionList collections;
    std::vector<std::string> removals;
    std::string detail;
    // Any result will do: the input is arbitrary, and what is read must be safe to use.
    IgnoreResult(
        ReadCatalogueFile(workspace.catalogue, workspace.records, collections, removals, &detail));
    const CollectionIndex index(collections);
    for (const auto& collection : collections) {
        if (collection == nullptr || index.Find(collection->identifier()) == nullptr) {
            __builtin_trap();
        }
        collection->Title();
        collection->Title("fr");
        collection->InstalledRecordPaths();
        for (const bool only_needed : {false, true}) {
            for (const std::string& name : collection->PackagesToFetch(only_needed)) {
                Fetchable(name);
            }
            for (const std::string& name : ChooseStringPacks(*collection, only_needed, {})) {
                Fetchable(name);
            }
        }
    }
    return 0;
}
