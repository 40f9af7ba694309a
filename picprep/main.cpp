// picprep: any picture as pixmill input.
#include <cstdio>
#include <string>
#include <vector>

#include "picprep/run.h"
#include "platform/cleanup.h"

int main(int argc, char** argv) {
    // An interrupted run leaves no temporary file.
    plat::install_cleanup_handlers(nullptr);
    std::vector<std::string> args(argv + 1, argv + argc);
    return picprep::run(args, stdout, stderr);
}
