// Writes a large one-line IMS manifest shaped like the gallery manifests this system writes:
// organizations of nested folder items, resource items, each node with a full lom:lom, then
// the resources. Used by the XML and manifest benchmarks.
//
//   make_manifest <target size in MB> <output path>
//
// The output is deterministic for a given size.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "formats/lom_record.h"
#include "formats/lom_writer.h"
#include "formats/xml_namespaces.h"
#include "formats/xml_writer.h"

namespace {

using namespace curatrix;

// Each organization has kTopFolders folders, each with kSubFolders sub-folders, and every folder
// at either level lists kResourcesPerFolder resources: 4 × (12 + 3 × 12) = 192 resources per
// organization.
constexpr int kTopFolders = 4;  // per organization
constexpr int kSubFolders = 3;  // per top folder
constexpr int kResourcesPerFolder = 12;

const char* const kTopics[] = {
    "Animals", "Plants & Trees",     "Maps", "Caf\xC3\xA9 vocabulary", "Shapes",
    "Weather", "Music \xE2\x99\xAA", "Space"};
// kFormats and kExtensions are parallel: the same kind index, serial % 4, picks a format and its
// extension.
const char* const kFormats[] = {"image/png", "image/jpeg", "audio/mpeg",
                                "application/x-shockwave-flash"};
const char* const kExtensions[] = {"png", "jpg", "mp3", "swf"};

// id is the number in the resource's identifier "id<id>", which the matching item names in
// identifierref.
struct Resource {
    int id;
    std::string href;
};

// The writer that the manifest goes to, and the resources it still has to list at the end.
// A writer's failures are sticky: Write() learns of any from Close(), so the results of the
// single steps are not looked at.
class ManifestGenerator {
  public:
    // Only a reference is kept, so the writer must outlive the generator.
    explicit ManifestGenerator(IORVANXMLWriter& out) : out_(out) {}

    // Writes whole organizations until the manifest would reach about target_bytes.
    HResult Write(std::size_t target_bytes) {
        out_.WriteDeclaration();
        out_.StartElement("manifest");
        // NextId pre-increments, so the manifest itself gets "id1".
        out_.WriteAttribute("identifier", NextId());
        out_.WriteAttribute("version", "2006-01");
        out_.WriteAttribute("orvangallery:filesource",
                            "Orvan Inkfolio Windows Version BUILD_NUMBER");
        out_.WriteAttribute("xmlns", kImsContentPackagingNamespace);
        out_.WriteAttribute("xmlns:adlcp", kScormContentPackagingNamespace);
        out_.WriteAttribute("xmlns:lom", kLomNamespace);
        out_.WriteAttribute("xmlns:orvangallery", kGalleryNamespace);
        out_.StartElement("orvangallery:stringversions");
        LangString("en", "3.1.0");
        LangString("fr", "3.0.2");
        out_.EndElement("orvangallery:stringversions");
        out_.StartElement("metadata");
        IgnoreResult(WriteTextElement(out_, "schema", "ADL SCORM"));
        IgnoreResult(WriteTextElement(out_, "schemaversion", "CAM 1.3"));
        IgnoreResult(WriteLom(out_, Record("Gallery", "", 0), true));
        out_.EndElement("metadata");

        out_.StartElement("organizations");
        // Drawn before the loop so the default attribute can name organization 0, which reuses
        // this id; later organizations draw fresh ones.
        const std::string default_id = NextId();
        out_.WriteAttribute("default", default_id);
        // Starts at 600 rather than zero, so the loop counts that many bytes besides the
        // organizations.
        std::size_t written = 600;
        // The estimate adds 190 bytes for each resource still to be listed, so each organization
        // raises it by its measured text plus 192 × 190 = 36,480 bytes. It is checked before each
        // organization, so it can pass the target by up to one organization's share.
        for (int organization = 0; written + ResourcesBytes() < target_bytes; ++organization) {
            // Each organization goes through memory first, so its size is known exactly.
            auto part = CreateXmlMemoryWriter();
            WriteOrganization(*part, organization, organization == 0 ? default_id : NextId());
            const std::string text = part->GetText();
            // The organization's text goes in unchanged, as one piece, inside the organizations
            // element.
            out_.WriteRawText(text);
            written += text.size();
        }
        out_.EndElement("organizations");

        out_.StartElement("resources");
        // Resources come in the order their items were written, after all organizations.
        for (const Resource& resource : resources_) {
            out_.StartElement("resource");
            out_.WriteAttribute("identifier", "id" + std::to_string(resource.id));
            out_.WriteAttribute("type", "webcontent");
            out_.WriteAttribute("adlcp:scormType", "asset");
            out_.WriteAttribute("href", resource.href);
            out_.StartElement("file");
            out_.WriteAttribute("href", resource.href);
            out_.EndElement("file");
            out_.EndElement("resource");
        }
        out_.EndElement("resources");
        out_.EndElement("manifest");
        return out_.Close();
    }

  private:
    // About what one <resource> entry takes.
    std::size_t ResourcesBytes() const { return resources_.size() * 190; }

    // The one counter feeds element identifiers, resource ids and the serials WriteFolder reads
    // from it.
    std::string NextId() { return "id" + std::to_string(++next_id_); }

    void LangString(std::string_view language, std::string_view text) {
        out_.StartElement("lom:string");
        out_.WriteAttribute("language", language);
        out_.WriteText(text);
        out_.EndElement("lom:string");
    }

    // The record depends only on title, format and serial, which keeps the output deterministic.
    static LomRecord Record(const std::string& title, const std::string& format, int serial) {
        LomRecord record;
        char identifier[64];
        // The serial is printed as 12 upper-case hex digits, e.g. serial 26 ends the identifier in
        // 00000000001A.
        std::snprintf(identifier, sizeof identifier, "{6F9619FF-8B86-D011-B42D-%012X}", serial);
        record.identifier = identifier;
        // Serial 26 gives version "1.0.5".
        record.version = "1.0." + std::to_string(serial % 7);
        record.format = format;
        record.titles.Add("en", title);
        record.titles.Add("fr", "Titre " + title);
        record.titles.Add("de", "Bild " + std::to_string(serial));
        record.keywords.Add("en", "lesson");
        record.keywords.Add("en", "picture & sound");
        record.keywords.Add("fr", "le\xC3\xA7on");
        record.creationTime = 1200000000 + serial * 37;
        // Serial 105 gets originalId "100105" (divisible by 3) and sortOverride "05" (divisible by
        // 5, 105 % 100 = 5).
        if (serial % 3 == 0) {
            record.originalId = std::to_string(100000 + serial);
        }
        if (serial % 5 == 0) {
            record.sortOverride = "0" + std::to_string(serial % 100);
        }
        return record;
    }

    void WriteOrganization(IORVANXMLWriter& w, int organization, const std::string& id) {
        // Topics repeat every 8 organizations: organization 8 gets "Animals" and the title
        // "Animals 9".
        const std::string topic = kTopics[organization % std::size(kTopics)];
        const std::string title = topic + " " + std::to_string(organization + 1);
        w.StartElement("organization");
        w.WriteAttribute("identifier", id);
        w.WriteAttribute("orvangallery:readonly", organization % 2 == 0 ? "true" : "false");
        IgnoreResult(WriteTextElement(w, "title", title));
        for (int folder = 0; folder < kTopFolders; ++folder) {
            WriteFolder(w, title + "/Folder " + std::to_string(folder + 1), 1);
        }
        // The organization's own metadata follows its folders.
        w.StartElement("metadata");
        IgnoreResult(WriteLom(w, Record(title, "", organization), true));
        w.EndElement("metadata");
        w.EndElement("organization");
    }

    // Recurses one level only: a level-1 folder writes its 3 sub-folders first, then its own
    // resources; a level-2 folder holds resources only.
    void WriteFolder(IORVANXMLWriter& w, const std::string& path, int level) {
        w.StartElement("item");
        w.WriteAttribute("identifier", NextId());
        // The title is the last path segment; path always contains '/' here, e.g. "Animals
        // 1/Folder 2/Set 3" gives "Set 3".
        const std::string name = path.substr(path.rfind('/') + 1);
        IgnoreResult(WriteTextElement(w, "title", name));
        if (level == 1) {
            for (int sub = 0; sub < kSubFolders; ++sub) {
                WriteFolder(w, path + "/Set " + std::to_string(sub + 1), 2);
            }
        }
        for (int i = 0; i < kResourcesPerFolder; ++i) {
            // serial is read before NextId, so with next_id_ at 10 the item is "id11", the
            // resource id is 12 and next_id_ ends at 12; kind 10 % 4 = 2 picks audio/mpeg and mp3.
            const int serial = next_id_;
            const int kind = serial % 4;
            const std::string title =
                "Picture " + std::to_string(serial) + (i % 4 == 0 ? " <new>" : "");
            w.StartElement("item");
            w.WriteAttribute("identifier", NextId());
            const int resource_id = ++next_id_;
            w.WriteAttribute("identifierref", "id" + std::to_string(resource_id));
            IgnoreResult(WriteTextElement(w, "title", title));
            w.StartElement("metadata");
            IgnoreResult(WriteLom(w, Record(title, kFormats[kind], serial), true));
            w.EndElement("metadata");
            w.EndElement("item");
            char href[32];
            // Serial 10 with kind 2 gives "/000010.mp3", appended to the folder path, e.g.
            // "Animals 1/Folder 1/Set 1/000010.mp3".
            std::snprintf(href, sizeof href, "/%06d.%s", serial, kExtensions[kind]);
            // Queued for the resources section that Write emits last; this also raises
            // ResourcesBytes for the next loop check.
            resources_.push_back({resource_id, path + href});
        }
        w.StartElement("metadata");
        // Folders use their level as serial, so all folders of one level share identifier, version
        // and creation time and differ only in title.
        IgnoreResult(WriteLom(w, Record(name, "", level), true));
        w.EndElement("metadata");
        w.EndElement("item");
    }

    IORVANXMLWriter& out_;
    int next_id_ = 0;
    std::vector<Resource> resources_;
};

}  // namespace

int main(int argc, char** argv) {
    // atof gives 0 for text that is not a number, so such a size is rejected along with zero and
    // negatives.
    if (argc != 3 || std::atof(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: %s <target size in MB> <output path>\n", argv[0]);
        return 2;
    }
    // Fractional sizes work: 0.5 gives 524,288 bytes.
    const auto target = static_cast<std::size_t>(std::atof(argv[1]) * 1024 * 1024);
    std::unique_ptr<IORVANXMLWriter> writer;
    if (Failed(CreateXmlFileWriter(argv[2], writer))) {
        std::fprintf(stderr, "cannot create %s\n", argv[2]);
        return 1;
    }
    // Write's result covers failures of earlier steps too, as Close reports them.
    const HResult hr = ManifestGenerator(*writer).Write(target);
    if (Failed(hr)) {
        std::fprintf(stderr, "writing %s failed: %s\n", argv[2], DescribeResult(hr));
        return 1;
    }
    return 0;
}
