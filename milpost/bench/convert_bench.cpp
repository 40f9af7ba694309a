// Timing of one conversion on one core: a generated engraving program of a
// dithered picture (a dot every 0.2 mm of an 8000 x 6000 pixel picture
// where about a tenth of the pixels are set gives some 25 MB), converted for
// GRBL with the summary and time estimate, from a file to a file.
//
//   milpost_bench [megabytes]     (default 25; the target is under 1 s)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "milcode/bench/engraving.h"
#include "milpost/convert.h"

int main(int argc, char** argv) {
    double megabytes = argc > 1 ? std::atof(argv[1]) : 25;
    char in_name[] = "/tmp/milpost_bench_in.XXXXXX";
    char out_name[] = "/tmp/milpost_bench_out.XXXXXX";
    int in_fd = mkstemp(in_name), out_fd = mkstemp(out_name);
    if (in_fd < 0 || out_fd < 0) return 1;
    std::FILE* in = fdopen(in_fd, "w+b");
    std::FILE* out = fdopen(out_fd, "wb");

    const milcode::bench::written gen = milcode::bench::dotted_engraving(in, megabytes);
    const uint64_t bytes = gen.bytes, dots = gen.dots;
    std::fflush(in);
    std::rewind(in);

    milpost::settings s;
    milcode::summary sum(s.limits);
    auto t0 = std::chrono::steady_clock::now();
    auto result = milpost::convert(in, "bench.mil", s, out, sum);
    std::fflush(out);
    auto t1 = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(t1 - t0).count();
    long out_bytes = std::ftell(out);
    std::string text = sum.text();
    std::fclose(in);
    std::fclose(out);
    unlink(in_name);
    unlink(out_name);
    if (result.status != 0) {
        std::fprintf(stderr, "conversion failed: %s\n", result.message.c_str());
        return 1;
    }
    std::printf("%.1f MB, %llu dots -> %.1f MB in %.3f s (%.0f MB/s); target under 1 s%s\n%s",
                static_cast<double>(bytes) / 1e6, static_cast<unsigned long long>(dots),
                static_cast<double>(out_bytes) / 1e6, seconds, static_cast<double>(bytes) / 1e6 / seconds,
                seconds < 1 ? "" : ": MISSED", text.c_str());
    return 0;
}
