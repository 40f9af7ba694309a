// Shared pieces of the fuzz targets: a private working directory (the
// programs work on fixed file names in the current directory) and files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Moves into a fresh temporary directory once per process.
inline void enter_workdir() {
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/cncfuzz.XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) std::abort();
}

inline void write_file(const char* name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace fuzz
