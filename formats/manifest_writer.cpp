#include "formats/manifest_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/changed_file_output.h"
#include "formats/gallery_paths.h"
#include "formats/lom_writer.h"
#include "formats/manifest_lock.h"
#include "formats/xml_namespaces.h"
#include "formats/xml_output.h"
#include "formats/zip_archive.h"
#include "platform/file_util.h"
#include "platform/text.h"

namespace curatrix {

namespace {

constexpr std::string_view kFileSource = "Orvan Inkfolio Windows Version BUILD_NUMBER";

// A resource is several blocks that point to each other: the node, its title and keyword
// lists, their texts and the href. In a large gallery they are long out of the processor's
// caches when the writer reaches them, and each block waits for the one that points to it.
// These ask for them ahead of time: a node first, its other blocks once the node is there.
constexpr std::size_t kCacheLine = 64;

void PrefetchNode(const ManifestResource& resource) {
    const char* const bytes = reinterpret_cast<const char*>(&resource);
    for (std::size_t offset = 0; offset < sizeof resource; offset += kCacheLine) {
        __builtin_prefetch(bytes + offset);
    }
}

void PrefetchTexts(const LanguageStrings& strings) {
    for (const LanguageStrings::Entry& entry : strings) {
        __builtin_prefetch(&entry);
        __builtin_prefetch(entry.text.data());
    }
}

void PrefetchParts(const ManifestResource& resource) {
    PrefetchTexts(resource.metadata.titles);
    PrefetchTexts(resource.metadata.keywords);
    __builtin_prefetch(resource.href.data());
}

// Walks the model in writing order.
class ManifestXmlWriter {
  public:
    explicit ManifestXmlWriter(XmlOutput& out) : out_(out) {}

    void Write(const ManifestDocument& document) {
        out_.Declaration();
        Start("manifest");
        Attribute("identifier", IdentifierText(++counter_).View());
        Attribute("version", "2006-01");
        Attribute("orvangallery:filesource", kFileSource);
        Attribute("xmlns", kImsContentPackagingNamespace);
        Attribute("xmlns:adlcp", kScormContentPackagingNamespace);
        Attribute("xmlns:lom", kLomNamespace);
        Attribute("xmlns:orvangallery", kGalleryNamespace);

        if (!document.stringVersions.IsEmpty()) {
            Start("orvangallery:stringversions");
            for (const auto& pair : document.stringVersions) {
                Start("lom:string");
                Attribute("language", pair.language);
                Text(IsEmptyText(pair.text) ? kByteOrderMarkUtf8 : pair.text);
                End("lom:string");
            }
            End("orvangallery:stringversions");
        }

        Start("metadata");
        TextElement("schema", "ADL SCORM");
        TextElement("schemaversion", "CAM 1.3");
        Lom(document.metadata);
        End("metadata");

        Start("organizations");
        std::uint64_t organization_serial = ++counter_;
        Attribute("default", IdentifierText(organization_serial).View());
        bool first = true;
        for (const ManifestOrganization* organization : document.organizations) {
            if (!first) {
                organization_serial = ++counter_;
            }
            first = false;
            Start("organization");
            Attribute("identifier", IdentifierText(organization_serial).View());
            Attribute("orvangallery:readonly", organization->readOnly ? "true" : "false");
            Title(organization->metadata);
            Items(organization->items);
            Metadata(organization->metadata);
            End("organization");
        }
        End("organizations");

        Start("resources");
        std::size_t href_start = 0;
        for (const ResourceEntry& entry : resource_entries_) {
            const std::string_view href =
                std::string_view(resource_hrefs_).substr(href_start, entry.hrefEnd - href_start);
            href_start = entry.hrefEnd;
            Start("resource");
            Attribute("identifier", IdentifierText(entry.identifier).View());
            Attribute("type", "webcontent");
            Attribute("adlcp:scormType", "asset");
            Attribute("href", href);
            Start("file");
            Attribute("href", href);
            End("file");
            End("resource");
        }
        End("resources");
        End("manifest");
    }

  private:
    // Folder items: the item's start and title, its child items, then its resource entries
    // and finally its own metadata. Iterative, so deep folder trees cannot exhaust the stack.
    void Items(const ManifestNodeList<ManifestItem>& items) {
        struct Frame {
            const ManifestItem* item;
            ManifestNodeList<ManifestItem>::const_iterator next_child;
        };
        std::vector<Frame> stack;  // empty again after each top-level item; kept for the next
        for (const ManifestItem* top : items) {
            OpenItem(*top);
            stack.push_back({top, top->children.begin()});
            while (!stack.empty()) {
                Frame& frame = stack.back();
                if (frame.next_child != frame.item->children.end()) {
                    const ManifestItem* child = *frame.next_child;
                    ++frame.next_child;
                    OpenItem(*child);
                    stack.push_back({child, child->children.begin()});
                    continue;
                }
                CloseItem(*frame.item);
                stack.pop_back();
            }
        }
    }

    void OpenItem(const ManifestItem& item) {
        Start("item");
        Attribute("identifier", IdentifierText(++counter_).View());
        Title(item.metadata);
    }

    // The item entries of the item's resources (each names the resource entry it refers to;
    // those follow, in this order, after every organization), then the item's metadata.
    void CloseItem(const ManifestItem& item) {
        // While resource k is written, the node of k + 2 and the other blocks of k + 1 are
        // on their way.
        const auto end = item.resources.end();
        auto node_ahead = item.resources.begin();
        auto parts_ahead = node_ahead;
        const auto request = [&end](auto& at, auto prefetch) {
            if (at != end) {
                prefetch(**at);
                ++at;
            }
        };
        request(node_ahead, PrefetchNode);
        request(node_ahead, PrefetchNode);
        request(parts_ahead, PrefetchParts);
        for (const ManifestResource* resource : item.resources) {
            request(node_ahead, PrefetchNode);
            request(parts_ahead, PrefetchParts);
            Start("item");
            Attribute("identifier", IdentifierText(++counter_).View());
            const std::uint64_t resource_identifier = ++counter_;
            Attribute("identifierref", IdentifierText(resource_identifier).View());
            NoteResourceEntry(resource_identifier, resource->href);
            Title(resource->metadata);
            Metadata(resource->metadata);
            End("item");
        }
        Metadata(item.metadata);
        End("item");
    }

    void Title(const LomRecord& metadata) {
        const auto picked = metadata.titles.Pick();
        const std::string_view text =
            picked && !IsEmptyText(*picked) ? *picked : kByteOrderMarkUtf8;
        TextElement("title", text);
    }

    void Metadata(const LomRecord& metadata) {
        Start("metadata");
        Lom(metadata);
        End("metadata");
    }

    void Lom(const LomRecord& metadata) { AppendLom(out_, metadata, true); }

    void Start(std::string_view name) { out_.Start(name); }
    void End(std::string_view name) { out_.End(name); }
    void Attribute(std::string_view name, std::string_view value) { out_.Attribute(name, value); }
    void Text(std::string_view text) { out_.Text(text); }
    void TextElement(std::string_view name, std::string_view text) { out_.TextElement(name, text); }

    // "id" and a serial number: the identifiers that the writer makes afresh each time.
    class IdentifierText {
      public:
        explicit IdentifierText(std::uint64_t serial)
            : length_(static_cast<std::size_t>(
                  std::to_chars(text_ + 2, text_ + sizeof text_, serial).ptr - text_)) {}
        std::string_view View() const { return {text_, length_}; }

      private:
        char text_[24] = {'i', 'd'};
        std::size_t length_;
    };

    // Keeps what a resource entry needs, so that writing the entries takes no second walk
    // through the model: in a large gallery its nodes are long out of the processor's caches
    // by then.
    void NoteResourceEntry(std::uint64_t identifier, std::string_view href) {
        resource_hrefs_.append(href);
        resource_entries_.push_back({identifier, resource_hrefs_.size()});
    }

    struct ResourceEntry {
        std::uint64_t identifier;
        std::size_t hrefEnd;  // in resource_hrefs_, where the previous entry's href ends
    };

    XmlOutput& out_;
    std::uint64_t counter_ = 0;
    std::vector<ResourceEntry> resource_entries_;  // in the order the entries are written
    std::string resource_hrefs_;                   // their hrefs, one after the other
};

// Gives the finished temporary file the permissions the target is to keep. A rename needs
// only the folder's write permission, so an existing target is first checked for the
// caller's right to write it: a file the user may not change fails the save instead of
// being replaced. An existing target passes its permission bits on; a new manifest is
// readable by every user.
HResult TargetMode(const fs::path& target, mode_t& mode) {
    mode = 0644;
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return HResultFromLastError();
        }
        mode = info.st_mode & 0777;
    } else if (errno != ENOENT) {
        return HResultFromLastError();
    }
    return S_OK;
}

HResult CheckTargetWritable(const fs::path& target) {
    mode_t mode = 0;
    return TargetMode(target, mode);
}

HResult TakeOverPermissions(const fs::path& temporary, const fs::path& target) {
    mode_t mode = 0;
    const HResult hr = TargetMode(target, mode);
    if (Failed(hr)) {
        return hr;
    }
    return ::chmod(temporary.c_str(), mode) == 0 ? S_OK : HResultFromLastError();
}

HResult SaveXml(const ManifestDocument& document, const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    const fs::file_status folder_status = fs::status(folder, ec);
    if (ec) {
        return HResultFromErrno(ec.value());
    }
    if (!fs::is_directory(folder_status)) {
        return HResultFromErrno(ENOTDIR);
    }
    // Held throughout: the target is compared while the new content is made.
    ManifestLockGuard lock;
    // Most saves of a gallery manifest (a rebuild with nothing new) give the bytes it already
    // holds. They are compared as they are made, and a new file is written only from the
    // first difference on: replacing the manifest anyway would cost more than writing it,
    // as renaming over a file makes ext4 allocate and start writing the new one's blocks.
    ChangedFileOutput file(target);
    XmlOutput out(&file);
    ManifestXmlWriter(out).Write(document);
    HResult hr = out.Finish();
    if (Succeeded(hr)) {
        hr = file.Finish();
    }
    if (Failed(hr)) {
        return hr;
    }
    if (!file.changed()) {
        // Unchanged, but a target the caller may not write still fails the save.
        return CheckTargetWritable(target);
    }
    hr = TakeOverPermissions(file.temporary(), target);
    if (Succeeded(hr)) {
        hr = ReplaceFile(file.temporary(), target);
    }
    if (Succeeded(hr)) {
        file.Release();
    }
    return hr;
}

HResult SaveGalleryPackage(const ManifestDocument& document, const fs::path& target) {
    fs::path base = target;
    base.replace_extension();
    const fs::path working = UniqueNameWithSuffix(base);
    if (!CreateFolderWithParents(working)) {
        return E_FAIL;
    }
    HResult hr = SaveXml(document, working / kGalleryManifestName);
    if (Succeeded(hr) && !CreateArchiveFromFolder(target, working)) {
        hr = E_FAIL;
    }
    RemoveTree(working);
    return hr;
}

HResult SaveConverted(const ManifestDocument& document, const fs::path& target) {
    const fs::path folder = CreateTemporaryFolder(kDefaultTempPrefix);
    if (folder.empty()) {
        return E_FAIL;
    }
    const fs::path package = folder / (target.stem().string() + ".gallery");
    HResult hr = SaveGalleryPackage(document, package);
    if (Succeeded(hr)) {
        hr = ConvertWithConverter(package, target);
    }
    RemoveTree(folder);
    return hr;
}

}  // namespace

HResult WriteManifestXml(const ManifestDocument& document, IORVANXMLWriter& writer) {
    // The output goes to the writer in pieces, as raw bytes.
    class WriterSink final : public XmlOutputSink {
      public:
        explicit WriterSink(IORVANXMLWriter& writer) : writer_(writer) {}
        HResult Take(std::string_view bytes) override { return writer_.WriteRaw(bytes); }

      private:
        IORVANXMLWriter& writer_;
    } sink(writer);
    XmlOutput out(&sink);
    ManifestXmlWriter(out).Write(document);
    return out.Finish();
}

HResult SaveManifest(const ManifestDocument& document, const fs::path& path) {
    if (path.empty()) {
        return E_INVALIDARG;
    }
    const std::string name = path.filename().string();
    if (IsFolder(path) || (!PathExists(path) && !path.has_extension())) {
        return SaveXml(document, path / kGalleryManifestName);
    }
    if (EndsWithIgnoreCaseAscii(name, ".xml")) {
        return SaveXml(document, path);
    }
    if (EndsWithIgnoreCaseAscii(name, ".gallery")) {
        return SaveGalleryPackage(document, path);
    }
    if (EndsWithIgnoreCaseAscii(name, ".xbc")) {
        return SaveConverted(document, path);
    }
    return E_NOTIMPL;
}

HResult SaveManifestToOwnPath(ManifestDocument& document, const WaitHook& hook) {
    ManifestLockGuard lock(hook);
    const HResult hr = SaveManifest(document, document.path);
    if (Succeeded(hr)) {
        std::error_code ec;
        fs::path written = document.path;
        if (IsFolder(written)) {
            written /= kGalleryManifestName;
        }
        document.lastWriteTime = fs::last_write_time(written, ec);
        document.modified = false;
    }
    return hr;
}

}  // namespace curatrix
