// The desktop program (curatrix-gui): the program with its windows. It lies beside curatrix,
// which hands it the runs that can use windows; started on its own it runs the same way.
#include "app/desktop/desktop_program.h"
#include "platform/heap_setup.h"

int main(int argc, char** argv) {
    curatrix::PrepareHeapForLargeModels();
    return curatrix::RunDesktopProgram(argc, argv);
}
