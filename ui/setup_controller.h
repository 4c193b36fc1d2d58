#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/gallery_installation.h"
#include "platform/process.h"
#include "platform/settings_store.h"
#include "ui/run_outcome.h"
#include "ui/workflow_record.h"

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

// Handed to every engine the controller makes, and how the controller waits for it.
struct EngineSettings {
    // requireReadableSource: a source whose catalogue cannot be fetched fails the read
    // instead of falling back on the gallery's catalogue copy; fetchCatalogueOnce: the
    // catalogue is fetched in a single attempt, for reads that a person waits for;
    // connections: downloads from a web source at once. Each read sets inspectOnly itself.
    CGalleryInstallation::Options options;
    IGalleryObserver* secondaryObserver = nullptr;
    // A line for each action of a run.
    IRunLog* runLog = nullptr;
    // The event loop to keep running while a worker runs (empty: a plain wait).
    WaitHook waitHook;
};

// The one process-wide object through which the workflow and the windows drive a gallery:
// it owns the engine object, remembers where content comes from and where it goes, runs
// the engine's read and change operations on the engine's worker thread while the calling
// thread keeps its event loop going (the wait hook), and tells its observers what happened.
class CSetupController {
  public:
    explicit CSetupController(SettingsStore store);
    ~CSetupController();
    // The workflow record points at the gallery location in place.
    CSetupController(const CSetupController&) = delete;
    CSetupController& operator=(const CSetupController&) = delete;

    EngineSettings& engineSettings() { return engineSettings_; }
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
    const RunOutcome& lastRun() const { return lastRun_; }

    [[nodiscard]] bool AnyInstalled() const;
    [[nodiscard]] bool HasPendingChanges() const;
    [[nodiscard]] bool AnyUpdatable() const;

    // Sets the source to a folder that holds the catalogue, searching from the text;
    // falls back to the program's folder and then the default source (false then). When a
    // look for the catalogue below the text failed for a reason other than its absence,
    // *unreadable (when given) names the file and the cause.
    [[nodiscard]] bool LocateSource(const std::string& text, std::string* unreadable = nullptr);

    // Where content goes and where it comes from.
    void SetGalleryLocation(const fs::path& path) { galleryLocation_ = path; }
    // The engine's gallery location when an engine exists, else the stored one.
    fs::path GetGalleryLocation() const;
    void SetSource(const std::string& source) { source_ = source; }
    const std::string& source() const { return source_; }
    void SetDefaultSource(const std::string& source) { defaultSource_ = source; }
    const std::string& defaultSource() const { return defaultSource_; }

    // The registration of the gallery, the settings store and the setup program's path.
    CWorkflowRecord& workflow() { return workflow_; }

  private:
    // The command-line runs read, choose actions on and close the engine themselves.
    friend class CUnattendedRuns;

    [[nodiscard]] bool Read(IGalleryObserver* progress, bool download_only,
                            bool inspect_only = false);
    [[nodiscard]] bool RunEngine(IGalleryObserver* progress);
    template <typename Notify>
    void NotifyAll(Notify notify);

    std::unique_ptr<CGalleryInstallation> engine_;
    EngineSettings engineSettings_;
    std::vector<ISetupObserver*> observers_;
    RunOutcome lastRun_;
    std::string source_;
    std::string defaultSource_;
    fs::path galleryLocation_;
    CWorkflowRecord workflow_;
};

}  // namespace curatrix
