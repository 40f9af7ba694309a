// plotprep on arbitrary input files: Gerber, Excellon, HP-GL or neither, it
// converts or refuses, within bounded memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "plotprep/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enter_workdir();
    if (size < 1) return 0;
    fuzz::write_file("in.txt", data + 1, size - 1);
    std::vector<std::string> args = {"--pen", std::to_string(1 + data[0] % 12), "in.txt", "out.plt"};
    std::string out, err;
    int status = plotprep::run(args, out, err);
    if (status != 0 && status != 1) __builtin_trap();
    return 0;
}
