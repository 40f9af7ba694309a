// A generated engraving program of a dithered picture, for the benchmarks
// of the tools that read programs: a dot every 0.2 mm where about a tenth
// of 8000 x 6000 pixels are set (some 25 MB for the whole picture), each dot
// as pixmill writes it: a lift, a move to the dot, down to the surface, a
// plunge.
#pragma once

#include <cstdint>
#include <cstdio>

namespace milcode::bench {

struct written {
    uint64_t bytes = 0, dots = 0;
};

// Writes about `megabytes` of dots (rows of the picture in turn) to `f`.
inline written dotted_engraving(std::FILE* f, double megabytes) {
    uint64_t seed = 1;
    written w;
    std::fputs("G29 F200\r\n", f);
    char line[128];
    for (int y = 0; w.bytes < megabytes * 1e6; ++y)
        for (int x = 0; x < 8000 && w.bytes < megabytes * 1e6; ++x) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            if ((seed >> 33) % 10) continue;
            int n = std::snprintf(line, sizeof line, "G00 Z200\r\nX%d Y%d\r\nG00 Z0\r\nG01 Z-10\r\n", x * 20,
                                  (y % 6000) * 20);
            std::fwrite(line, 1, static_cast<size_t>(n), f);
            w.bytes += static_cast<uint64_t>(n);
            ++w.dots;
        }
    std::fputs("G00 Z2000\r\nG00 X0 Y0\r\n", f);
    return w;
}

}  // namespace milcode::bench
