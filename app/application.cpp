/*
 * Runs the program from start-up to the end of the chosen operation, in a fixed order.
 * Localisation comes first, so even the help text is translated. Help and version are answered
 * before anything touches the settings or the lock. Then come the settings readability check, the
 * single-instance lock, the content CD check and the gallery library start-up, and only then is
 * the command line parsed and the selected operation run. CPICKApp keeps the prompter, the
 * progress view factory and the setup controller for the whole run. RunSelectedOperation lends
 * them to a fresh CApplicationContext whose result becomes the exit code.
 */
#include "app/application.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/application_context.h"
#include "app/content_cd_check.h"
#include "app/front_end_choice.h"
#include "app/run_report.h"
#include "engine/gallery_library.h"
#include "i18n/gui_lang.h"
#include "i18n/resource_manager.h"
#include "i18n/text_format.h"
#include "platform/file_util.h"
#include "platform/instance_lock.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace curatrix {

namespace {

// Writes "ID: detail" to standard error. The "%.*s" form with an explicit length is needed because
// a string_view need not end in a null character.
void PrintRefusal(std::string_view id, std::string_view detail) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(id.size()), id.data(),
                 static_cast<int>(detail.size()), detail.data());
}

// Only exact words count, so "/help" or "--help=x" are not answered here. The first match wins:
// "--version --help" prints the version. The out-parameter is written only when true is returned.
bool AsksForHelpOrVersion(int argc, const char* const* argv, bool& version) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            version = false;
            return true;
        }
        if (argument == "--version") {
            version = true;
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsStartedFromContentCd(const std::filesystem::path& program_folder) {
    // An empty root means no mount root was found, and the function gives false without looking
    // for the marker.
    const std::filesystem::path root = MountRootOf(program_folder, 100);
    return !root.empty() && PathExists(root / kContentCdMarker);
}

std::filesystem::path SetupProgramPath() {
    // The program's installed name when the running one's cannot be told. The desktop
    // front end's program runs for the program beside it, which is what the gallery
    // registration names (and what the installed copy links to).
    std::filesystem::path name = ExecutablePath().filename();
    // An empty file name and the desktop front end's name both fall back to kProgramName. Any
    // other running name is kept as it is.
    if (name.empty() || name == kDesktopProgramName) {
        name = kProgramName;
    }
    return GetKnownFolder(KnownFolder::CommonFiles) / "Orvan Technologies Inc" / "Gallery" / name;
}

void SetUpLocalisation() {
    const std::filesystem::path languages =
        ResolveLanguagesFolder(GetKnownFolder(KnownFolder::Program));
    // The settings-backed language must be set before CurrentGUILang() is read on the next line.
    SetGUILang(&GetVovedSettingsCache());
    SetLanguage(CurrentGUILang().GetLanguageID(), languages, "Pickwell");
    GetResourceManager();  // loads the tables now, before any window or message needs them
}

CPICKApp::CPICKApp(IPrompter& prompter, SettingsStore settings, ProgressViewFactory progress_views)
    : prompter_(prompter), progressViews_(std::move(progress_views)), setup_(std::move(settings)) {}

int CPICKApp::Run(int argc, const char* const* argv) {
    SetUpLocalisation();
    bool version = false;
    // Answered before the settings check and the instance lock, so --help and --version work even
    // while another instance runs or the settings are unreadable. A failed write to standard
    // output gives exit code 1.
    if (AsksForHelpOrVersion(argc, argv, version)) {
        return WriteToStandardOutput(version ? VersionText() : UsageText()) ? kExitSuccess
                                                                            : kExitFailed;
    }

    // A settings file that cannot be read would read as holding nothing: the gallery would
    // seem unregistered and the next write would replace what it holds.
    if (SettingsReadFailure unreadable;
        Failed(setup_.workflow().settings().CheckReadable(&unreadable))) {
        // The reader's own reason is preferred. Only when it is empty is the errno-style code
        // turned into text. The file name has its control characters escaped before it goes into
        // the message.
        prompter_.ShowMessage(
            FormatText(GetString("The settings file %s cannot be read: %s"),
                       {EscapeControlCharacters(unreadable.file.string()),
                        unreadable.reason.empty() ? std::string(std::strerror(unreadable.error))
                                                  : unreadable.reason}));
        return kExitFailed;
    }

    // The lock lives in the shared temporary folder so that every session sees it; the
    // kernel drops it when this process ends.
    const InstanceLock instance(GetKnownFolder(KnownFolder::Temp), kInstanceLockName);
    // Worked out before the lock is tested, because a run from the content CD ends silently when
    // another instance holds the lock.
    startedFromCd_ = IsStartedFromContentCd(GetKnownFolder(KnownFolder::Program));
    if (instance.AlreadyHeld()) {
        if (!startedFromCd_) {
            prompter_.ShowMessage(GetString(
                "Another instance of this application is running. Please use it instead."));
        }
        // A second instance always exits with 1, whether or not the message was shown.
        return kExitFailed;
    }
    if (startedFromCd_) {
        // A stop the user chose is a success; a copy that could not be installed is not.
        switch (RunContentCdCheck(GetKnownFolder(KnownFolder::Program),
                                  GetKnownFolder(KnownFolder::CommonFiles), prompter_,
                                  setup_.engineSettings().waitHook)) {
            case CdCheckResult::Passed:
                break;
            case CdCheckResult::Stopped:
                return kExitSuccess;
            case CdCheckResult::Failed:
                return kExitFailed;
        }
    }

    // Recorded before any operation runs, so every mode sees the same program path.
    setup_.workflow().SetSetupProgramPath(SetupProgramPath());

    // The library's initialisation runs on this thread, without a change watcher.
    const GalleryLibraryScope gallery_library(false);
    if (Failed(gallery_library.status())) {
        // A library that failed to start ends the run with 1; nothing is printed here.
        return kExitFailed;
    }
    WaitForGalleryLibrary();
    return RunSelectedOperation(argc, argv);
}

int CPICKApp::RunSelectedOperation(int argc, const char* const* argv) {
    // Built afresh for this call. The context's handlers point into it, so it must live until the
    // selected operation returns.
    CApplicationContext context(setup_, prompter_, progressViews_);
    context.workFlow.SetInteractive(windows_, startedFromCd_);
    context.withoutDesktop = withoutDesktop_;
    // A refused command line always exits with 2. Without a recorded error a generic id and detail
    // are printed, so the user never gets an empty refusal.
    if (!context.parser.Parse(argc, argv)) {
        const auto& error = context.parser.FirstError();
        PrintRefusal(error ? error->id : std::string(kGenericError),
                     error ? error->detail : std::string("the command line was refused"));
        return kExitRefused;
    }

    // With no /configuration given, the file is looked for beside the program.
    const std::filesystem::path configuration_path =
        context.cmdLine.configuration.empty()
            ? GetKnownFolder(KnownFolder::Program) / "configuration.xml"
            : std::filesystem::path(context.cmdLine.configuration);
    std::string reason;
    // A configuration whose state cannot be read is not a missing one: the cause is named.
    std::error_code looked;
    // The error_code overload does not throw. When the check itself failed, its message is printed
    // instead of "file not found".
    if (!std::filesystem::exists(configuration_path, looked)) {
        PrintRefusal("CONFIGURATION_ERROR",
                     configuration_path.string() + ": " +
                         (looked ? looked.message() : GetString("file not found")));
        return kExitRefused;
    }
    // Load fills reason when it fails; the refusal prints it as it is, with exit code 2.
    if (!context.configuration.Load(configuration_path, &reason)) {
        PrintRefusal("CONFIGURATION_ERROR", reason);
        return kExitRefused;
    }
    // The operation's return value becomes the process exit code.
    return context.selected(context.cmdLine, context.configuration);
}

std::string VersionText() {
    return "curatrix 0.1.0\n";
}

std::string UsageText() {
    // Translated a paragraph at a time: a key or a translation in the string tables holds at
    // most 1023 characters.
    const std::string paragraphs[] = {
        GetString("Usage: curatrix [mode] [options]"),
        GetString("Installs, updates and removes collections of gallery content."),
        GetString(R"(Modes (at most one; none opens the interactive window):
  /installall            install every collection the source offers (unattended)
  /installsome /c ID...  install the collections with the given short ids (unattended)
  /uninstall             remove every installed collection and the registration
  /register              only register the gallery location
  /downloadall           download every collection into /destination
  /downloadsome /c ID... download the given collections into /destination
  /update                interactive run that shows only available updates
  /install               interactive run that only adds content)"),
        GetString(
            R"(Options (written /name value, -name value, --name value, /name:value or --name=value):
  /source PATH|URL       where the catalogue and the collections come from
  /destination PATH      the gallery folder (or the download folder)
  /configuration FILE    configuration file (default: configuration.xml beside the program)
  /c SHORTID             a category, repeatable
  /allowdownload         install from the configured default source when none is local
  /remote                record no program path in the gallery registration
  /verbose               one line per action (fetched, installed, removed)
  /proxy, /username, /password, /locale, /authorized, /overrideproxy
                         accepted for compatibility; they change nothing)"),
        GetString(R"(Linux additions:
  --list                 list the collections of the gallery and the source with their
                         state (installed, update available, not installed); changes nothing
  --dry-run              with /installall, /installsome, /uninstall, /downloadall or
                         /downloadsome: print what the run would do and change nothing
  --json                 --list, --dry-run and the end of a run as one JSON document on
                         standard output
  --console              no windows: progress and messages on the terminal even when a
                         display is there (the default without DISPLAY or WAYLAND_DISPLAY))") +
            "\n" +
            GetString(
                R"(  --connections N        downloads from a web source that run at once, 1 to 16
                         (default 4); with 1 each package is fetched when its turn comes)"),
        GetString(R"(  -h, --help             show this text
  --version              show the version)"),
        GetString(
            R"(Exit codes: 0 success (or stopped by the user), 1 the run failed or did nothing,
2 the command line or the configuration was refused.)"),
    };
    std::string text;
    for (const std::string& paragraph : paragraphs) {
        // Paragraphs are joined by one blank line, with no separator before the first. For
        // paragraphs "A" and "B" the result is "A\n\nB\n".
        text += text.empty() ? "" : "\n\n";
        text += paragraph;
    }
    return text + "\n";
}

}  // namespace curatrix
