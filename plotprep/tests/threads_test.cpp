// A layer's rows written by several threads give the plot one thread
// gives, byte for byte, summary included, and fail at the same move.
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

// Tracks, pads and a region with a hole cleared in it, over some 330 x 210
// rows and columns: bands and blocks that end unevenly.
const char* const board =
    "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0080*%\n%ADD11R,0.0300X0.0200*%\n%ADD12O,0.0400X0.0250*%\n"
    "D10*\nX0Y0D02*\nX3300Y2100D01*\nX3300Y0D01*\nX100Y1900D02*\nX2900Y1950D01*\n"
    "D11*\nX500Y500D03*\nX1700Y1300D03*\nD12*\nX2500Y700D03*\n"
    "G36*\nX600Y1000D02*\nX1600Y1000D01*\nX1600Y1800D01*\nX600Y1800D01*\nX600Y1000D01*\nG37*\n"
    "%LPC*%\nG36*\nX900Y1200D02*\nX1200Y1200D01*\nX1200Y1500D01*\nX900Y1500D01*\nX900Y1200D01*\nG37*\n"
    "M02*\n";

// The summary without the scratch folder's name, which differs each run.
std::string summary(const std::string& err) {
    return std::regex_replace(err, std::regex("/[^ :]*/(input|out\\.plt)"), "$1");
}

TEST(Threads, ABoardIsWrittenAsOneThreadWritesItAtEveryPenWidth) {
    for (const char* pen : {"1", "2", "10"}) {
        plp::result want;
        {
            threads_env one("1");
            want = plp::convert(board, {"--pen", pen});
        }
        ASSERT_EQ(want.status, 0) << want.err;
        ASSERT_GT(want.plot.size(), 1000u);
        for (const char* n : {"2", "7"}) {
            threads_env env(n);
            plp::result got = plp::convert(board, {"--pen", pen});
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
