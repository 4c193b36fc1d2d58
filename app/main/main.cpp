#include "app/application.h"
#include "platform/settings_store.h"
#include "ui/console/console_progress.h"
#include "i18n/resource_manager.h"
#include "ui/console/console_prompter.h"

int main(int argc, char** argv) {
    using namespace curatrix;
    ConsolePrompter prompter;
    CPICKApp app(prompter, SettingsStore::FromEnvironment(),
                 [] { return std::make_unique<ConsoleProgress>(); });
    // Ctrl-C during a run asks the engine to stop, like the progress window's Cancel button.
    ConsoleInterrupt interrupt;
    app.setup().SetWaitHook([&] {
        if (interrupt.TakeRequest()) {
            prompter.ShowMessage(GetString("Canceling..."));
            app.setup().CancelEngine();
        }
    });
    return app.Run(argc, argv);
}
