/*
 * Makes, loads and uses the publisher's Ed25519 keys. WriteNewKeyPair creates the two key files
 * exclusively, LoadSigningKey fills a signer from the private PEM, and SignSourceCatalogue and
 * CheckCatalogueSignature sign or verify a source folder's catalogue bytes. Every failure adds an
 * entry to the shared PublishFaults and returns false or an empty text, so callers only branch on
 * the result while the faults carry the reasons. The private key's text is wiped with
 * OPENSSL_cleanse once it has been written or loaded, whether or not that worked. Every message
 * goes through Say, which translates the pattern before filling in its arguments.
 */
#include "publish/catalogue_signing.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "formats/gallery_paths.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace {

// GetString translates the pattern first and FormatText then fills each %s in turn, so the
// arguments (paths, system reasons) are inserted as they are and never translated.
std::string Say(std::string_view pattern, const std::vector<std::string>& arguments = {}) {
    return FormatText(GetString(pattern), arguments);
}

// The bytes of a file the publisher is given or made; false with a fault that names the file
// and the cause (a missing file is told as one, any other failure with the system's reason).
bool ReadInput(const fs::path& path, const std::string& what, std::string& bytes,
               PublishFaults& faults) {
    // ReadWholeFile gives 0 or an errno value. ENOENT is singled out because "missing" tells the
    // user more than strerror's text would.
    const int error = ReadWholeFile(path, bytes);
    if (error == ENOENT) {
        faults.Add(path.string(), what, Say("the file is missing"));
    } else if (error != 0) {
        faults.Add(path.string(), what, Say("it cannot be read: %s", {std::strerror(error)}));
    }
    return error == 0;
}

// Creates a file that must not exist yet, with its final mode from the start, and writes
// the bytes. False, with a fault, on any failure; a file it created is then removed.
bool WriteNewFileOnce(const fs::path& path, std::string_view bytes, mode_t mode,
                      PublishFaults& faults) {
    // O_EXCL makes an existing file, or a link left in its place together with O_NOFOLLOW, fail
    // with EEXIST instead of being overwritten. The mode, narrowed only by the umask, holds from
    // creation, so the private key is never wider open than 0600, even for a moment.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        // errno is saved at once because the Say and faults.Add calls that follow may change it.
        const int error = errno;
        faults.Add(path.string(), Say("key file"),
                   error == EEXIST ? Say("it already exists; a new key pair replaces no file")
                                   : Say("it cannot be written: %s", {std::strerror(error)}));
        return false;
    }
    // fsync comes before close, so success means the bytes were handed to the disk. Close is
    // checked as well because a deferred write error can first show up there.
    if (!WriteAllToDescriptor(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.Close()) {
        // Captured before unlink, which may set errno itself and would hide the real cause.
        const int error = errno;
        // Created above by this call: removing it loses nothing.
        IgnoreResult(::unlink(path.c_str()));
        faults.Add(path.string(), Say("key file"),
                   Say("it cannot be written: %s", {std::strerror(error)}));
        return false;
    }
    return true;
}

}  // namespace

// Both names are formed by appending to the whole path, not by replacing an extension. "keys/site"
// gives "keys/site.key" and "keys/site.pub", and "site.v2" gives "site.v2.key".
bool WriteNewKeyPair(const fs::path& name, PublishFaults& faults) {
    fs::path key_file = name;
    key_file += ".key";
    fs::path public_file = name;
    public_file += ".pub";
    Ed25519KeyPair pair;
    if (!GenerateEd25519KeyPair(pair)) {
        faults.Add(key_file.string(), Say("key file"), Say("libcrypto cannot make a key pair"));
        return false;
    }
    // The private file is written first and the public one only after it succeeds. A failure of
    // the first leaves nothing behind, and a failure of the second removes the first.
    const bool written = WriteNewFileOnce(key_file, pair.privatePem, 0600, faults);
    // Wiped whatever the write's outcome and before any return, so the PEM text does not linger in
    // memory that is later freed.
    OPENSSL_cleanse(pair.privatePem.data(), pair.privatePem.size());
    if (!written) {
        return false;
    }
    // The public half is base64 of the raw key bytes plus a newline. CheckCatalogueSignature reads
    // this form back with DecodeBase64Line.
    if (!WriteNewFileOnce(public_file, EncodeBase64(pair.publicKey) + "\n", 0644, faults)) {
        // Created above: a private key without its public half is of no use.
        IgnoreResult(::unlink(key_file.c_str()));
        return false;
    }
    return true;
}

bool LoadSigningKey(const fs::path& key_file, Ed25519Signer& signer, PublishFaults& faults) {
    std::string pem;
    if (!ReadInput(key_file, Say("key file"), pem, faults)) {
        return false;
    }
    // The PEM copy is cleansed right after Load and before its result is looked at, so it is
    // erased on both paths.
    const bool loaded = signer.Load(pem);
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!loaded) {
        faults.Add(key_file.string(), Say("key file"),
                   Say("it holds no unencrypted Ed25519 private key"));
    }
    return loaded;
}

// The empty return is the failure signal. It cannot be mistaken for a result, because a successful
// text always ends in a newline.
std::string SignatureText(const Ed25519Signer& signer, std::string_view catalogue,
                          const std::string& where, PublishFaults& faults) {
    const std::optional<std::string> signature = signer.Sign(catalogue);
    if (!signature) {
        faults.Add(where, Say("signature"), Say("libcrypto cannot make it"));
        return {};
    }
    return EncodeBase64(*signature) + "\n";
}

bool SignSourceCatalogue(const fs::path& source, const Ed25519Signer& signer,
                         PublishFaults& faults) {
    std::string catalogue;
    if (!ReadInput(source / kCatalogueName, Say("catalogue"), catalogue, faults)) {
        return false;
    }
    const fs::path signature_file = source / kCatalogueSignatureName;
    // The fault for a signing failure names the signature file, since that is the file this step
    // would have produced.
    const std::string text = SignatureText(signer, catalogue, signature_file.string(), faults);
    if (text.empty()) {
        return false;
    }
    // WriteFileAtomic reports an HResult, not an errno, so DescribeFailure gives the reason here
    // instead of strerror.
    if (const HResult hr = WriteFileAtomic(signature_file, text); Failed(hr)) {
        faults.Add(signature_file.string(), Say("signature"),
                   Say("it cannot be written: %s", {DescribeFailure(hr)}));
        return false;
    }
    return true;
}

bool CheckCatalogueSignature(const fs::path& source, const fs::path& public_key_file,
                             PublishFaults& faults) {
    std::string key_text;
    std::string catalogue;
    std::string signature_text;
    const fs::path signature_file = source / kCatalogueSignatureName;
    // Every file is read, so that one run names each that is wrong.
    const bool read = ReadInput(public_key_file, Say("key file"), key_text, faults) &
                      ReadInput(source / kCatalogueName, Say("catalogue"), catalogue, faults) &
                      ReadInput(signature_file, Say("signature"), signature_text, faults);
    // The bools are joined with a bitwise & so all three ReadInput calls run. && would stop at the
    // first failure and leave the other files unreported.
    if (!read) {
        return false;
    }
    // Key and signature are both decoded before either result is acted on, so a bad key file and a
    // bad signature file are reported in the same run. The expected sizes reject base64 that
    // decodes to the wrong number of bytes.
    const std::optional<std::string> key = DecodeBase64Line(key_text, kEd25519PublicKeySize);
    if (!key) {
        faults.Add(public_key_file.string(), Say("key file"),
                   Say("it is not one line of base64 of a 32-byte Ed25519 public key"));
    }
    const std::optional<std::string> signature =
        DecodeBase64Line(signature_text, kEd25519SignatureSize);
    if (!signature) {
        faults.Add(signature_file.string(), Say("signature"),
                   Say("it is not one line of base64 of a 64-byte Ed25519 signature"));
    }
    if (!key || !signature) {
        return false;
    }
    // Verification covers the catalogue's bytes exactly as read, so any change to them, even a
    // single line end, makes it fail.
    if (!VerifyEd25519(*key, catalogue, *signature)) {
        faults.Add(signature_file.string(), Say("signature"),
                   Say("it does not verify with the key %s: the catalogue was changed after "
                       "signing, or another key signed it",
                       {public_key_file.string()}));
        return false;
    }
    return true;
}

}  // namespace curatrix
