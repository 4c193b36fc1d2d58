// Kills the curatrix program with SIGKILL at random moments of "installall" and "uninstall"
// runs and checks that the gallery stays consistent and that the next run puts it right.
//
//   kill_test <curatrix binary> <source folder made by make_source> <work folder>
//             [--iterations N] [--seed S] [--source-url URL]
//
// Iterations alternate: an even one kills an "installall" into the (empty) gallery, an odd
// one kills an "uninstall" of the (full) gallery. After each kill:
//   1. when the run left its unfinished-run marker, the engine's Open is run in-process (it
//      is the first thing any later run does, and repairs the gallery manifest); then the
//      gallery must be consistent: the resources of the gallery manifest are exactly the
//      union of the resources of the records, every listed file exists, no record is
//      broken, the marker is gone and no content file is left that nothing lists (the
//      files of a package whose record was not written yet when the run died);
//   2. the same mode runs again, undisturbed, and must succeed; then the gallery must hold
//      every package with files equal to the archives' (after "installall"), or nothing of
//      them (after "uninstall"), the source folder, the settings file and the folders root
//      must be as a clean run leaves them, and no work folder ("gallery", "gallery1", ...)
//      may be left in the temporary folder (the killed run's goes at the rerun's start).
// Prints one line per iteration and a summary; exit code 1 when any iteration failed.
// The source folder is served as it is; with --source-url the runs fetch from that address
// instead (the folder must be what the address serves).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/gallery_installation.h"
#include "formats/manifest_reader.h"
#include "formats/zip_archive.h"
#include "platform/file_util.h"

extern char** environ;

namespace {

using namespace curatrix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    fs::path binary;
    fs::path source;
    fs::path work;
    std::string source_url;
    int iterations = 100;
    unsigned seed = 1;
};

// ---------------------------------------------------------------------------------------
// Running the program

class Runner {
  public:
    explicit Runner(const Options& options) : options_(options) {
        gallery_ = options.work / "gallery";
        temp_ = options.work / "tmp";
        root_ = options.work / "root";
        settings_ = options.work / "settings.ini";
        program_ = options.work / "program";
        if (!CreateFolderWithParents(temp_) || !CreateFolderWithParents(program_)) {
            std::fprintf(stderr, "cannot create the folders below %s\n", options.work.c_str());
            std::exit(2);
        }
    }

    const fs::path& gallery() const { return gallery_; }
    const fs::path& temp() const { return temp_; }
    const fs::path& root() const { return root_; }
    const fs::path& settings() const { return settings_; }

    // Starts the mode; returns the child's pid or -1.
    pid_t Start(const std::string& mode) const {
        std::vector<std::string> args = {options_.binary.string(), "/" + mode, "/configuration",
                                         (options_.source / "configuration.xml").string()};
        if (mode == "installall") {
            args.insert(args.end(), {"/source", SourceText(), "/destination", gallery_.string()});
        }
        std::vector<std::string> env = {"CURATRIX_SETTINGS=" + settings_.string(),
                                        "CURATRIX_TEMP_DIR=" + temp_.string(),
                                        "CURATRIX_FOLDERS_ROOT=" + root_.string(),
                                        "CURATRIX_PROGRAM_DIR=" + program_.string(),
                                        "PATH=/usr/bin:/bin",
                                        "http_proxy=",
                                        "HTTP_PROXY=",
                                        "all_proxy=",
                                        "no_proxy=127.0.0.1"};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& value : env)
            envp.push_back(value.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Exit code, or -signal when it was killed.
    static int Wait(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return -1000;
        }
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        return WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
    }

    // Runs the mode to its end; returns the exit code and the time it took.
    int Run(const std::string& mode, double* seconds = nullptr) const {
        const auto start = Clock::now();
        const pid_t pid = Start(mode);
        if (pid < 0)
            return -1000;
        const int code = Wait(pid);
        if (seconds != nullptr) {
            *seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        return code;
    }

    // Starts the mode and kills it after the delay. True when the kill came before the end.
    bool RunAndKill(const std::string& mode, double delay_seconds) const {
        const pid_t pid = Start(mode);
        if (pid < 0)
            return false;
        std::this_thread::sleep_for(std::chrono::duration<double>(delay_seconds));
        ::kill(pid, SIGKILL);
        return Wait(pid) == -SIGKILL;
    }

  private:
    std::string SourceText() const {
        return options_.source_url.empty() ? options_.source.string() : options_.source_url;
    }

    const Options& options_;
    fs::path gallery_, temp_, root_, settings_, program_;
};

// ---------------------------------------------------------------------------------------
// Snapshots

// Path, type, size and modification time of everything below a folder (content too when
// asked), so that any change shows.
std::string Snapshot(const fs::path& folder, bool with_content) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    if (!fs::exists(folder, ec))
        return "(absent)";
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        std::string line;
        if (fs::is_regular_file(status)) {
            line = "f " + std::to_string(it->file_size(ec)) + " " +
                   std::to_string(it->last_write_time(ec).time_since_epoch().count());
            if (with_content) {
                const auto bytes = ReadFileBytes(it->path());
                line += " " + std::to_string(std::hash<std::string>{}(bytes.value_or("?")));
            }
        } else if (fs::is_directory(status)) {
            line = "d";
        } else {
            line = "o";
        }
        entries[fs::relative(it->path(), folder).generic_string()] = line;
    }
    std::string text;
    for (const auto& [path, line] : entries)
        text += path + " " + line + "\n";
    return text;
}

// The work folders ("gallery", "gallery1", ...) in the temporary folder.
std::vector<std::string> WorkFolders(const fs::path& temp) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(temp, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("gallery") &&
            name.find_first_not_of("0123456789", 7) == std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

std::string FileOrAbsent(const fs::path& file) {
    return ReadFileBytes(file).value_or("(absent)");
}

// ---------------------------------------------------------------------------------------
// Gallery checks

using ResourceSet = std::set<std::pair<std::string, std::string>>;  // identifier, href

void CollectResources(const ManifestDocument& document, ResourceSet& out) {
    std::vector<const ManifestItem*> pending;
    for (const ManifestOrganization* organization : document.organizations) {
        for (const ManifestItem* item : organization->items)
            pending.push_back(item);
    }
    while (!pending.empty()) {
        const ManifestItem* item = pending.back();
        pending.pop_back();
        for (const ManifestItem* child : item->children)
            pending.push_back(child);
        for (const ManifestResource* resource : item->resources) {
            out.insert({resource->metadata.identifier, resource->href});
        }
    }
}

struct GalleryState {
    bool manifest_exists = false;
    bool manifest_readable = true;
    bool marker = false;
    bool record_folder = false;
    std::size_t records = 0;
    std::size_t broken_records = 0;
    ResourceSet listed;                  // by the gallery manifest
    ResourceSet recorded;                // by the records
    std::vector<std::string> missing;    // listed but not on disk
    std::vector<std::string> orphans;    // content files nothing lists
    std::vector<std::string> leftovers;  // temporary files of interrupted writes
};

GalleryState ReadGallery(const fs::path& gallery) {
    GalleryState state;
    const fs::path manifest = gallery / "imsmanifest.xml";
    state.manifest_exists = PathExists(manifest);
    state.marker = PathExists(gallery / ".curatrix-run-unfinished");
    if (state.manifest_exists) {
        ManifestDocument document;
        state.manifest_readable = Succeeded(OpenManifest(manifest, document));
        CollectResources(document, state.listed);
    }
    const fs::path records = gallery / "Uninstall";
    state.record_folder = IsFolder(records);
    for (const fs::path& leftover : ListFiles(records, ".*")) {
        state.leftovers.push_back("Uninstall/" + leftover.filename().string());
    }
    for (const fs::path& record : ListFiles(records, "imsmanifest*.xml")) {
        if (record.filename().string().starts_with("imsmanifest_temp")) {
            state.leftovers.push_back("Uninstall/" + record.filename().string());
            continue;
        }
        ++state.records;
        ManifestDocument document;
        if (Failed(OpenManifest(record, document))) {
            ++state.broken_records;
            continue;
        }
        CollectResources(document, state.recorded);
    }
    std::set<std::string> listed_files;
    for (const auto& [identifier, href] : state.listed) {
        listed_files.insert(href);
        if (!IsRegularFile(gallery / href))
            state.missing.push_back(href);
    }
    std::error_code ec;
    if (!IsFolder(gallery))
        return state;
    for (auto it = fs::recursive_directory_iterator(gallery, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = fs::relative(it->path(), gallery).generic_string();
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec)) {
            if (relative == "Uninstall")
                it.disable_recursion_pending();
            continue;
        }
        if (relative == "imsmanifest.xml" || relative == ".curatrix-run-unfinished")
            continue;
        if (name.starts_with(".") || name.starts_with("imsmanifest_temp")) {
            state.leftovers.push_back(relative);
        } else if (!listed_files.contains(relative)) {
            state.orphans.push_back(relative);
        }
    }
    return state;
}

std::string First(const std::vector<std::string>& list) {
    return list.empty() ? "" : " (" + list.front() + (list.size() > 1 ? ", ..." : "") + ")";
}

// The gallery manifest agrees with the records and lists only existing files.
std::string CheckConsistent(const GalleryState& state) {
    std::string problems;
    if (!state.manifest_readable)
        problems += " manifest-unreadable";
    if (state.marker)
        problems += " marker-left";
    if (state.broken_records != 0)
        problems += " broken-records=" + std::to_string(state.broken_records);
    if (state.listed != state.recorded) {
        std::size_t only_listed = 0, only_recorded = 0;
        for (const auto& r : state.listed)
            only_listed += state.recorded.contains(r) ? 0 : 1;
        for (const auto& r : state.recorded)
            only_recorded += state.listed.contains(r) ? 0 : 1;
        problems += " manifest-vs-records(listed-only=" + std::to_string(only_listed) +
                    ",recorded-only=" + std::to_string(only_recorded) + ")";
    }
    if (!state.missing.empty()) {
        problems += " missing-files=" + std::to_string(state.missing.size()) + First(state.missing);
    }
    return problems;
}

// ---------------------------------------------------------------------------------------
// The test

struct Reference {
    std::size_t packages = 0;
    ResourceSet resources;  // of a complete installation
    fs::path extracted;     // every archive extracted, to compare content with
    std::string settings_installed, settings_uninstalled;
    std::string root_installed, root_uninstalled;
    std::string source_meta, source_content;
    double install_seconds = 0, uninstall_seconds = 0;
};

int Main(const Options& options) {
    RemoveTree(options.work);
    Runner runner(options);
    Reference reference;
    reference.source_meta = Snapshot(options.source, false);
    reference.source_content = Snapshot(options.source, true);
    reference.packages = ListFiles(options.source, "*.zip").size();
    reference.extracted = options.work / "reference";
    for (const fs::path& archive : ListFiles(options.source, "*.zip")) {
        if (!ExtractArchive(archive, reference.extracted)) {
            std::fprintf(stderr, "cannot extract %s\n", archive.c_str());
            return 2;
        }
    }
    // ::setenv for the in-process Open below: its work folder goes to the test's temp.
    ::setenv("CURATRIX_TEMP_DIR", runner.temp().c_str(), 1);
    ::setenv("CURATRIX_FOLDERS_ROOT", runner.root().c_str(), 1);

    // Clean runs give the durations to aim the kills at and the expected end states.
    for (int warm = 0; warm < 2; ++warm) {
        if (runner.Run("installall", &reference.install_seconds) != 0 ||
            runner.Run("uninstall", &reference.uninstall_seconds) != 0) {
            std::fprintf(stderr, "a clean run failed\n");
            return 2;
        }
    }
    reference.settings_uninstalled = FileOrAbsent(runner.settings());
    reference.root_uninstalled = Snapshot(runner.root(), true);
    if (runner.Run("installall", &reference.install_seconds) != 0)
        return 2;
    {
        const GalleryState state = ReadGallery(runner.gallery());
        reference.resources = state.recorded;
        if (state.records != reference.packages || !CheckConsistent(state).empty()) {
            std::fprintf(stderr, "a clean installation is not complete:%s\n",
                         CheckConsistent(state).c_str());
            return 2;
        }
    }
    reference.settings_installed = FileOrAbsent(runner.settings());
    reference.root_installed = Snapshot(runner.root(), true);
    if (runner.Run("uninstall", &reference.uninstall_seconds) != 0)
        return 2;
    std::printf("source: %zu packages, %zu resources; clean installall %.2f s, uninstall %.2f s\n",
                reference.packages, reference.resources.size(), reference.install_seconds,
                reference.uninstall_seconds);

    // Run lengths vary with the machine's load (deleting files costs what the disk's discard
    // costs): the estimate the kill moments are drawn from shrinks after a kill that came
    // too late and grows slowly after one that came in time.
    double length_estimate[2] = {reference.uninstall_seconds, reference.install_seconds};
    std::mt19937 random(options.seed);
    int failures = 0, kills_before_end = 0, markers_found = 0, rerun_nothing_registered = 0;
    std::size_t leftovers_seen = 0, orphans_after_repair = 0, work_folders_left = 0;
    for (int iteration = 0; iteration < options.iterations; ++iteration) {
        const bool installing = iteration % 2 == 0;
        const std::string mode = installing ? "installall" : "uninstall";
        double& length = length_estimate[installing ? 1 : 0];
        const double delay = std::uniform_real_distribution<double>(0.02, 0.98)(random) * length;
        const bool killed = runner.RunAndKill(mode, delay);
        kills_before_end += killed ? 1 : 0;
        length *= killed ? 1.03 : 0.8;

        std::string problems;
        // 1. What any next run sees first: the engine's Open, which repairs.
        const bool marker = PathExists(runner.gallery() / ".curatrix-run-unfinished");
        std::size_t records_after_kill = ReadGallery(runner.gallery()).records;
        if (marker) {
            ++markers_found;
            std::unique_ptr<CGalleryInstallation> engine;
            HResult hr = CGalleryInstallation::Create(engine);
            if (Succeeded(hr)) {
                hr = engine->Open(runner.gallery(), options.source.string(), false);
            }
            if (Failed(hr))
                problems += " repair-open=" + std::to_string(hr);
        }
        GalleryState state = ReadGallery(runner.gallery());
        if (state.manifest_exists || state.records != 0) {
            problems += CheckConsistent(state);
        }
        orphans_after_repair += state.orphans.size();
        if (!state.orphans.empty()) {
            problems += " orphans-after-repair=" + std::to_string(state.orphans.size()) +
                        First(state.orphans);
        }

        // 2. The same mode again, to its end.
        const int code = runner.Run(mode);
        state = ReadGallery(runner.gallery());
        leftovers_seen += state.leftovers.size();
        if (installing) {
            if (code != 0)
                problems += " rerun-exit=" + std::to_string(code);
            problems += CheckConsistent(state);
            if (state.records != reference.packages) {
                problems += " records=" + std::to_string(state.records);
            }
            if (state.recorded != reference.resources)
                problems += " resources-differ";
            if (!state.orphans.empty()) {
                problems +=
                    " orphans=" + std::to_string(state.orphans.size()) + First(state.orphans);
            }
            std::size_t differing = 0;
            std::string first_differing;
            for (const auto& [identifier, href] : state.listed) {
                if (ReadFileBytes(runner.gallery() / href) !=
                    ReadFileBytes(reference.extracted / href)) {
                    if (differing++ == 0)
                        first_differing = href;
                }
            }
            if (differing != 0) {
                problems +=
                    " content-differs=" + std::to_string(differing) + " (" + first_differing + ")";
            }
            if (FileOrAbsent(runner.settings()) != reference.settings_installed)
                problems += " settings";
            if (Snapshot(runner.root(), true) != reference.root_installed)
                problems += " folders-root";
        } else {
            // A run killed after it unregistered the gallery leaves nothing for the rerun.
            const bool nothing_registered =
                code == 1 && !state.manifest_exists && state.records == 0;
            rerun_nothing_registered += nothing_registered ? 1 : 0;
            if (code != 0 && !nothing_registered)
                problems += " rerun-exit=" + std::to_string(code);
            if (state.manifest_exists)
                problems += " manifest-left";
            if (state.records != 0)
                problems += " records-left=" + std::to_string(state.records);
            if (state.record_folder && !nothing_registered) {
                problems += " record-folder-left" + First(state.leftovers);
            }
            if (!state.orphans.empty()) {
                problems +=
                    " files-left=" + std::to_string(state.orphans.size()) + First(state.orphans);
            }
            if (FileOrAbsent(runner.settings()) != reference.settings_uninstalled)
                problems += " settings";
            if (Snapshot(runner.root(), true) != reference.root_uninstalled)
                problems += " folders-root";
        }
        if (Snapshot(options.source, false) != reference.source_meta)
            problems += " source-changed";
        const std::vector<std::string> work_folders = WorkFolders(runner.temp());
        work_folders_left += work_folders.size();
        if (!work_folders.empty()) {
            problems +=
                " work-folders-left=" + std::to_string(work_folders.size()) + First(work_folders);
        }

        failures += problems.empty() ? 0 : 1;
        std::printf(
            "%3d %-10s kill at %5.2f s%s marker=%d records-after-kill=%zu leftovers=%zu: %s\n",
            iteration, mode.c_str(), delay, killed ? "" : " (after the end)", marker ? 1 : 0,
            records_after_kill, state.leftovers.size(),
            problems.empty() ? "ok" : ("FAIL" + problems).c_str());
        std::fflush(stdout);
    }
    if (Snapshot(options.source, true) != reference.source_content) {
        std::printf("FAIL: the source folder's content changed\n");
        ++failures;
    }
    std::size_t temp_entries = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(runner.temp(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++temp_entries;
    }
    std::printf(
        "iterations %d, failures %d, killed before the end %d, unfinished markers found %d, "
        "uninstall reruns with nothing registered %d, temporary files left in the gallery %zu, "
        "orphaned content files after repair %zu, work folders left after reruns %zu, "
        "entries left in the temporary folder %zu\n",
        options.iterations, failures, kills_before_end, markers_found, rerun_nothing_registered,
        leftovers_seen, orphans_after_repair, work_folders_left, temp_entries);
    return failures == 0 ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: kill_test <curatrix binary> <source folder> <work folder> "
                 "[--iterations N] [--seed S] [--source-url URL]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--")) {
            if (i + 1 >= argc)
                return Usage();
            const std::string value = argv[++i];
            if (arg == "--iterations") {
                options.iterations = std::atoi(value.c_str());
            } else if (arg == "--seed") {
                options.seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
            } else if (arg == "--source-url") {
                options.source_url = value;
            } else {
                return Usage();
            }
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 3)
        return Usage();
    options.binary = fs::absolute(positional[0]);
    options.source = fs::absolute(positional[1]);
    options.work = fs::absolute(positional[2]);
    return Main(options);
}
