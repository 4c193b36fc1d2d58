#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ui/run_outcome.h"

namespace curatrix {

class CSetupController;
class IGalleryObserver;

// The runs of the command-line modes, each from reading the gallery to the end of the run:
// every one chooses the collections' actions itself and leaves the engine closed. What a run
// came to is in the controller's lastRun().
class CUnattendedRuns {
  public:
    explicit CUnattendedRuns(CSetupController& setup) : setup_(setup) {}

    [[nodiscard]] bool InstallAll(IGalleryObserver* progress);
    [[nodiscard]] bool InstallSome(const std::vector<std::string>& collection_ids,
                                   IGalleryObserver* progress);
    [[nodiscard]] bool DownloadAll(IGalleryObserver* progress);
    [[nodiscard]] bool DownloadSome(const std::vector<std::string>& collection_ids,
                                    IGalleryObserver* progress);
    // Removes every installed collection; hands back the gallery location.
    std::filesystem::path RemoveAll(IGalleryObserver* progress);

    // Reads the gallery and the source's catalogue without changing anything (no repair, no
    // catalogue copy, nothing downloaded but the catalogue into the private work folder)
    // and records in lastRun() what a run of that kind would do; `ran` stays false. False
    // when the gallery or the catalogue cannot be read.
    [[nodiscard]] bool Preview(RunKind kind, const std::vector<std::string>& ids,
                               IGalleryObserver* progress);

  private:
    // Sets each collection's action as a run of that kind does; ids the catalogue lacks go
    // to lastRun().unknownIds.
    void ChooseActions(RunKind kind, const std::vector<std::string>& ids);
    // An install or a download run, of every collection or of those named.
    [[nodiscard]] bool DownloadOrInstall(RunKind kind, const std::vector<std::string>& ids,
                                         IGalleryObserver* progress);

    CSetupController& setup_;
};

}  // namespace curatrix
