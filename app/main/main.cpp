/*
 * Prepares the heap, then returns the console program's exit code.
 */
#include "app/main/program.h"
#include "platform/heap_setup.h"

int main(int argc, char** argv) {
    curatrix::PrepareHeapForLargeModels();
    return curatrix::RunConsoleProgram(argc, argv);
}
