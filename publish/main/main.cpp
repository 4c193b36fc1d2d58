#include "publish/publish_command.h"

int main(int argc, char** argv) {
    return curatrix::RunPublishCommand(argc, argv);
}
