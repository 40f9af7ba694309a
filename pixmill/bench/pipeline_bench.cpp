// The whole picture pipeline, passes 1 to 6, on generated pictures of
// growing size, so that the growth of time with size can be seen. Each run
// is made in a child process in a scratch directory, so that its peak
// memory is its own.
//
//   pixmill_bench [dithered|shapes|text|all] [edge|surface] [megapixels...]
//
// After the passes, the program itself runs on the same picture as a
// process (wall time and peak memory, as a user sees them) and, when
// `potrace` is on the PATH, `potrace -b svg` on the same file in the same
// run, for the ratio of the two.
//
// "dithered" stands in for a dithered photograph: seeded random pixels
// whose density varies smoothly across the picture, the hardest case for
// the tracer and the stroke files. "shapes" is rings, bars, discs and
// letter-like strokes; "text" lines of small letter-like glyphs, as a page
// of print. Windows are 200 x 200.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pixmill/bmp2file.h"
#include "pixmill/ggen2.h"
#include "pixmill/optimize.h"
#include "pixmill/picture.h"
#include "pixmill/vtrace.h"
#include "platform/console.h"
#include "platform/dosfile.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 16);
    }
};

// A one-bit BMP, bit 0 = black = ink with the normal polarity, written row
// by row from the bottom.
template <class Ink>
bool write_bmp(const char* name, int w, int h, Ink ink) {
    plat::raw_writer f;
    if (!f.create(name)) return false;
    unsigned row_bytes = (static_cast<unsigned>(w) + 31) / 32 * 4;
    uint32_t data = 62, size = data + row_bytes * static_cast<uint32_t>(h);
    uint8_t hdr[62] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) hdr[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(2, size);
    put32(10, data);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    hdr[26] = 1;
    hdr[28] = 1;
    put32(34, row_bytes * static_cast<uint32_t>(h));
    put32(46, 2);
    hdr[58] = hdr[59] = hdr[60] = 255;  // colour 1 white
    f.write(hdr, sizeof hdr);
    std::vector<uint8_t> row(row_bytes);
    for (int y = h - 1; y >= 0; --y) {
        std::fill(row.begin(), row.end(), 0xFF);
        for (int x = 0; x < w; ++x)
            if (ink(x, y)) row[static_cast<size_t>(x / 8)] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
        f.write(row.data(), row.size());
    }
    return f.close();
}

bool make_picture(const std::string& kind, int w, int h) {
    if (kind == "dithered") {
        rng r{0x9E3779B97F4A7C15ull};
        return write_bmp("pic.bmp", w, h, [&](int x, int y) {
            double d = 0.5 + 0.45 * std::sin(x / 700.0) * std::cos(y / 500.0);
            return r.next() % 65536 < static_cast<uint32_t>(d * 65536);
        });
    }
    if (kind == "text") {
        // Lines of letter-like glyphs (10 x 14 pixels in cells of 12 x 22,
        // strokes 2 pixels wide, from nine segments), one cell in seven a
        // space, inside margins of 200 pixels.
        return write_bmp("pic.bmp", w, h, [w, h](int x, int y) {
            if (x < 200 || y < 200 || x >= w - 200 || y >= h - 200) return false;
            int lx = x - 200, ly = y - 200;
            int gx = lx % 12, gy = ly % 22;
            if (gx >= 10 || gy >= 14) return false;
            uint64_t c = static_cast<uint64_t>(ly / 22) * 100003u + static_cast<uint64_t>(lx / 12);
            c = (c ^ (c >> 31)) * 0x9E3779B97F4A7C15ull;
            c ^= c >> 29;
            if (c % 7 == 0) return false;
            unsigned seg = static_cast<unsigned>(c >> 20) | 1u;
            bool upper = gy < 7, left = gx < 2, right = gx >= 8;
            return ((seg & 1) && gy < 2) || ((seg & 2) && gy >= 6 && gy < 8) || ((seg & 4) && gy >= 12) ||
                   ((seg & 8) && left && upper) || ((seg & 16) && left && !upper) ||
                   ((seg & 32) && right && upper) || ((seg & 64) && right && !upper) ||
                   ((seg & 128) && gx >= 4 && gx < 6) || ((seg & 256) && std::abs(gx - gy * 10 / 14) < 2);
        });
    }
    // Shapes: a cell of 400 x 300 with a ring, a disc, a bar and a few
    // strokes like letters.
    return write_bmp("pic.bmp", w, h, [](int x, int y) {
        int cx = x % 400, cy = y % 300;
        int dx = cx - 100, dy = cy - 100, r2 = dx * dx + dy * dy;
        if (r2 >= 60 * 60 && r2 <= 80 * 80) return true;
        int ex = cx - 100, ey = cy - 100;
        if (ex * ex + ey * ey <= 25 * 25) return true;
        if (cx >= 220 && cx < 380 && cy >= 30 && cy < 60) return true;
        if (cy >= 200 && cy < 280) {
            int lx = cx % 40;
            if (lx < 6 || (lx >= 6 && lx < 30 && (cy < 206 || (cy >= 237 && cy < 243)))) return true;
            if (lx >= 30 && lx < 34 && cy >= 240) return true;
        }
        return false;
    });
}

double seconds(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One run of passes 1 to 6 in the current directory; prints one line.
void run_pipeline(const std::string& kind, bool edge_mode, double mp, int w, int h) {
    plat::fake_console("");
    pixmill::settings job;
    job.INVERZ = 'N';
    job.MIRROR = 'o';
    job.EDGE = edge_mode ? 'E' : 'S';
    job.HATCH = 'P';
    job.feed = 100;
    job.depth = job.hdepth = 10;
    job.scale = 1.0;
    job.htcstp = job.htcdsc = 8;
    job.XDIV = job.YDIV = 200;
    pixmill::working_files work;
    plat::raw_reader fp;
    if (!fp.open("pic.bmp")) std::exit(2);
    auto header = pixmill::read_header(fp);
    if (!header) std::exit(2);
    double t[7];
    auto t0 = clock_type::now(), tp = t0;
    auto lap = [&](int i) {
        auto now = clock_type::now();
        t[i] = seconds(tp, now);
        tp = now;
    };
    int status = 0;
    try {
        const pixmill::grid geo = pixmill::bmp2file(fp, *header, job, work, "bitmap.000");
        fp.close();
        lap(1);
        pixmill::pen_state pen = pixmill::trace(job, geo, work, "bitmap.000", "swp.000", pixmill::trace_threads());
        lap(2);
        pen = pixmill::optx(work, "swp.000", "swp0.000", pen);
        lap(3);
        pen = pixmill::opty(work, "swp0.000", "swp1.000", pen);
        lap(4);
        pen = pixmill::optb(work, "swp1.000", "swp2.000", pen);
        lap(5);
        status = pixmill::ggen(job, geo, work, {"swp2.000", "m.mil.tmp", "m.mil"}, pen);
        lap(6);
    } catch (const plat::exit_request& e) {
        status = e.status;
    }
    double total = seconds(t0, clock_type::now());
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    struct stat st;
    long long mil = stat("m.mil", &st) == 0 ? st.st_size : -1;
    long long lines = 0;
    if (FILE* f = std::fopen("m.mil", "rb")) {
        char buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            for (size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
        std::fclose(f);
    }
    std::printf("%-9s %-7s %6.1f MP %5dx%-5d  total %7.3f s  (p1 %.3f p2 %.3f p3 %.3f p4 %.3f p5 %.3f p6 %.3f)"
                "  %7.1f ns/px  cpu %.3f s  m.mil %lld lines %lld bytes  peak %5.1f MB  status %d\n",
                kind.c_str(), edge_mode ? "edge" : "surface", mp, w, h, total, t[1], t[2], t[3], t[4], t[5],
                t[6], total * 1e9 / (static_cast<double>(w) * h),
                ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6, lines, mil, ru.ru_maxrss / 1024.0, status);
    std::fflush(stdout);
}

// Runs `argv` in the current directory with `input` on standard input and
// its output thrown away; wall seconds and peak memory (MB) of the child.
struct child_run {
    double wall = -1, peak_mb = 0;
    int status = -1;
};
child_run run_child(const std::vector<std::string>& argv, const std::string& input, const char* threads = nullptr) {
    child_run r;
    int in[2];
    if (pipe(in) != 0) return r;
    auto t0 = clock_type::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(in[0]);
        close(in[1]);
        if (threads) setenv("PIXMILL_THREADS", threads, 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::_Exit(127);
    }
    close(in[0]);
    if (write(in[1], input.data(), input.size()) < 0) r.status = -2;
    close(in[1]);
    int st = 0;
    struct rusage ru {};
    wait4(pid, &st, 0, &ru);
    r.wall = seconds(t0, clock_type::now());
    r.peak_mb = ru.ru_maxrss / 1024.0;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

bool on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p = path;
    for (size_t a = 0; a <= p.size();) {
        size_t b = p.find(':', a);
        if (b == std::string::npos) b = p.size();
        std::string f = p.substr(a, b - a) + "/" + name;
        if (access(f.c_str(), X_OK) == 0) return true;
        a = b + 1;
    }
    return false;
}

// The program as a user runs it, beside potrace on the same picture.
void run_program(const std::string& pixmill, const std::string& kind, bool edge_mode, double mp, int w, int h) {
    FILE* c = std::fopen("config.vct", "wb");
    if (!c) return;
    std::fprintf(c, "N o %c F100 C10 S1.00 X200 Y200 \r\n", edge_mode ? 'E' : 'S');
    std::fclose(c);
    auto best_of = [&](const char* threads) {
        child_run best;
        for (int i = 0; i < 2; ++i) {
            child_run r = run_child({pixmill}, "pic.bmp\r\r", threads);
            if (best.wall < 0 || r.wall < best.wall) best = r;
        }
        return best;
    };
    const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    child_run one = best_of("1"), all = best_of(cores.c_str());
    std::printf("%-9s %-7s %6.1f MP %5dx%-5d  program 1 thread %7.3f s  all %7.3f s  peak %5.1f MB  status %d",
                kind.c_str(), edge_mode ? "edge" : "surface", mp, w, h, one.wall, all.wall,
                std::max(one.peak_mb, all.peak_mb), all.status);
    child_run& best = all;
    if (on_path("potrace")) {
        child_run p;
        for (int i = 0; i < 2; ++i) {
            child_run r = run_child({"potrace", "-b", "svg", "-o", "out.svg", "pic.bmp"}, "");
            if (p.wall < 0 || r.wall < p.wall) p = r;
        }
        std::printf("  potrace -b svg %7.3f s  ratio %.3f (1 thread %.3f)", p.wall, best.wall / p.wall,
                    one.wall / p.wall);
        unlink("out.svg");
    }
    std::printf("\n");
    std::fflush(stdout);
    unlink("config.vct");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> kinds = {"dithered", "shapes", "text"};
    bool edge_mode = true;
    std::vector<double> sizes;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "dithered" || a == "shapes" || a == "text")
            kinds = {a};
        else if (a == "all")
            kinds = {"dithered", "shapes", "text"};
        else if (a == "edge" || a == "surface")
            edge_mode = a == "edge";
        else
            sizes.push_back(std::atof(a.c_str()));
    }
    if (sizes.empty()) sizes = {1, 3, 12, 48, 100};
    // The program beside this benchmark in the build's bin folder.
    std::string self = argv[0];
    std::string pixmill = self.substr(0, self.rfind('/') + 1) + "pixmill";
    if (pixmill[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) pixmill = std::string(cwd) + "/" + pixmill;
    }
    char tmpl[] = "/tmp/pixmill_bench.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir || chdir(dir) != 0) return 2;
    for (const auto& kind : kinds) {
        for (double mp : sizes) {
            // 4:3 pictures; 48 MP is the 8000 x 6000 case.
            int w = static_cast<int>(std::lround(std::sqrt(mp * 1e6 * 4 / 3)));
            int h = static_cast<int>(std::lround(mp * 1e6 / w));
            if (mp == 48) w = 8000, h = 6000;
            if (w > 65504) w = 65504;
            if (!make_picture(kind, w, h)) return 2;
            pid_t pid = fork();
            if (pid == 0) {
                run_pipeline(kind, edge_mode, mp, w, h);
                std::_Exit(0);
            }
            int st = 0;
            waitpid(pid, &st, 0);
            unlink("m.mil");
            run_program(pixmill, kind, edge_mode, mp, w, h);
            unlink("pic.bmp");
            unlink("m.mil");
        }
    }
    rmdir(dir);
    return 0;
}
