// The plot file line by line where the conversion fixes it: the first and
// the last moves, the groups of four records of each hole, the numbers and
// their rounding, and the file that appears only when complete.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "plotprep/diag.h"
#include "plotprep/plotout.h"

namespace {

using lines_t = std::vector<std::string>;

std::vector<std::string> holes(const std::string& excellon, std::vector<std::string> args = {}) {
    plp::result r = plp::convert(excellon, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return plp::lines(r.plot);
}

using plp::centres;

TEST(PlotFile, CopperStartsWithAPenUpToTheFirstRunAndEndsWithOnePenUp) {
    // A 3 x 2 mil rectangle over x 998.5..1001.5, y 999..1001: its sample
    // points lie a whole number of mil plus one half from that corner, so it
    // covers pixels 999..1001 on rows 1000 and 1001.
    plp::result r =
        plp::convert("%FSLAX24Y24*%\n%MOIN*%\n%ADD11R,0.0030X0.0020*%\nD11*\nX10000Y10000D03*\nM02*\n", {"--pen", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(plp::lines(r.plot),
              (lines_t{"PU;PA998,1000;", "PD;PA1001,1000;", "PU;PA998,1001;", "PD;PA1001,1001;", "PU;PA1001,1001;"}));
    EXPECT_EQ(r.plot.find('\n'), r.plot.find("\r\n") + 1);
}

TEST(PlotFile, HoleGroupsOfFour) {
    lines_t l = holes("M48\nINCH,TZ\nT1C0.0300\n%\nT1\nX010000Y020000\nX-005000Y000000\nM30\n");
    EXPECT_EQ(l, (lines_t{"PU;PA1000,2000;", "PU;PA1000,2000;", "PU;PA1000,2000;", "PD;PA1000,2000;",
                          "PU;PA-500,0;", "PU;PA-500,0;", "PU;PA-500,0;", "PD;PA-500,0;", "PU;PA-500,0;"}));
}

TEST(PlotFile, ExcellonNumbersAndTheirRounding) {
    struct row {
        const char* name;
        std::string file;
        std::vector<std::string> want;
    };
    const row rows[] = {
        {"TZ: digits read from the right", "M48\nINCH,TZ\n%\nX010000Y15\nX1Y-15\nM30\n", {"1000,2", "0,-2"}},
        {"LZ: digits read from the left", "M48\nINCH,LZ\n%\nX01Y015\nX0005Y-0015\nM30\n", {"1000,1500", "50,-150"}},
        {"default TZ, inch 2.4", "M48\n%\nX5000Y12345\nM30\n", {"500,1235"}},
        {"default metric 3.3", "M48\nMETRIC\n%\nX25400Y12700\nM30\n", {"1000,500"}},
        {"format given in the header", "M48\nMETRIC,LZ,000.00\n%\nX02540Y00127\nM30\n", {"1000,50"}},
        {"decimal point read as written", "M48\nINCH,LZ\n%\nX1.5Y.25\nX-0.0004Y0.0005\nM30\n",
         {"1500,250", "0,1"}},
        {"halves round away from zero", "M48\nMETRIC\n%\nX0.0127Y-0.0127\nX0.0126Y-0.0381\nM30\n",
         {"1,-1", "0,-2"}},
        {"repeated coordinates omitted", "M48\nINCH,LZ\n%\nX01Y02\nY03\nX04\nM30\n", {"1000,2000", "1000,3000", "4000,3000"}},
        {"M71 and M72 switch the units", "M48\n%\nM71\nX25400Y0\nM72\nX010000Y0\nM30\n", {"1000,0", "1000,0"}},
        {"G93 offsets what follows", "M48\nINCH,LZ\n%\nG93X01Y01\nX01Y01\nX0Y0\nM30\n", {"2000,2000", "1000,1000"}},
        {"incremental positions accumulate exactly", "M48\nMETRIC\nICI,ON\n%\nX0.0127\nX0.0127\nX0.0127\nM30\n",
         {"1,0", "1,0", "2,0"}},
        {"G91 incremental", "M48\nINCH,LZ\n%\nX01Y01\nG91\nX01\nY-02\nM30\n", {"1000,1000", "2000,1000", "2000,-1000"}},
        {"no header at all", "T1C0.030\nX10000Y20000\nM30\n", {"1000,2000"}},
        {"comments and blanks", "; a comment\nM48\nINCH ; trailing\n%\n\n X010000 Y020000 \nM30\n", {"1000,2000"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(centres(holes(r.file)), r.want);
    }
}

TEST(PlotFile, SlotsBecomeHolesAtMostHalfADiameterApart) {
    // A 20-mil tool: 100 mil of slot are 10 steps of 10 mil, both ends in.
    std::vector<std::string> want;
    for (int k = 0; k <= 10; ++k) want.push_back(std::to_string(1000 + 10 * k) + ",1000");
    plp::result r = plp::convert("M48\nINCH,LZ\nT1C0.020\n%\nT1\nX01Y01G85X011Y01\nM30\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(centres(plp::lines(r.plot)), want);
    EXPECT_NE(r.err.find("G85 slot drilled as a row of holes"), std::string::npos) << r.err;
    // The same slot routed, then a second leg: the corner is drilled once.
    std::vector<std::string> routed = want;
    for (int k = 1; k <= 3; ++k) routed.push_back("1100," + std::to_string(1000 + 10 * k));
    routed.push_back("2000,2000");
    r = plp::convert("M48\nINCH,LZ\nT1C0.020\n%\nT1\nG00X01Y01\nM15\nG01X011Y01\nY0103\nM16\nG05\nX02Y02\nM30\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(centres(plp::lines(r.plot)), routed);
    EXPECT_NE(r.err.find("routed slot drilled as a row of holes"), std::string::npos) << r.err;
    // A 30-mil tool on a 100-mil slot: 7 steps of 14.3 mil, rounded.
    r = plp::convert("M48\nINCH,LZ\nT1C0.030\n%\nT1\nX0Y0G85X001\nM30\n");
    EXPECT_EQ(centres(plp::lines(r.plot)),
              (std::vector<std::string>{"0,0", "14,0", "29,0", "43,0", "57,0", "71,0", "86,0", "100,0"}));
}

TEST(PlotFile, ToolSelectionAndTheSummaryOfTools) {
    const std::string f = "M48\nINCH,LZ\nT1C0.030\nT2C0.8\n%\nT1\nX01Y01\nT2\nX02Y02\nX03Y03\nM30\n";
    plp::result r = plp::convert(f, {"--tool", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(centres(plp::lines(r.plot)), (std::vector<std::string>{"2000,2000", "3000,3000"}));
    EXPECT_NE(r.err.find("tool 1, diameter 0.762 mm (0.0300 in): 1 hole, 0 written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tool 2, diameter 20.320 mm (0.8000 in): 2 holes\n"), std::string::npos) << r.err;
    r = plp::convert(f, {"--tool", "7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.wrote);
    EXPECT_NE(r.err.find("no holes with tool 7"), std::string::npos) << r.err;
}

TEST(PlotFile, NumbersHaveNoPlusNoLeadingZeroAndKeepTheirSign) {
    plp::result r = plp::convert("IN;SP1;PU-1016,0;PD0,0,0,-102;PU;", {"--pen", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(plp::lines(r.plot),
              (lines_t{"PU;PA-1001,0;", "PD;PA-1000,0;", "PD;PA0,0;", "PD;PA0,-100;", "PU;PA0,-100;"}));
}

TEST(PlotFile, StrokesGoOnWithoutPenUpAndZeroMovesAreDropped) {
    // The second stroke starts where the first ended: no new pen-up move.
    // Duplicate points and moves that round to the same mil leave no line.
    plp::result r = plp::convert("IN;SP1;PU1016,1016;PD2032,1016;PU;PD2032,1016,2032,2032,2032,2032.4;PU;PA0,0;");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(plp::lines(r.plot), (lines_t{"PU;PA999,1000;", "PD;PA1000,1000;", "PD;PA2000,1000;",
                                          "PD;PA2000,2000;", "PU;PA2000,2000;"}));
}

TEST(PlotFile, CoordinatesBeyondTheReaderEndTheRun) {
    // 999999 is the last coordinate the plot may hold; a run of copper also
    // needs the pixel to its left.
    plp::result r = plp::convert("M48\nINCH\n%\nX999.999Y-999.999\nM30\n");
    EXPECT_EQ(r.status, 0) << r.err;
    r = plp::convert("M48\nINCH\n%\nX1000.000Y0\nM30\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("coordinate out of range"), std::string::npos) << r.err;
    r = plp::convert("%FSLAX34Y34*%\n%MOIN*%\n%ADD10R,0.0020X0.0020*%\nD10*\nX-9999970Y0D03*\nM02*\n");
    EXPECT_EQ(r.status, 0) << r.err;
    r = plp::convert("%FSLAX34Y34*%\n%MOIN*%\n%ADD10R,0.0020X0.0020*%\nD10*\nX-9999990Y0D03*\nM02*\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("coordinate out of range"), std::string::npos) << r.err;
}

TEST(PlotFile, TheOutputAppearsOnlyWhenComplete) {
    testkit::scratch_dir dir;
    std::string out = dir / "out.plt";
    testkit::write_file(out, "old plot\r\n");
    // A failure leaves the old file and nothing else behind.
    testkit::write_file(dir / "bad.drl", "M48\nINCH\n%\nX1000.000Y0\nM30\n");
    std::string so, se;
    EXPECT_EQ(plotprep::run({dir / "bad.drl", out}, so, se), 1);
    EXPECT_EQ(testkit::read_file(out), "old plot\r\n");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"bad.drl", "out.plt"}));
    // Success replaces it, with the usual permissions.
    testkit::write_file(dir / "good.drl", "M48\nINCH\n%\nX1.0Y0\nM30\n");
    EXPECT_EQ(plotprep::run({dir / "good.drl", out}, so, se), 0) << se;
    EXPECT_EQ(testkit::read_file(out).substr(0, 12), "PU;PA1000,0;");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"bad.drl", "good.drl", "out.plt"}));
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    // An output that cannot be created is a failure of its own.
    EXPECT_EQ(plotprep::run({dir / "good.drl", dir / "no/such/folder/out.plt"}, so, se), 1);
    EXPECT_NE(se.find("cannot write " + (dir / "no/such/folder/out.plt") + ": No such file or directory"),
              std::string::npos)
        << se;
}

TEST(PlotFile, TheWriterStopsAtItsMoveLimit) {
    testkit::scratch_dir dir;
    std::string out = dir / "out.plt";
    {
        plotprep::plot_writer w(out, 8);
        w.hole(1, 2);
        w.hole(3, 4);
        try {
            w.up(5, 6);
            ADD_FAILURE() << "no failure at the ninth move";
        } catch (const plotprep::failure& f) {
            EXPECT_NE(std::string(f.what()).find("more than"), std::string::npos);
        }
    }
    EXPECT_FALSE(testkit::exists(out));
    EXPECT_EQ(dir.files(), std::vector<std::string>{});
}

}  // namespace
