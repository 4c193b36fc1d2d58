#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/gallery_installation.h"
#include "platform/process.h"
#include "platform/settings_store.h"

namespace curatrix {

namespace fs = std::filesystem;

// Told what the controller did; every notification passes the engine object (may be null).
// Sent on the thread that called the controller, after the worker has ended.
class ISetupObserver {
  public:
    virtual ~ISetupObserver() = default;
    virtual void OnReloading(CGalleryInstallation*) {}
    virtual void OnStateRead(CGalleryInstallation*) {}
    virtual void OnStateReadFailed(CGalleryInstallation*) {}
    virtual void OnApplying(CGalleryInstallation*) {}
    virtual void OnApplied(CGalleryInstallation*) {}
    virtual void OnApplyCanceled(CGalleryInstallation*) {}
    virtual void OnApplyFailed(CGalleryInstallation*) {}
};

// What the last change run of the controller came to, for callers that must report it
// (an unattended run's exit code).
// One collection as a run (or a preview of one) left it.
struct CollectionOutcome {
    std::string identifier;
    std::string title;
    std::string installedVersion;  // empty: not installed
    std::string availableVersion;  // the catalogue's
    bool installed = false;
    bool updateAvailable = false;
    std::uint64_t size = 0;      // bytes to download, as the catalogue says
    std::uint64_t diskSize = 0;  // bytes its packages take once installed, as the catalogue says
    CollectionAction action = CollectionAction::None;
    // What the action fetches or removes: package file names as the catalogue gives them.
    std::vector<std::string> packages;
    HResult result = S_FALSE;   // of the run; S_FALSE when nothing was done
    std::string failedPackage;  // the last package that failed, and why
    FailureDetail failure;
    [[nodiscard]] bool Failed() const {
        return action != CollectionAction::None && curatrix::Failed(result);
    }
};

// What runs and previews choose to do with the collections.
enum class RunKind { InstallAll, InstallSome, DownloadAll, DownloadSome, RemoveAll, ReadOnly };

struct RunOutcome {
    bool ran = false;                     // the engine was opened and run
    HResult result = E_FAIL;              // the engine's result (read failure when it did not run)
    bool anyCollectionFailed = false;     // a collection with an action ended with a failure
    HResult collectionResult = S_OK;      // the first such collection's result
    std::vector<std::string> unknownIds;  // asked for by identifier but not in the catalogue
    FailureDetail openFailure;            // why the gallery or the catalogue could not be read
    FailureDetail runFailure;             // why the run failed as a whole (not in one collection)
    std::vector<CollectionOutcome> collections;  // in catalogue order
    [[nodiscard]] bool Succeeded() const {
        return ran && curatrix::Succeeded(result) && !anyCollectionFailed && runFailure.empty() &&
               unknownIds.empty();
    }
};

// The one process-wide object through which the workflow and the windows drive a gallery:
// it owns the engine object, remembers where content comes from and where it goes, runs
// the engine's read and change operations on the engine's worker thread while the calling
// thread keeps its event loop going (the wait hook), and tells its observers what happened.
class CSetupController {
  public:
    explicit CSetupController(SettingsStore store);
    ~CSetupController();

    // The event loop to keep running while a worker runs (empty: a plain wait).
    void SetWaitHook(WaitHook hook) { waitHook_ = std::move(hook); }
    const WaitHook& waitHook() const { return waitHook_; }
    void SetSecondaryObserver(IGalleryObserver* observer) { secondaryObserver_ = observer; }
    // Passed to every engine this controller makes: a line for each action of a run.
    void SetRunLog(IRunLog* log) { runLog_ = log; }
    // Passed to every engine this controller makes: downloads from a web source at once.
    void SetConnections(std::size_t connections) { connections_ = connections; }
    // Passed to every engine this controller makes: a source whose catalogue cannot be
    // fetched fails the read instead of falling back on the gallery's catalogue copy.
    void RequireReadableSource() { sourceRequired_ = true; }
    // Passed to every engine this controller makes: the catalogue is fetched in a single
    // attempt, for reads that a person waits for.
    void FetchCatalogueOnce() { catalogueOnce_ = true; }
    void AddObserver(ISetupObserver* observer) { observers_.push_back(observer); }
    // Forgets the observer; an observer that goes away before the controller must call it.
    // Safe during a notification: a removed observer hears nothing more.
    void RemoveObserver(ISetupObserver* observer);
    CGalleryInstallation* engine() const { return engine_.get(); }

    // Asks the running engine to stop (the progress window's Cancel, or Ctrl-C).
    void CancelEngine();

    // Reads the state of the gallery again.
    [[nodiscard]] bool Reload(IGalleryObserver* progress);
    // Runs the actions that the collections carry.
    [[nodiscard]] bool Apply(IGalleryObserver* progress);
    // Updates every installed collection that needs it, leaving the collections' own
    // actions as they were.
    void UpdateInstalled(IGalleryObserver* progress);
    bool InstallAll(IGalleryObserver* progress);
    bool InstallSome(const std::vector<std::string>& collection_ids, IGalleryObserver* progress);
    bool DownloadAll(IGalleryObserver* progress);
    bool DownloadSome(const std::vector<std::string>& collection_ids, IGalleryObserver* progress);
    // Removes every installed collection; hands back the gallery location.
    fs::path RemoveAll(IGalleryObserver* progress);
    const RunOutcome& lastRun() const { return lastRun_; }

    [[nodiscard]] bool AnyInstalled() const;
    [[nodiscard]] bool HasPendingChanges() const;
    [[nodiscard]] bool AnyUpdatable() const;

    // Reads the gallery and the source's catalogue without changing anything (no repair, no
    // catalogue copy, nothing downloaded but the catalogue into the private work folder)
    // and records in lastRun() what a run of that kind would do; `ran` stays false. False
    // when the gallery or the catalogue cannot be read.
    [[nodiscard]] bool Preview(RunKind kind, const std::vector<std::string>& ids,
                               IGalleryObserver* progress);

    // Sets the source to a folder that holds the catalogue, searching from the text;
    // falls back to the program's folder and then the default source (false then). When a
    // look for the catalogue below the text failed for a reason other than its absence,
    // *unreadable (when given) names the file and the cause.
    bool LocateSource(const std::string& text, std::string* unreadable = nullptr);

    // Workflow fields.
    void SetGalleryLocation(const fs::path& path) { galleryLocation_ = path; }
    // The engine's gallery location when an engine exists, else the stored one.
    fs::path GetGalleryLocation() const;
    void SetSource(const std::string& source) { source_ = source; }
    const std::string& source() const { return source_; }
    void SetDefaultSource(const std::string& source) { defaultSource_ = source; }
    const std::string& defaultSource() const { return defaultSource_; }
    void SetGalleryGuid(const std::string& guid) { galleryGuid_ = guid; }
    const std::string& galleryGuid() const { return galleryGuid_; }
    void SetSetupProgramPath(const fs::path& path) { setupProgramPath_ = path; }
    const fs::path& setupProgramPath() const { return setupProgramPath_; }

    SettingsStore& settings() { return store_; }

    // Reads the registration record; when it is missing or names no manifest, writes one
    // for the default gallery location. The gallery location becomes the record's folder.
    void PrepareInteractive();
    // Takes the gallery location from the registration record; false when there is none
    // usable, or when the settings cannot be read: then *why (when given) names the file and
    // the cause, and it stays empty when there is simply no record.
    [[nodiscard]] bool PrepareUpdate(std::string* why = nullptr);
    // Writes the registration record (the default gallery location when none is set).
    // On failure, *why (when given) is a one-line message that names the gallery and says
    // why the record could not be written.
    [[nodiscard]] bool Register(std::string* why = nullptr);
    // Deletes the registration record when PrepareUpdate finds a usable one. On a failure
    // to read or delete it, *why (when given) says so; it stays empty when there was no
    // record.
    [[nodiscard]] bool Unregister(std::string* why = nullptr);

    // "gallery_categories.xml" in "Gallery Data Files" beside the program.
    [[nodiscard]] bool HasLocalCatalogue() const;
    // "gallery_categories.xml" in the gallery's "Uninstall" folder.
    [[nodiscard]] bool HasRemovalCatalogue() const;

  private:
    [[nodiscard]] bool Read(IGalleryObserver* progress, bool download_only,
                            bool inspect_only = false);
    // Sets each collection's action as a run of that kind does; ids the catalogue lacks go
    // to lastRun().unknownIds.
    void ChooseActions(RunKind kind, const std::vector<std::string>& ids);
    void SnapshotCollections();
    [[nodiscard]] bool DownloadOrInstallAll(IGalleryObserver* progress, bool download_only);
    [[nodiscard]] bool DownloadOrInstallSome(const std::vector<std::string>& ids,
                                             IGalleryObserver* progress, bool download_only);
    [[nodiscard]] bool RunEngine(IGalleryObserver* progress);
    [[nodiscard]] bool RunOperation(CGalleryThreadBase& operation);
    void RecordOutcome(bool ran, HResult result);
    template <typename Notify>
    void NotifyAll(Notify notify);

    std::unique_ptr<CGalleryInstallation> engine_;
    IGalleryObserver* secondaryObserver_ = nullptr;
    IRunLog* runLog_ = nullptr;
    std::size_t connections_ = kDefaultConnections;
    bool sourceRequired_ = false;
    bool catalogueOnce_ = false;
    std::vector<ISetupObserver*> observers_;
    WaitHook waitHook_;
    CGalleryThreadBase* running_ = nullptr;  // the worker being waited for
    RunOutcome lastRun_;
    SettingsStore store_;
    std::string source_;
    std::string defaultSource_;
    fs::path galleryLocation_;
    fs::path setupProgramPath_;
    std::string galleryGuid_;
};

}  // namespace curatrix
