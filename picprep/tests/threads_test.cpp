// The work shared among threads gives what one thread gives, bit for bit:
// the tone step's rows at once against row by row, and the whole program
// with CNC_THREADS 1, 2 and 7 on pictures whose sizes split unevenly.
#include <gtest/gtest.h>

#include "platform/workers.h"
#include "picprep/tone.h"
#include "testkit/testkit.h"

namespace {

using picprep::tone_kind;

struct tone_case {
    const char* name;
    tone_kind kind;
    int level;
    uint32_t width;
};

void PrintTo(const tone_case& c, std::ostream* os) { *os << c.name; }

class rows_at_once : public ::testing::TestWithParam<tone_case> {};

// Grey with texture and smooth parts, so that errors travel far.
std::vector<uint8_t> grey_rows(uint32_t w, uint32_t h) {
    std::vector<uint8_t> g(size_t{w} * h);
    uint64_t s = 7;
    for (size_t i = 0; i < g.size(); ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        g[i] = (i / w) % 3 == 0 ? static_cast<uint8_t>(s >> 56) : static_cast<uint8_t>(100 + i % 50);
    }
    return g;
}

TEST_P(rows_at_once, equal_one_row_at_a_time_on_any_number_of_threads) {
    const auto& c = GetParam();
    const uint32_t h = 45, stride = (c.width + 7) / 8 + 1;  // a guard byte past each row
    const std::vector<uint8_t> grey = grey_rows(c.width, h);
    picprep::toner serial(c.kind, c.level, c.width);
    std::vector<uint8_t> want(size_t{stride} * h, 0x5A);
    for (uint32_t y = 0; y < h; ++y) serial.row(&grey[size_t{y} * c.width], &want[size_t{y} * stride]);

    for (unsigned threads : {1u, 2u, 7u}) {
        picprep::workers pool(threads);
        picprep::toner tone(c.kind, c.level, c.width);
        std::vector<uint8_t> got(size_t{stride} * h, 0x5A);
        // Batches of uneven sizes, one smaller than the thread count: the
        // errors must carry from one batch to the next.
        uint32_t y = 0;
        for (uint32_t n : {1u, 5u, 13u, 26u}) {
            std::vector<const uint8_t*> g;
            std::vector<uint8_t*> b;
            for (uint32_t i = 0; i < n; ++i) {
                g.push_back(&grey[size_t{y + i} * c.width]);
                b.push_back(&got[size_t{y + i} * stride]);
            }
            tone.rows(pool, n, g.data(), b.data());
            y += n;
        }
        ASSERT_EQ(y, h);
        EXPECT_EQ(got, want) << threads << " threads";
        EXPECT_EQ(tone.black(), serial.black()) << threads << " threads";
    }
}

// Widths below, at and past the steps in which a row tells its progress.
INSTANTIATE_TEST_SUITE_P(
    kinds, rows_at_once,
    ::testing::Values(tone_case{"fs_one_pixel", tone_kind::fs, 0, 1},
                      tone_case{"fs_narrow", tone_kind::fs, 0, 3},
                      tone_case{"fs_wide", tone_kind::fs, 0, 1031},
                      tone_case{"atkinson_one_pixel", tone_kind::atkinson, 0, 1},
                      tone_case{"atkinson_narrow", tone_kind::atkinson, 0, 2},
                      tone_case{"atkinson_wide", tone_kind::atkinson, 0, 1299},
                      tone_case{"threshold", tone_kind::threshold, 128, 77},
                      tone_case{"otsu", tone_kind::otsu, 120, 77}),
    [](const auto& info) { return std::string(info.param.name); });

struct run_case {
    const char* name;
    uint32_t w, h;
    std::vector<std::string> opts;
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class threaded_program : public ::testing::TestWithParam<run_case> {};

TEST_P(threaded_program, writes_what_one_thread_writes) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    std::string pgm = "P5\n" + std::to_string(c.w) + " " + std::to_string(c.h) + "\n255\n";
    uint64_t s = 3;
    for (uint32_t y = 0; y < c.h; ++y)
        for (uint32_t x = 0; x < c.w; ++x) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            pgm += static_cast<char>((x * 255 / c.w + y + (s >> 61)) % 256);
        }
    testkit::write_file(d.path() + "/in.pgm", pgm);
    std::string want, want_err;
    for (const char* threads : {"1", "2", "7"}) {
        testkit::run_options o;
        o.args = {"in.pgm", "out.bmp"};
        o.args.insert(o.args.end(), c.opts.begin(), c.opts.end());
        o.env = {std::string("CNC_THREADS=") + threads};
        auto r = testkit::run(testkit::bin("picprep"), d.path(), "", o);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string got = testkit::read_file(d.path() + "/out.bmp");
        if (want.empty()) {
            want = got;
            want_err = r.err;
        } else {
            EXPECT_EQ(got, want) << threads << " threads";
            EXPECT_EQ(r.err, want_err) << threads << " threads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    pictures, threaded_program,
    ::testing::Values(run_case{"fs_same_size", 1001, 97, {"--dither", "fs"}},
                      run_case{"atkinson_inverted", 523, 61, {"--dither", "atkinson", "--invert"}},
                      run_case{"shrunk", 1001, 397, {"--width-mm", "3.33"}},
                      run_case{"enlarged", 97, 61, {"--width-mm", "7.01", "--dither", "atkinson"}},
                      run_case{"otsu_enlarged", 61, 97, {"--height-mm", "3.01", "--threshold", "auto"}},
                      run_case{"one_row", 777, 1, {"--dither", "fs"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
