// Timing of milview on two generated 25 MB programs, each drawn as SVG, as
// PNG (with and without the tool's width) and as the page: the program run
// as a user runs it, from a file to a file.
//
//   milview_bench [megabytes]
//
// "dots": an engraving of a dithered picture, a plunge every 0.2 mm where
// about a tenth of 8000 x 6000 pixels are set. "cuts": traced outlines,
// short feed moves at the cutting depth.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "milcode/bench/engraving.h"

namespace {

void dots(std::FILE* f, double megabytes) { milcode::bench::dotted_engraving(f, megabytes); }

void cuts(std::FILE* f, double megabytes) {
    uint64_t seed = 2, bytes = 0;
    std::fputs("G29 F200\r\n", f);
    char line[128];
    int x = 0, y = 0;
    for (int k = 0; bytes < megabytes * 1e6; ++k) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        int n;
        if (k % 200 == 0) {
            x = static_cast<int>((seed >> 33) % 160000);
            y = static_cast<int>((seed >> 13) % 120000);
            n = std::snprintf(line, sizeof line, "G00 Z200\r\nX%d Y%d\r\nG01 Z-10\r\n", x, y);
        } else {
            x += static_cast<int>((seed >> 40) % 41) - 20;
            y += static_cast<int>((seed >> 50) % 41) - 20;
            n = std::snprintf(line, sizeof line, "X%d Y%d\r\n", x, y);
        }
        std::fwrite(line, 1, static_cast<size_t>(n), f);
        bytes += static_cast<uint64_t>(n);
    }
    std::fputs("G00 Z2000\r\nG00 X0 Y0\r\n", f);
}

double run(const std::vector<std::string>& args) {
    double best = 1e9;
    for (int k = 0; k < 3; ++k) {
        std::fflush(stdout);
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        auto t1 = std::chrono::steady_clock::now();
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) std::fprintf(stderr, "%s: status %d\n", args[1].c_str(), st);
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = argc > 1 ? std::atof(argv[1]) : 25;
    char tmpl[] = "/tmp/milview-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    struct program {
        const char* name;
        void (*make)(std::FILE*, double);
    };
    for (const program& p : {program{"dots", dots}, program{"cuts", cuts}}) {
        std::FILE* f = std::fopen((dir + "/" + p.name + ".mil").c_str(), "wb");
        p.make(f, megabytes);
        std::fclose(f);
    }
    std::printf("%.0f MB programs, best of 3\n", megabytes);
    for (const char* name : {"dots", "cuts"}) {
        std::string in = dir + "/" + name + ".mil";
        struct job {
            const char* what;
            std::vector<std::string> args;
        } jobs[] = {
            {"SVG            ", {MILVIEW_BIN, in, dir + "/out.svg"}},
            {"PNG            ", {MILVIEW_BIN, in, dir + "/out.png"}},
            {"PNG, tool 0.2mm", {MILVIEW_BIN, "--tool-mm", "0.2", in, dir + "/out.png"}},
            {"page           ", {MILVIEW_BIN, "--html", dir + "/out.html", in}},
        };
        for (const auto& j : jobs)
            std::printf("%s %s  %6.3f s\n", name, j.what, run(j.args));
    }
    if (std::getenv("MILVIEW_BENCH_KEEP")) return 0;
    std::string cmd = "rm -rf '" + dir + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
