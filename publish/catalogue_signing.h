#pragma once

#include <filesystem>

#include "platform/ed25519.h"
#include "publish/publish_fault.h"

namespace curatrix {

namespace fs = std::filesystem;

// The publisher's keys and the signature of a source's catalogue
// ("gallery_categories.xml.sig", one line of base64 of the Ed25519 signature of the
// catalogue's exact bytes). Each fault names the file; the private key's text never appears
// in one.

// Writes "<name>.key" (the private key, PEM, created with mode 0600) and "<name>.pub" (one
// line of base64 of the raw public key). Neither file may exist: nothing is overwritten, and
// when one of them cannot be written neither is left behind.
[[nodiscard]] bool WriteNewKeyPair(const fs::path& name, PublishFaults& faults);

// Reads a private key file written by WriteNewKeyPair.
[[nodiscard]] bool LoadSigningKey(const fs::path& key_file, Ed25519Signer& signer,
                                  PublishFaults& faults);

// The text of the signature file for the catalogue bytes; empty, with a fault naming
// `where`, when libcrypto fails.
[[nodiscard]] std::string SignatureText(const Ed25519Signer& signer, std::string_view catalogue,
                                        const std::string& where, PublishFaults& faults);

// Signs the catalogue of an existing source folder: writes the signature file beside it in
// place of any old one (write, then rename).
[[nodiscard]] bool SignSourceCatalogue(const fs::path& source, const Ed25519Signer& signer,
                                       PublishFaults& faults);

// Whether the source's signature file is a signature of its catalogue by the public key in
// `public_key_file` (a "<name>.pub" file); each reason it is not is a fault.
[[nodiscard]] bool CheckCatalogueSignature(const fs::path& source, const fs::path& public_key_file,
                                           PublishFaults& faults);

}  // namespace curatrix
