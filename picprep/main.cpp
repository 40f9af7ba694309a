// picprep: any picture as pixmill input.
#include <cstdio>
#include <string>
#include <vector>

#include "picprep/run.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return picprep::run(args, stdout, stderr);
}
