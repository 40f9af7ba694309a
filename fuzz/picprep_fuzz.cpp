// picprep's readers and the steps after them on arbitrary files: PNG, JPEG,
// PNM, BMP or neither, a picture is converted or refused (status 1), within
// bounded memory and time. The last byte also picks the tone step and the
// size, so that the resampler and every toner see damaged pictures too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "picprep/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enter_workdir();
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (!sink) std::abort();
    fuzz::write_file("in.pic", data, size);
    const uint8_t pick = size ? data[size - 1] : 0;
    std::vector<std::string> args = {"in.pic", "out.bmp", "--max-mp", "0.5"};
    switch (pick % 5) {
        case 1: args.insert(args.end(), {"--threshold", pick & 0x80 ? "auto" : "100"}); break;
        case 2: args.insert(args.end(), {"--dither", "fs"}); break;
        case 3: args.insert(args.end(), {"--dither", "atkinson"}); break;
        case 4: args.push_back("--invert"); break;
        default: break;
    }
    if (pick & 0x40) args.insert(args.end(), {"--width-mm", std::to_string(1 + (pick >> 3) % 5)});
    int status = picprep::run(args, sink, sink);
    if (status != 0 && status != 1) __builtin_trap();
    return 0;
}
