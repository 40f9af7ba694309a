// Timing of the three layers of a generated 10 x 10 inch board: 10000
// tracks and 5000 pads on each copper side, a hole in every pad. Each layer
// is converted with one thread and with every core (CNC_THREADS); the same
// board with half and with double the objects shows how the time grows.
//
//   plotprep_bench [tracks pads]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plotprep/run.h"

namespace {

struct lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    long range(long lo, long hi) { return lo + static_cast<long>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};

// Coordinates in 0.0001 inch (format 2.4); the board spans 0..100000.
std::string copper(long tracks, long pads, uint64_t seed, std::vector<std::pair<long, long>>* holes) {
    lcg g{seed};
    std::string s = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0080*%\n%ADD11C,0.0120*%\n%ADD12C,0.0200*%\n"
                    "%ADD20C,0.0600*%\n%ADD21R,0.0600X0.0600*%\n%ADD22O,0.0800X0.0500*%\n";
    char buf[96];
    for (long k = 0; k < tracks; ++k) {
        if (k % 3000 == 0) s.append("D").append(std::to_string(10 + (k / 3000) % 3)).append("*\n");
        long x = g.range(500, 99500), y = g.range(500, 99500);
        long len = g.range(1000, 10000), dir = g.range(0, 3);
        long dx = dir == 0 ? len : dir == 1 ? 0 : dir == 2 ? len * 7 / 10 : -len * 7 / 10;
        long dy = dir == 0 ? 0 : dir == 1 ? len : len * 7 / 10;
        long ex = std::min(99500L, std::max(500L, x + dx)), ey = std::min(99500L, std::max(500L, y + dy));
        std::snprintf(buf, sizeof buf, "X%ldY%ldD02*\nX%ldY%ldD01*\n", x, y, ex, ey);
        s += buf;
    }
    for (long k = 0; k < pads; ++k) {
        if (k % 1700 == 0) s.append("D").append(std::to_string(20 + (k / 1700) % 3)).append("*\n");
        long x = g.range(1000, 99000), y = g.range(1000, 99000);
        std::snprintf(buf, sizeof buf, "X%ldY%ldD03*\n", x, y);
        s += buf;
        if (holes) holes->push_back({x, y});
    }
    return s + "M02*\n";
}

std::string drill(const std::vector<std::pair<long, long>>& holes) {
    std::string s = "M48\nINCH,TZ\nT1C0.035\n%\nT1\n";
    char buf[64];
    for (auto [x, y] : holes) {
        std::snprintf(buf, sizeof buf, "X%06ldY%06ld\n", x, y);
        s += buf;
    }
    return s + "M30\n";
}

double convert(const std::string& dir, const std::string& name, const std::string& text, const char* threads) {
    std::string in = dir + "/" + name, out = dir + "/" + name + ".plt";
    FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    setenv("CNC_THREADS", threads, 1);
    std::string so, se;
    auto t0 = std::chrono::steady_clock::now();
    int st = plotprep::run({in, out}, so, se);
    auto t1 = std::chrono::steady_clock::now();
    if (st != 0) std::fprintf(stderr, "%s: status %d\n%s", name.c_str(), st, se.c_str());
    return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    long tracks = argc > 2 ? std::atol(argv[1]) : 10000, pads = argc > 2 ? std::atol(argv[2]) : 5000;
    char tmpl[] = "/tmp/plotprep-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    const std::string all = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("layer            objects     1 thread  %s threads\n", all.c_str());
    for (double scale : {0.5, 1.0, 2.0}) {
        long t = static_cast<long>(tracks * scale), p = static_cast<long>(pads * scale);
        std::vector<std::pair<long, long>> holes;
        std::string top = copper(t, p, 1, &holes), bottom = copper(t, p, 2, nullptr);
        std::string drl = drill(holes);
        double times[2][3];
        for (int k = 0; k < 2; ++k) {
            const char* threads = k == 0 ? "1" : all.c_str();
            times[k][0] = convert(dir, "top.gbr", top, threads);
            times[k][1] = convert(dir, "bottom.gbr", bottom, threads);
            times[k][2] = convert(dir, "drill.drl", drl, threads);
        }
        std::printf("top copper    %6ld+%-6ld  %6.3f s  %6.3f s\n", t, p, times[0][0], times[1][0]);
        std::printf("bottom copper %6ld+%-6ld  %6.3f s  %6.3f s\n", t, p, times[0][1], times[1][1]);
        std::printf("drill         %6ld holes   %6.3f s  %6.3f s\n", p, times[0][2], times[1][2]);
    }
    if (std::getenv("PLOTPREP_BENCH_KEEP")) return 0;
    std::string cmd = "rm -rf '" + dir + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
