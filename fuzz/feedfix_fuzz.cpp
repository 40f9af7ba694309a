// feedfix's copy on arbitrary sources: the copy has the source's lines, each
// ended by CR LF, with at most one "G00" turned into "G01" each.
#include <cstddef>
#include <cstdint>
#include <string>

#include "feedfix/feedfix.h"
#include "fuzz/harness.h"

static std::string slurp(const char* name) {
    std::string s;
    FILE* f = std::fopen(name, "rb");
    if (!f) __builtin_trap();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enter_workdir();
    fuzz::write_file("in.mil", data, size);
    {
        plat::raw_reader src;
        plat::raw_writer dst;
        if (!src.open("in.mil") || !dst.create("out.mil")) __builtin_trap();
        feedfix::copy(src, dst);
        if (!dst.close()) __builtin_trap();
    }
    // Expected: the DOS text of the source, split at LF.
    std::string text;
    for (size_t i = 0; i < size && data[i] != 0x1A; ++i)
        if (data[i] != '\r') text += static_cast<char>(data[i]);
    std::string expect;
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        size_t g = line.find("G00");
        if (g != std::string::npos) line[g + 2] = '1';
        expect += line + "\r\n";
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    if (slurp("out.mil") != expect) __builtin_trap();
    return 0;
}
