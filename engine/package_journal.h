#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/manifest_document.h"
#include "platform/contained_path.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace curatrix {

namespace fs = std::filesystem;

// What a run writes into a gallery that no record tells yet: the files of the package being
// installed, between its first file and its record. A run that dies in between would leave
// those files behind for good, since the repair knows only what the records list, and an
// uninstall would never take them. Before the first file of a package goes in, the files the
// package writes are appended to the journal in the gallery's record folder, each marked new
// or already there (another package's or the user's, which must stay); once the package's
// record is written its entries go again, so the journal holds at most the package being
// written (and those that failed during the run). The next open that repairs the gallery
// deletes the listed new files that no record lists (DeleteUnrecordedFiles).
//
// A removal is journalled too: before the files of a package go, its record's name is
// appended; the entry goes again once the record is deleted (or the removal failed and the
// record stays). A run that dies in between leaves a record whose files are partly gone:
// the next repair finishes that removal (InterruptedRemovals).
//
// The file: one entry per file, a mark ('+' new, '=' there before, '-' the record of a
// package being removed), the gallery-relative path (the record's file name) and a NUL
// byte; an entry without its NUL (a write cut short) is ignored.
class PackageJournal {
  public:
    static constexpr std::string_view kFileName = ".curatrix-journal";

    // The journal of a gallery ("<gallery>/Uninstall/.curatrix-journal").
    static fs::path PathIn(const fs::path& gallery_location);

    // Begins a run on the gallery: the journal is started afresh at its first entry.
    void Start(const fs::path& gallery_location);

    // Before the first file of a package: appends the files (normal-form hrefs, each once),
    // and with `flush` syncs them to disk before any file is written. A failure means that
    // nothing of the package may be written.
    [[nodiscard]] HResult BeforeFiles(const std::vector<std::string>& hrefs, bool flush);
    // Every file of the package is in place and its record is next.
    void FilesWritten(const std::string& identifier);
    // The package's record is written: its entries leave the journal.
    void Recorded();
    // Before the first file of a package being removed goes: appends the name of its record
    // in the record folder. A failure means that nothing of the package may be deleted.
    [[nodiscard]] HResult BeforeRemoval(const std::string& record_name, bool flush);
    // The removal ended, with its record deleted or kept: its entry leaves the journal.
    void RemovalEnded() { Recorded(); }
    // Whether entries of packages that did not get their record are left.
    [[nodiscard]] bool HoldsEntries() const { return length_ != 0; }
    // Closes the journal; the file stays until Remove (once what the run wrote is on disk).
    void Close();

    // For tests: called by FilesWritten with the package's identifier, so that a test can
    // stop a run at the moment its files are in the gallery and its record is not.
    void SetFilesWrittenHook(std::function<void(const std::string&)> hook) {
        filesWrittenHook_ = std::move(hook);
    }

    // After the gallery manifest was rebuilt from the records: deletes the files the journal
    // marks new that no resource of the gallery uses, and the partial files that writes cut
    // short left beside each journalled file. The journal itself stays (Remove).
    // Paths are checked as hrefs are; nothing is deleted through a symbolic link. Goes on
    // past a file that cannot be deleted and returns the first such failure (or why the
    // journal cannot be read).
    [[nodiscard]] static HResult DeleteUnrecordedFiles(const fs::path& gallery_location,
                                                       const ManifestDocument& gallery);
    // The names of the records whose removal a run began and did not end, in the order
    // the run began them; fails when the journal cannot be read.
    [[nodiscard]] static HResult InterruptedRemovals(const fs::path& gallery_location,
                                                     std::vector<std::string>& records);
    // Deletes the journal of a gallery: S_OK, S_FALSE when there was none, or why it is
    // still there.
    [[nodiscard]] static HResult Remove(const fs::path& gallery_location);

  private:
    [[nodiscard]] HResult Open();
    // Fails when the journal has no gallery, or when a torn entry could not be cut back;
    // opens the file on the first entry.
    [[nodiscard]] HResult ReadyForEntry();
    // Appends the entries in buffer_ as the package's, syncing them when asked.
    [[nodiscard]] HResult Append(bool flush);
    // Whether the file at the href was there before; a folder on the way that is a link
    // counts as there (the copy refuses it, and nothing is ever deleted because of it).
    [[nodiscard]] bool Exists(const std::string& href);

    fs::path location_;
    UniqueFd file_;
    // Set when a failed append could not be cut off again: the journal's end is unknown, so
    // it can no longer guard a package, and nothing more may be written in this run.
    HResult broken_ = S_OK;
    std::uint64_t length_ = 0;        // of the entries in the file
    std::uint64_t packageStart_ = 0;  // where the entries of the package being written begin
    ContainedFolderCache folders_;
    // A folder of the package found missing: nothing below it was there before.
    fs::path missingFolder_;
    std::string buffer_;
    std::function<void(const std::string&)> filesWrittenHook_;
};

}  // namespace curatrix
