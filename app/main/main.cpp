#include "app/application.h"
#include "platform/settings_store.h"
#include "ui/console/console_prompter.h"

int main(int argc, char** argv) {
    curatrix::ConsolePrompter prompter;
    curatrix::CPICKApp app(prompter, curatrix::SettingsStore::FromEnvironment());
    return app.Run(argc, argv);
}
