#pragma once

#include <filesystem>

#include "formats/manifest_document.h"
#include "formats/xml_writer.h"
#include "platform/process.h"

namespace curatrix {

// Writes the whole manifest as one line of XML. Identifiers are made afresh from one
// counter ("id1", "id2", ...), so writing the same model twice gives the same bytes.
[[nodiscard]] HResult WriteManifestXml(const ManifestDocument& document, IORVANXMLWriter& writer);

// Saves the manifest; the form follows the path:
// - an existing folder, or a path without extension that names nothing: "imsmanifest.xml"
//   inside it;
// - ".xml": written to a private temporary file beside the target and renamed over it under
//   the manifest lock, so the target is replaced whole or not at all. An existing target
//   keeps its permission bits, and one the caller may not write fails the save with the
//   system's reason (EACCES, EROFS, ...) and stays as it was; a new file gets 0644;
// - ".gallery": a package archive made from a working folder that holds the manifest;
// - ".xbc": a ".gallery" package in the temporary folder, converted with the authoring
//   application's converter.
// The compact cache form of other paths is not supported by this program (E_NOTIMPL);
// nothing depends on it. E_INVALIDARG for an empty path; E_FAIL when the folder is missing.
[[nodiscard]] HResult SaveManifest(const ManifestDocument& document,
                                   const std::filesystem::path& path);

// Saves the document to its own path under the manifest lock, then records the file's new
// last-write time and clears the modified mark.
[[nodiscard]] HResult SaveManifestToOwnPath(ManifestDocument& document, const WaitHook& hook = {});

}  // namespace curatrix
