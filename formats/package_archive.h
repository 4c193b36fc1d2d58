#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/manifest_document.h"
#include "formats/zip_archive.h"
#include "platform/result.h"

namespace curatrix {

namespace fs = std::filesystem;

// A package archive kept open while a package is installed from it: its manifest is read
// into memory and its files are extracted one by one straight to where they belong, so
// nothing is unpacked into a temporary folder first (on file systems that discard freed
// blocks, deleting such a folder costs more than writing it). One object serves archive
// after archive and keeps its buffers.
class PackageArchive {
  public:
    PackageArchive();
    ~PackageArchive();
    PackageArchive(const PackageArchive&) = delete;
    PackageArchive& operator=(const PackageArchive&) = delete;

    // Opens the archive (closing the one open before) and checks every entry as
    // ExtractArchive does before it writes anything: a name that is absolute, has a drive
    // letter or a ".." component, a symbolic link, or declared sizes beyond the limits refuse
    // the whole archive. False when it cannot be opened or is refused.
    [[nodiscard]] bool Open(const fs::path& archive, const ArchiveLimits& limits = {});
    // Opens a copy of a whole archive that was read into memory, with the same checks; its
    // entries are then read from that copy alone. An archive that only libzip can read (names
    // that are not plain ASCII, methods other than stored and deflated) is not opened so.
    [[nodiscard]] bool OpenInMemory(std::string bytes, const ArchiveLimits& limits = {});
    // Why the last Open failed, in English words ("entry ../x is outside the gallery");
    // empty after a successful one.
    const std::string& refusal() const;
    void Close();
    [[nodiscard]] bool IsOpen() const;

    // The entry that a relative name ("/" or "\" between parts, "." parts ignored) names. When
    // several entries name the same file the last one counts, as it would after extracting the
    // whole archive. False when there is none, it is a folder, or its data is damaged (errno
    // untouched), or a read fails (errno set).
    [[nodiscard]] bool Read(std::string_view name, std::string& bytes);
    // Inflates the entry that the name names into memory now, so that Read and Extract take
    // it from there; the caller bounds what that holds by the sizes entries declare
    // (DeclaredSize). False, with nothing kept, when Read would fail.
    [[nodiscard]] bool Preload(std::string_view name);
    // The bytes of the entry of that name when it was preloaded (valid until the archive is
    // closed or opened again); nullopt otherwise.
    [[nodiscard]] std::optional<std::string_view> Preloaded(std::string_view name) const;
    // The size that the entry of that name declares; nullopt when there is none.
    [[nodiscard]] std::optional<std::uint64_t> DeclaredSize(std::string_view name) const;
    // Whether more than one file entry names that file (noted while Open reads the entries).
    [[nodiscard]] bool NamedMoreThanOnce(std::string_view name) const;
    // Whether a file entry answers to the name (as Read and Extract look it up).
    [[nodiscard]] bool HasFile(std::string_view name) const;
    // The normalised name of a file entry that differs from `name` in ASCII case alone (the
    // likely cause when HasFile says no); empty when there is none.
    std::string FileDifferingInCase(std::string_view name) const;

    // Writes that entry to the target, which lies below `root`, through its private partial
    // file (PartialFileFor; missing folders are made), readable by everyone (0644) and renamed
    // over the target, so the target is the old file or the whole new one. No folder below
    // the root is entered through a symbolic link (kPathThroughLink). With `flush` the bytes
    // reach the disk before the rename. E_FAIL when there is no such entry or its data is
    // damaged; the errno code when the file cannot be written.
    [[nodiscard]] HResult Extract(std::string_view name, const fs::path& root,
                                  const fs::path& target, bool flush);
    // Extract, except that a preloaded entry whose target already is a regular file of mode
    // 0644 holding exactly its bytes (reached as Extract reaches it) is left as it is: S_OK
    // with nothing written. For a target just read anyway, such as a record being replaced.
    [[nodiscard]] HResult ExtractUnlessSame(std::string_view name, const fs::path& root,
                                            const fs::path& target, bool flush);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Where a file is written before it is renamed over the target: "." + its name +
// ".curatrix-partial" beside it. The name is fixed, not random, so a write cut short by a
// crash leaves at most one such file per target, and the next write of that target (the
// rerun that completes the installation) takes it over instead of leaving it forever.
fs::path PartialFileFor(const fs::path& target);
std::string PartialNameFor(std::string_view leaf);

// Opens (creating or emptying) the partial file of a target for writing, private to the
// owner (0600), refusing a symbolic link in its place. Returns the descriptor or -1.
[[nodiscard]] int OpenPartialFile(const fs::path& partial);
[[nodiscard]] int OpenPartialFileAt(int folder, const std::string& name);

// True for the names of package archives (".zip", ".gallery", any case).
[[nodiscard]] bool IsPackageArchiveName(const fs::path& path);

// Opens a package archive into `archive` and reads its "imsmanifest.xml" from memory into
// the (fresh) document, as OpenManifest reads a package, without unpacking anything. The
// document's path is the archive; its files stay in the archive, which must stay open while
// they are used. E_FAIL when the archive is refused or has no manifest; the errno code when
// a read of the manifest fails; the reader's code when the manifest is malformed.
// kDuplicateManifestEntry when the archive holds more than one entry of that name: which of
// them a reader takes would decide what gets installed.
[[nodiscard]] HResult OpenManifestFromArchive(PackageArchive& archive, const fs::path& path,
                                              ManifestDocument& document);
// The same for an archive already open (Open or OpenInMemory).
[[nodiscard]] HResult ReadManifestFromOpenArchive(PackageArchive& archive, const fs::path& path,
                                                  ManifestDocument& document);
inline constexpr HResult kDuplicateManifestEntry = static_cast<HResult>(0x80040202u);

}  // namespace curatrix
