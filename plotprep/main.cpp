#include <cstdio>
#include <string>
#include <vector>

#include "plotprep/run.h"
#include "platform/cleanup.h"

int main(int argc, char** argv) {
    // An interrupted run leaves no temporary file.
    plat::install_cleanup_handlers(nullptr);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string out, err;
    int status = plotprep::run(args, out, err);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return status;
}
