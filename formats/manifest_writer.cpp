#include "formats/manifest_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "formats/zip_archive.h"
#include "formats/gallery_paths.h"
#include "formats/lom_writer.h"
#include "formats/manifest_lock.h"
#include "formats/xml_namespaces.h"
#include "formats/xml_step_writer.h"
#include "platform/file_util.h"
#include "platform/text.h"

namespace curatrix {

namespace {

constexpr std::string_view kFileSource = "Orvan Inkfolio Windows Version BUILD_NUMBER";

// Walks the model in writing order, stopping at the first failed writer operation.
class ManifestXmlWriter : private XmlStepWriter {
public:
    explicit ManifestXmlWriter(IORVANXMLWriter& writer) : XmlStepWriter(writer) {}

    HResult Write(const ManifestDocument& document) {
        Do([&] { return writer().WriteDeclaration(); });
        Start("manifest");
        Attribute("identifier", NextIdentifier());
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
        std::string organization_id = NextIdentifier();
        Attribute("default", organization_id);
        bool first = true;
        for (const ManifestOrganization* organization : document.organizations) {
            if (!first) {
                organization_id = NextIdentifier();
            }
            first = false;
            Start("organization");
            Attribute("identifier", organization_id);
            Attribute("orvangallery:readonly", organization->readOnly ? "true" : "false");
            Title(organization->metadata);
            Items(organization->items);
            Metadata(organization->metadata);
            End("organization");
        }
        End("organizations");

        Start("resources");
        std::size_t next_resource = 0;
        for (const ManifestOrganization* organization : document.organizations) {
            WalkItems(organization->items, [&](const ManifestItem& item) {
                for (const ManifestResource* resource : item.resources) {
                    Start("resource");
                    Attribute("identifier", resource_ids_[next_resource++]);
                    Attribute("type", "webcontent");
                    Attribute("adlcp:scormType", "asset");
                    Attribute("href", resource->href);
                    Start("file");
                    Attribute("href", resource->href);
                    End("file");
                    End("resource");
                }
            });
        }
        End("resources");
        End("manifest");
        return status();
    }

private:
    // Folder items: the item's start and title, its child items, then its resource entries
    // and finally its own metadata. Iterative, so deep folder trees cannot exhaust the stack.
    void Items(const ManifestNodeList<ManifestItem>& items) {
        struct Frame {
            const ManifestItem* item;
            ManifestNodeList<ManifestItem>::const_iterator next_child;
        };
        for (const ManifestItem* top : items) {
            std::vector<Frame> stack;
            OpenItem(*top);
            stack.push_back({top, top->children.begin()});
            while (!stack.empty() && Succeeded(status())) {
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
        Attribute("identifier", NextIdentifier());
        Title(item.metadata);
    }

    void CloseItem(const ManifestItem& item) {
        for (const ManifestResource* resource : item.resources) {
            Start("item");
            Attribute("identifier", NextIdentifier());
            resource_ids_.push_back(NextIdentifier());
            Attribute("identifierref", resource_ids_.back());
            Title(resource->metadata);
            Metadata(resource->metadata);
            End("item");
        }
        Metadata(item.metadata);
        End("item");
    }

    // Children before the item's own resources, the same order as the item entries.
    template <typename Visit>
    static void WalkItems(const ManifestNodeList<ManifestItem>& items, Visit visit) {
        struct Frame {
            const ManifestItem* item;
            ManifestNodeList<ManifestItem>::const_iterator next_child;
        };
        for (const ManifestItem* top : items) {
            std::vector<Frame> stack{{top, top->children.begin()}};
            while (!stack.empty()) {
                Frame& frame = stack.back();
                if (frame.next_child != frame.item->children.end()) {
                    const ManifestItem* child = *frame.next_child;
                    ++frame.next_child;
                    stack.push_back({child, child->children.begin()});
                    continue;
                }
                visit(*frame.item);
                stack.pop_back();
            }
        }
    }

    void Title(const LomRecord& metadata) {
        const auto picked = metadata.titles.Pick();
        const std::string_view text = picked && !IsEmptyText(*picked) ? *picked : kByteOrderMarkUtf8;
        TextElement("title", text);
    }

    void Metadata(const LomRecord& metadata) {
        Start("metadata");
        Lom(metadata);
        End("metadata");
    }

    void Lom(const LomRecord& metadata) { Do([&] { return WriteLom(writer(), metadata, true); }); }

    std::string NextIdentifier() {
        char text[24];
        std::snprintf(text, sizeof text, "id%d", ++counter_);
        return text;
    }

    int counter_ = 0;
    std::vector<std::string> resource_ids_;  // in resource-entry order
};

// Gives the finished temporary file the permissions the target is to keep. A rename needs
// only the folder's write permission, so an existing target is first checked for the
// caller's right to write it: a file the user may not change fails the save instead of
// being replaced. An existing target passes its permission bits on; a new manifest is
// readable by every user.
HResult TakeOverPermissions(const fs::path& temporary, const fs::path& target) {
    mode_t mode = 0644;
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return HResultFromLastError();
        }
        mode = info.st_mode & 0777;
    } else if (errno != ENOENT) {
        return HResultFromLastError();
    }
    return ::chmod(temporary.c_str(), mode) == 0 ? S_OK : HResultFromLastError();
}

HResult SaveXml(const ManifestDocument& document, const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!IsFolder(folder)) {
        return E_FAIL;
    }
    const fs::path temporary = CreatePrivateTempFile(folder, "imsmanifest_temp", ".xml");
    if (temporary.empty()) {
        return E_FAIL;
    }
    std::unique_ptr<IORVANXMLWriter> writer;
    HResult hr = CreateXmlFileWriter(temporary, writer);
    if (Succeeded(hr)) {
        hr = WriteManifestXml(document, *writer);
        const HResult closed = writer->Close();
        if (Succeeded(hr)) {
            hr = closed;
        }
    }
    if (Failed(hr)) {
        DeleteFileForce(temporary);
        return hr;
    }
    {
        ManifestLockGuard lock;
        hr = TakeOverPermissions(temporary, target);
        // Most saves of a gallery manifest (a rebuild with nothing new) give the bytes it
        // already holds. Replacing it anyway would cost more than writing it: renaming over
        // a file makes ext4 allocate and start writing the new one's blocks right away.
        if (Succeeded(hr) && SameFileBytes(temporary, target)) {
            DeleteFileForce(temporary);
            return S_OK;
        }
        if (Succeeded(hr)) {
            hr = ReplaceFile(temporary, target);
        }
    }
    if (Failed(hr)) {
        DeleteFileForce(temporary);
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
    return ManifestXmlWriter(writer).Write(document);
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
