#include "app/main/program.h"

int main(int argc, char** argv) {
    return curatrix::RunProgram(argc, argv);
}
