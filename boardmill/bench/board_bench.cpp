// Runs the real boardmill on generated boards of growing size and prints the
// wall time of each whole job (top, bottom and drill layer) on one thread
// and on all it uses (the bottom layer's first passes beside the top
// layer), and the peak memory of each.
//
// A board of s x s inches is s * 1000 plot units square. It carries random
// tracks (polylines of rows, columns and diagonals), pads filled with
// parallel strokes closer than the pen width, and a drill hole in every pad;
// the number of moves grows with the area: about 320 a square inch at
// density 1, for both copper layers and the drill layer together.
//
//   boardmill_bench [largest size in inches, default 10] [density, default 1]
//                   [work directory]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct plot {
    std::string text;
    long moves = 0;
    void move(bool down, long x, long y) {
        text += down ? "PD;PA" : "PU;PA";
        text += std::to_string(x) + "," + std::to_string(y) + ";\r\n";
        ++moves;
    }
};

struct board {
    plot top, bottom, drill;
};

board generate(int inches, double density, unsigned seed) {
    std::mt19937 rng(seed);
    const long size = inches * 1000L;
    auto coord = [&](long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng); };
    board b;
    const long pads = static_cast<long>(inches * inches * 6 * density);
    const long tracks = static_cast<long>(inches * inches * 15 * density);
    for (plot* layer : {&b.top, &b.bottom}) {
        for (long i = 0; i < pads; ++i) {
            // A 60 x 60 pad as strokes 5 units apart: the gap closing fills it.
            long x = coord(100, size - 160), y = coord(100, size - 160);
            for (long k = 0; k <= 60; k += 5) {
                layer->move(false, x, y + k);
                layer->move(true, x + 60, y + k);
            }
            if (layer == &b.top) {
                for (int k = 0; k < 3; ++k) b.drill.move(false, x + 30, y + 30);
                b.drill.move(true, x + 30, y + 30);
            }
        }
        for (long i = 0; i < tracks; ++i) {
            long x = coord(100, size - 100), y = coord(100, size - 100);
            layer->move(false, x, y);
            int legs = static_cast<int>(coord(2, 5));
            for (int k = 0; k < legs; ++k) {
                static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
                static const int dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
                int d = static_cast<int>(coord(0, 7));
                long len = coord(100, 1500);
                long nx = x + dx[d] * len, ny = y + dy[d] * len;
                if (nx < 100 || nx > size - 100 || ny < 100 || ny > size - 100) continue;
                layer->move(true, nx, ny);
                x = nx;
                y = ny;
            }
        }
        layer->move(false, 0, 0);  // the last move line is never used
    }
    b.drill.move(false, 0, 0);
    return b;
}

void write_file(const std::string& path, const std::string& s) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(s.data(), 1, s.size(), f) != s.size() || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

struct result {
    int status;
    double seconds;
    long peak_kb;
};

result run_job(const std::string& dir, bool one_thread) {
    const std::string keys = "top.plt\rbottom.plt\rdrill.plt\r10\r100\r6\r1\r";
    int in[2];
    if (pipe(in) != 0) std::exit(1);
    std::fflush(stdout);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (one_thread) setenv("BOARDMILL_THREADS", "1", 1);
        FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        execl(BOARDMILL_BIN, "boardmill", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    if (write(in[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::exit(1);
    close(in[1]);
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), s, ru.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
    int largest = argc > 1 ? std::atoi(argv[1]) : 10;
    double density = argc > 2 ? std::atof(argv[2]) : 1.0;
    std::string work = argc > 3 ? argv[3] : "/tmp/boardmill_bench";
    mkdir(work.c_str(), 0755);
    std::printf("%7s %9s %10s %11s %11s %12s %12s %10s\n", "inches", "moves", "raster MB", "1 thread s",
                "threads s", "1 peak MB", "peak MB", "ns/pixel");
    for (int inches = 2; inches <= largest; inches += 2) {
        board b = generate(inches, density, 17u + static_cast<unsigned>(inches));
        write_file(work + "/top.plt", b.top.text);
        write_file(work + "/bottom.plt", b.bottom.text);
        write_file(work + "/drill.plt", b.drill.text);
        // Best of three runs: the machine may be busy with other work.
        auto best = [&](bool one) {
            result r = run_job(work, one);
            for (int k = 0; k < 2 && r.status == 0; ++k) {
                result again = run_job(work, one);
                if (again.seconds < r.seconds) r.seconds = again.seconds;
                if (again.peak_kb > r.peak_kb) r.peak_kb = again.peak_kb;
                if (again.status != 0) r.status = again.status;
            }
            return r;
        };
        result one = best(true), r = best(false);
        if (one.status != 0 || r.status != 0) {
            std::printf("boardmill ended with status %d on the %d-inch board\n", one.status ? one.status : r.status,
                        inches);
            return 1;
        }
        // Both copper layers: about (size + 40) x (size + 40) pixels each.
        double side = inches * 1000.0 + 40.0;
        double pixels = 2 * side * side;
        long moves = b.top.moves + b.bottom.moves + b.drill.moves;
        std::printf("%7d %9ld %10.1f %11.3f %11.3f %12.1f %12.1f %10.2f\n", inches, moves, side * side / 8 / 1e6,
                    one.seconds, r.seconds, one.peak_kb / 1024.0, r.peak_kb / 1024.0, r.seconds * 1e9 / pixels);
    }
    return 0;
}
