// A layer drawn and written by several threads gives the plot one thread
// gives, byte for byte, summary included, and fails at the same move.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "fixture.h"
#include "plotprep/diag.h"
#include "plotprep/layer.h"
#include "plotprep/plotout.h"

namespace {

// CNC_THREADS for the life of the object.
struct threads_env {
    explicit threads_env(const char* n) { setenv("CNC_THREADS", n, 1); }
    ~threads_env() { unsetenv("CNC_THREADS"); }
};

// Tracks, pads and regions over some 330 x 210 rows and columns, so that
// bands and blocks end unevenly: hundreds of shapes in a batch, clear ones
// among them, and shapes with holes and regions that are drawn at once in
// between.
std::string board() {
    std::string s = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0080*%\n%ADD11R,0.0300X0.0200*%\n%ADD12O,0.0400X0.0250*%\n"
                    "%ADD13C,0.0500X0.0200*%\n";
    uint64_t g = 5;
    auto next = [&](uint32_t n) {
        g = g * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(g >> 33) % n;
    };
    for (int k = 0; k < 600; ++k) {
        if (k % 150 == 149) s += k % 300 == 299 ? "%LPD*%\n" : "%LPC*%\n";
        if (k % 97 == 50) {
            const uint32_t x = next(3000), y = next(1800);
            s += "D13*\nX" + std::to_string(x) + "Y" + std::to_string(y) + "D03*\n";
            s += "G36*\nX" + std::to_string(x) + "Y" + std::to_string(y) + "D02*\nX" + std::to_string(x + 300) + "Y" +
                 std::to_string(y) + "D01*\nX" + std::to_string(x) + "Y" + std::to_string(y + 250) + "D01*\nX" +
                 std::to_string(x) + "Y" + std::to_string(y) + "D01*\nG37*\n";
        }
        s.append("D").append(std::to_string(10 + next(3))).append("*\n");
        s.append("X").append(std::to_string(next(3300))).append("Y").append(std::to_string(next(2100)));
        s.append(k % 2 ? "D03*\n" : "D02*\n");
        if (k % 2 == 0)
            s.append("X").append(std::to_string(next(3300))).append("Y").append(std::to_string(next(2100))).append("D01*\n");
    }
    return s + "M02*\n";
}

// The summary without the scratch folder's name, which differs each run.
std::string summary(const std::string& err) {
    return std::regex_replace(err, std::regex("/[^ :]*/(input|out\\.plt)"), "$1");
}

TEST(Threads, ABoardIsDrawnAndWrittenAsOneThreadDoesItAtEveryPenWidth) {
    for (const char* pen : {"1", "2", "10"}) {
        plp::result want;
        {
            threads_env one("1");
            want = plp::convert(board(), {"--pen", pen});
        }
        ASSERT_EQ(want.status, 0) << want.err;
        ASSERT_GT(want.plot.size(), 1000u);
        for (const char* n : {"2", "7"}) {
            threads_env env(n);
            plp::result got = plp::convert(board(), {"--pen", pen});
            EXPECT_EQ(got.status, 0) << got.err;
            EXPECT_EQ(summary(got.err), summary(want.err)) << n << " threads, pen " << pen;
            EXPECT_TRUE(got.plot == want.plot) << n << " threads, pen " << pen;
        }
    }
}

TEST(Threads, TheMoveLimitStopsAtTheSameMove) {
    // A disc of 60 rows: the limit falls inside a row of a later block.
    for (const char* n : {"1", "2", "7"}) {
        threads_env env(n);
        testkit::scratch_dir dir;
        plotprep::layer l(plotprep::box{0, 0, 100, 100});
        l.paint(*plotprep::make_disc(50, 50, 30), 0, 0, true);
        plotprep::work_meter m(1 << 20);
        std::string what;
        uint64_t moves = 0;
        {
            plotprep::plot_writer w(dir / "out.plt", 77);
            try {
                l.write(w, 1, m);
            } catch (const plotprep::failure& f) {
                what = f.what();
            }
            moves = w.moves();
        }
        EXPECT_NE(what.find("more than 77 moves"), std::string::npos) << n << " threads: " << what;
        EXPECT_EQ(moves, 77u) << n << " threads";
        EXPECT_FALSE(testkit::exists(dir / "out.plt"));
    }
}

}  // namespace
