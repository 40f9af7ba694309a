// Whole board jobs on the real programs: a small generated two-sided board
// whose geometry is known, gerbv's example sets, the real KiCad and Eagle
// plots, and the bad-input rows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <set>

#include "cncjob/tests/jobs.h"
#include "testkit/testkit.h"

namespace {

using testkit::exists;
using testkit::read_file;
using testkit::write_file;

const std::string examples = "/usr/share/doc/gerbv/examples";
#ifdef CNCJOB_REALCASES
const std::string realcases = CNCJOB_REALCASES;
#else
const std::string realcases = "../shared/realcases/plot/orig";
#endif

// A 40 x 30 mm board with corners rounded to 2 mm, a round window of radius
// 3 around (30, 15), pads on both sides, 0.8 mm holes at (5, 5), (20, 15),
// (12, 22), (5, 25) (the one at (12, 22) breaks the symmetry) and 1.0 mm holes at (35, 5), (35, 25) given in mixed
// order, and KiCad's empty NPTH file.
const std::string copper =
    "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,1.600000*%\n%ADD11C,0.300000*%\nD10*\n"
    "X5000000Y5000000D03*\nX5000000Y25000000D03*\nX20000000Y15000000D03*\nX12000000Y22000000D03*\n"
    "X35000000Y5000000D03*\nX35000000Y25000000D03*\n"
    "D11*\nX5000000Y5000000D02*\nX20000000Y15000000D01*\nX35000000Y25000000D01*\nM02*\n";
const std::string outline =
    "%TF.FileFunction,Profile,NP*%\n%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.100000*%\nD10*\nG75*\n"
    "X2000000Y0D02*\nG01X38000000Y0D01*\nG03X40000000Y2000000I0J2000000D01*\n"
    "G01X40000000Y28000000D01*\nG03X38000000Y30000000I-2000000J0D01*\n"
    "G01X2000000Y30000000D01*\nG03X0Y28000000I0J-2000000D01*\n"
    "G01X0Y2000000D01*\nG03X2000000Y0I2000000J0D01*\n"
    "X33000000Y15000000D02*\nG02X33000000Y15000000I-3000000J0D01*\nM02*\n";
const std::string pth =
    "M48\n; #@! TF.FileFunction,Plated,1,2,PTH\nFMAT,2\nMETRIC\nT1C0.800\nT2C1.000\n%\nG90\nG05\n"
    "T1\nX5.0Y5.0\nX20.0Y15.0\nX12.0Y22.0\nX5.0Y25.0\nT2\nX35.0Y25.0\nX35.0Y5.0\nT0\nM30\n";
const std::string npth = "M48\n; #@! TF.FileFunction,NonPlated,1,2,NPTH\nFMAT,2\nMETRIC\n%\nG90\nG05\nT0\nM30\n";

void write_board(const std::string& dir) {
    write_file(dir + "/demo-F_Cu.gbr", "%TF.FileFunction,Copper,L1,Top*%\n" + copper);
    write_file(dir + "/demo-B_Cu.gbr", "%TF.FileFunction,Copper,L2,Bot*%\n" + copper);
    write_file(dir + "/demo-Edge_Cuts.gm1", outline);
    write_file(dir + "/demo-PTH.drl", pth);
    write_file(dir + "/demo-NPTH.drl", npth);
    write_file(dir + "/demo-F_SilkS.gbr", copper);
}

// The signed distance from p to the rounded board edge (positive outside).
double board_distance(double x, double y) {
    double qx = std::fabs(x - 20) - 18, qy = std::fabs(y - 15) - 13;
    double out = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return out + std::min(std::max(qx, qy), 0.0) - 2;
}

std::multiset<std::pair<long, long>> as_set(const std::vector<std::pair<long, long>>& v) {
    return {v.begin(), v.end()};
}

struct board_job : ::testing::Test {
    testkit::scratch_dir d;
    void SetUp() override {
        ::mkdir((d / "demo").c_str(), 0755);
        write_board(d / "demo");
    }
    void make(std::vector<std::string> args) {
        args.insert(args.begin(), {"board", "demo"});
        testkit::run_result r = jobs::cncjob(d.path(), args);
        ASSERT_EQ(r.status, 0) << r.err << r.out;
        summary = r.out;
    }
    std::string job(const std::string& f) const { return read_file(d / ("demo-job/" + f)); }
    // The frame's origin in the board's mm, from where the hole at (5, 5) landed.
    std::pair<double, double> origin() const {
        auto h = jobs::plunges(job("drill.mil"));
        return {5 - h.at(0).first / 100.0, 5 - h.at(0).second / 100.0};
    }
    std::string summary;
};

TEST_F(board_job, FindsTheLayersAndWritesEveryProgram) {
    make({"--dialect", "native"});
    for (const char* f : {"top.mil", "bottom.mil", "drill.mil", "drill-0.80mm.mil", "drill-1.00mm.mil", "cutout.mil",
                          "top.svg", "cutout.svg", "summary.txt"})
        EXPECT_TRUE(exists(d / ("demo-job/" + std::string(f)))) << f;
    EXPECT_EQ(job("summary.txt"), summary) << "the screen report is the summary";
    EXPECT_NE(summary.find("demo-F_Cu.gbr: top copper (X2 attribute"), std::string::npos) << summary;
    EXPECT_NE(summary.find("demo-F_SilkS.gbr: not used"), std::string::npos) << summary;
    EXPECT_NE(summary.find("drill: demo/demo-PTH.drl (6 holes)"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("NPTH.drl ("), std::string::npos) << "the empty NPTH file contributes nothing";
    EXPECT_NE(summary.find("X axis"), std::string::npos) << "says how to flip the board";
    EXPECT_NE(summary.find("Board: 40.00 x 30.00 mm"), std::string::npos) << summary;
    // Only the job folder is left: no temporary folder beside it.
    EXPECT_EQ(d.files(), (std::vector<std::string>{"demo", "demo-job"}));
}

TEST_F(board_job, DrillProgramsHoldExactlyTheHolesOfDrillMilEachWithItsDiameter) {
    make({"--dialect", "native"});
    auto all = jobs::plunges(job("drill.mil"));
    auto small = jobs::plunges(job("drill-0.80mm.mil")), big = jobs::plunges(job("drill-1.00mm.mil"));
    ASSERT_EQ(all.size(), 6u);
    std::vector<std::pair<long, long>> both = small;
    both.insert(both.end(), big.begin(), big.end());
    EXPECT_EQ(as_set(both), as_set(all));
    // In drill.mil's order within each program.
    for (const auto* prog : {&small, &big}) {
        size_t at = 0;
        for (const auto& h : *prog) {
            while (at < all.size() && all[at] != h) ++at;
            EXPECT_LT(at, all.size()) << "out of drill.mil's order";
        }
    }
    // The 1.0 mm holes are the two at x = 35 mm: 30 mm right of the first.
    ASSERT_EQ(big.size(), 2u);
    for (const auto& h : big) EXPECT_NEAR(h.first - all[0].first, 3000, 3);
    ASSERT_EQ(small.size(), 4u);
    // One plunge a hole: every feed move goes straight down.
    for (const auto& m : jobs::moves(job("drill-0.80mm.mil")))
        if (!m.rapid) {
            EXPECT_EQ(m.z, -180);
        }
}

TEST_F(board_job, CutOutRunsAtTheToolRadiusOutsideTheOutlineAndInsideTheWindow) {
    make({"--dialect", "native", "--tabs", "0", "--cutout-tool-mm", "2.4"});
    auto [ox, oy] = origin();
    size_t outer = 0, window = 0;
    for (const auto& m : jobs::moves(job("cutout.mil"))) {
        if (m.rapid || m.z >= 0) continue;
        double x = m.x / 100.0 + ox, y = m.y / 100.0 + oy;
        double edge = board_distance(x, y), hole = std::hypot(x - 30, y - 15) - 3;
        if (hole < 0) {
            EXPECT_NEAR(hole, -1.2, 0.03) << x << ", " << y;
            ++window;
        } else {
            EXPECT_NEAR(edge, 1.2, 0.03) << x << ", " << y;
            ++outer;
        }
    }
    EXPECT_GT(outer, 40u);
    EXPECT_GT(window, 20u);
}

TEST_F(board_job, TabsAreSpreadOverTheOuterOutlineAndDepthComesInSteps) {
    make({"--dialect", "native"});
    std::vector<jobs::move> mv = jobs::moves(job("cutout.mil"));
    std::set<long> depths;
    for (const auto& m : mv)
        if (!m.rapid && m.z < 0) depths.insert(m.z);
    EXPECT_EQ(depths, (std::set<long>{-170, -150, -120, -100, -50}));
    // Stretches at tab height (-1.2 mm) during the passes below it.
    std::vector<double> lengths;
    double run = -1;
    for (size_t i = 1; i < mv.size(); ++i) {
        const auto &a = mv[i - 1], &b = mv[i];
        bool level = !b.rapid && a.z == -120 && b.z == -120;
        if (level && run < 0) run = 0;
        if (level) run += std::hypot(b.x - a.x, b.y - a.y) / 100.0;
        if (!level && run >= 0 && b.z != -120) lengths.push_back(run), run = -1;
    }
    // Four tabs on each of the two passes below tab height (-1.5 and -1.7);
    // the window has none; each tab the bridge width plus the bit's width.
    ASSERT_EQ(lengths.size(), 8u);
    for (double l : lengths) EXPECT_NEAR(l, 4.0, 0.05);
    EXPECT_NE(summary.find("4 tabs, 1 inner cut-outs"), std::string::npos) << summary;
}

TEST_F(board_job, ReplacesItsOwnJobFolderButNoOtherFolder) {
    make({"--dialect", "native"});
    write_file(d / "demo-job/stale.txt", "old");
    make({"--dialect", "native", "--tabs", "2"});
    EXPECT_FALSE(exists(d / "demo-job/stale.txt"));
    ::mkdir((d / "mine").c_str(), 0755);
    write_file(d / "mine/keep.txt", "mine");
    testkit::run_result r = jobs::cncjob(d.path(), {"board", "demo", "--out", "mine", "--dialect", "native"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("mine"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(d / "mine/keep.txt"), "mine");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"demo", "demo-job", "mine"}));
}

TEST_F(board_job, ConversionsRunInLinuxCncsInterpreter) {
    if (!jobs::have_milpost()) GTEST_SKIP() << "milpost is not built";
    if (!exists("/usr/bin/rs274")) {
        if (jobs::in_ci()) FAIL() << "rs274 (linuxcnc-uspace) is missing";
        GTEST_SKIP() << "rs274 is not installed";
    }
    make({"--dialect", "linuxcnc", "--spindle", "12000", "--align-holes"});
    for (const char* f :
         {"top.ngc", "bottom.ngc", "drill-0.80mm.ngc", "drill-1.00mm.ngc", "cutout.ngc", "align-holes.ngc"}) {
        testkit::run_options o;
        o.args = {"-g", d / ("demo-job/" + std::string(f))};
        o.env = {"HOME=" + d.path()};  // rs274's tool table file, one per run at a time
        testkit::run_result r = testkit::run("/usr/bin/rs274", d.path(), "", o);
        EXPECT_EQ(r.status, 0) << f << ": " << r.err;
        EXPECT_EQ(r.out.find("error"), std::string::npos) << f;
        EXPECT_NE(r.out.find("START_SPINDLE_CLOCKWISE"), std::string::npos) << f;
    }
}

TEST_F(board_job, OneDrillProgramChangesToolsInOrderOfDiameter) {
    if (!jobs::have_milpost()) GTEST_SKIP() << "milpost is not built";
    make({"--dialect", "linuxcnc", "--one-drill-program", "--spindle", "10000"});
    std::string p = job("drill.ngc");
    EXPECT_FALSE(exists(d / "demo-job/drill-0.80mm.ngc"));
    size_t first = p.find("0.8 mm bit"), change = p.find("T2 M6");
    ASSERT_NE(change, std::string::npos) << p;
    EXPECT_LT(first, change);
    // Up, spindle off, the comment naming the bit, the stop, spindle again.
    size_t up = p.rfind("G0 Z20", change), off = p.rfind("M5", change), note = p.find("1 mm bit", up);
    EXPECT_LT(up, off);
    EXPECT_LT(off, note);
    EXPECT_LT(note, change);
    EXPECT_LT(change, p.find("M3 S10000", change));
    if (exists("/usr/bin/rs274")) {
        testkit::run_options o;
        o.args = {"-g", d / "demo-job/drill.ngc"};
        testkit::run_result r = testkit::run("/usr/bin/rs274", d.path(), "", o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("CHANGE_TOOL"), std::string::npos) << r.out;
    }
    make({"--dialect", "grbl", "--one-drill-program", "--spindle", "9000"});
    std::string g = job("drill.nc");
    EXPECT_NE(g.find("\nM0\n"), std::string::npos);
    // GRBL 1.1's rules: only the words it supports, one motion word a line,
    // no word twice, a feed before the first feed move, 79 characters.
    const std::set<std::string> supported = {"G0", "G1", "G4", "G17", "G21", "G90", "G94", "M0", "M3", "M5", "M30"};
    bool feed = false;
    size_t i = 0;
    while (i < g.size()) {
        size_t e = g.find('\n', i);
        std::string l = g.substr(i, e - i);
        i = e + 1;
        EXPECT_LE(l.size(), 79u) << l;
        if (l.empty() || l[0] == '(') continue;
        std::set<char> letters;
        int motion = 0;
        for (size_t k = 0; k < l.size();) {
            char c = l[k];
            size_t n = k + 1;
            while (n < l.size() && l[n] != ' ') ++n;
            std::string w = l.substr(k, n - k);
            k = n + 1;
            EXPECT_TRUE(letters.insert(c).second || c == 'G') << "repeated word in " << l;
            if (c == 'G' || c == 'M') {
                EXPECT_TRUE(supported.count(w)) << w;
            }
            if (w == "G0" || w == "G1") ++motion;
            if (c == 'F') feed = true;
            if (w == "G1") {
                EXPECT_TRUE(feed || l.find(" F") != std::string::npos) << "feed before " << l;
            }
        }
        EXPECT_LE(motion, 1) << l;
    }
    make({"--dialect", "mach3", "--one-drill-program"});
    std::string m3 = job("drill.tap");
    EXPECT_NE(m3.find("T2 M6\r\n"), std::string::npos) << "Mach3: M6 with the tool number, CR LF";
}

TEST_F(board_job, AlignmentHolesLieOnTheMirrorAxisOutsideTheBoard) {
    make({"--dialect", "native", "--align-holes", "--align-mm", "3"});
    auto h = jobs::plunges(job("align-holes.mil"));
    auto [ox, oy] = origin();
    ASSERT_EQ(h.size(), 2u);
    for (const auto& p : h) {
        EXPECT_EQ(p.second, 0) << "on the axis the bottom program is mirrored about";
        EXPECT_GT(board_distance(p.first / 100.0 + ox, 15), 1.5 + 1.0) << "clear of the cut-out";
    }
    (void)oy;
}

TEST_F(board_job, BottomOnlyBoardMirrorsDrillingAndCutOutLikeTheBottomProgram) {
    ::unlink((d / "demo/demo-F_Cu.gbr").c_str());
    make({"--dialect", "native"});
    EXPECT_FALSE(exists(d / "demo-job/top.mil"));
    auto all = jobs::plunges(job("drill.mil"));
    auto split = jobs::plunges(job("drill-0.80mm.mil"));
    auto big = jobs::plunges(job("drill-1.00mm.mil"));
    split.insert(split.end(), big.begin(), big.end());
    for (auto& h : all) h.second = -h.second;
    EXPECT_EQ(as_set(split), as_set(all)) << "drill.mil's holes mirrored in Y";
    // The cut-out as well: the board's corner at (0, 30) is at -Y.
    auto [ox, oy] = origin();
    long ymin = 0;
    for (const auto& m : jobs::moves(job("cutout.mil"))) ymin = std::min(ymin, m.y);
    EXPECT_NEAR(ymin / 100.0, -(30 + 1.0 - oy), 0.05);
    (void)ox;
    EXPECT_NE(summary.find("mirrored in Y"), std::string::npos) << summary;
}

TEST(Interrupt, AJobEndedBySigtermLeavesNoFolderBehind) {
    const std::string dir = examples + "/hellboard";
    if (!exists(dir + "/README")) GTEST_SKIP() << "gerbv's examples are not installed";
    for (int delay_ms : {30, 120}) {
        testkit::scratch_dir d;
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(d.path().c_str()) != 0) ::_exit(126);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::string bin = testkit::bin("cncjob");
            ::execl(bin.c_str(), bin.c_str(), "board", dir.c_str(), "--out", "job", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::usleep(delay_ms * 1000);
        ::kill(pid, SIGTERM);
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (WIFEXITED(st) && WEXITSTATUS(st) == 0) {
            EXPECT_TRUE(exists(d / "job/summary.txt")) << "finished before the signal: complete";
        } else {
            EXPECT_TRUE(d.files().empty())
                << "interrupted after " << delay_ms << " ms: " << d.files().size() << " entries left";
        }
    }
}

TEST_F(board_job, SlotIsDrilledAsARowOfHolesInItsBitsProgram) {
    std::string slotted = pth;
    slotted.replace(slotted.find("X35.0Y5.0\n"), 10, "X35.0Y5.0G85X35.0Y7.0\n");
    write_file(d / "demo/demo-PTH.drl", slotted);
    make({"--dialect", "native"});
    auto all = jobs::plunges(job("drill.mil"));
    auto big = jobs::plunges(job("drill-1.00mm.mil"));
    EXPECT_EQ(jobs::plunges(job("drill-0.80mm.mil")).size() + big.size(), all.size());
    size_t in_slot = 0;
    for (const auto& h : big) {
        double x = h.first / 100.0 - all[0].first / 100.0 + 5, y = h.second / 100.0 - all[0].second / 100.0 + 5;
        if (std::fabs(y - 25) < 0.05) continue;  // the other 1.0 mm hole
        EXPECT_NEAR(x, 35, 0.05);
        EXPECT_GE(y, 5 - 0.05);
        EXPECT_LE(y, 7 + 0.05);
        ++in_slot;
    }
    EXPECT_GE(in_slot, 3u) << "a 2 mm slot of a 1 mm bit takes more than its two ends";
}

struct example_board {
    const char* folder;
    std::vector<std::string> want;  // programs that must be written
    const char* layers;             // a line the summary must hold
};

class GerbvExample : public ::testing::TestWithParam<example_board> {};

TEST_P(GerbvExample, MakesTheProgramsOfTheBoard) {
    std::string dir = examples + "/" + GetParam().folder;
    if (!exists(dir)) {
        if (jobs::in_ci()) FAIL() << "gerbv's examples are missing";
        GTEST_SKIP() << "gerbv's examples are not installed";
    }
    testkit::scratch_dir d;
    testkit::run_result r = jobs::cncjob(d.path(), {"board", dir, "--out", "job", "--dialect", "native"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& f : GetParam().want) EXPECT_TRUE(exists(d / ("job/" + f))) << f << "\n" << r.out;
    EXPECT_NE(r.out.find(GetParam().layers), std::string::npos) << r.out;
    auto all = jobs::plunges(read_file(d / "job/drill.mil"));
    size_t split = 0;
    for (const auto& f : GetParam().want)
        if (f.rfind("drill-", 0) == 0) split += jobs::plunges(read_file(d / ("job/" + f))).size();
    EXPECT_EQ(split, all.size());
}

INSTANTIATE_TEST_SUITE_P(
    Sets, GerbvExample,
    ::testing::Values(
        example_board{"hellboard",
                      {"top.mil", "bottom.mil", "drill.mil", "drill-0.71mm.mil"},
                      "drill: /usr/share/doc/gerbv/examples/hellboard/hellboard.plated-drill.cnc (360 holes)"},
        // OrCAD: the copper by extension, the Excellon file by its content,
        // its Gerber drawing of the holes (.drd) left out.
        example_board{"orcad",
                      {"top.mil", "bottom.mil", "drill-0.71mm.mil", "drill-0.86mm.mil", "drill-0.99mm.mil"},
                      "rs232_cm.drd: not used"},
        // Eagle's top copper alone: a single-sided board without holes.
        example_board{"eaglecad1", {"top.mil", "drill.mil"}, "top-cop.gbx: top copper (name)"}),
    [](const ::testing::TestParamInfo<example_board>& i) { return std::string(i.param.folder); });

TEST(RealBoards, KiCadBottomOnlyBoardIsMirroredAndCutOut) {
    if (!exists(realcases + "/kicad_laser-B_Cu.plt")) GTEST_SKIP() << "no real cases here";
    testkit::scratch_dir d;
    ::mkdir((d / "kicad").c_str(), 0755);
    for (const char* f : {"kicad_laser-B_Cu.plt", "kicad_laser-Edge_Cuts.plt"})
        write_file(d / ("kicad/" + std::string(f)), read_file(realcases + "/" + f));
    testkit::run_result r = jobs::cncjob(d.path(), {"board", "kicad", "--dialect", "native"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(d / "kicad-job/bottom.mil"));
    EXPECT_FALSE(exists(d / "kicad-job/top.mil")) << "a single-sided board has one copper program";
    EXPECT_NE(r.out.find("mirrored"), std::string::npos);
    // The outline is 2300 x 2300 mil (58.42 mm square); the cut-out, mirrored
    // like the bottom program, encloses the copper.
    EXPECT_NE(r.out.find("Board: 58.4"), std::string::npos) << r.out;
    long cx0 = 1L << 30, cx1 = -cx0, cy0 = cx0, cy1 = -cx0, bx0 = cx0, bx1 = -cx0, by0 = cx0, by1 = -cx0;
    for (const auto& m : jobs::moves(read_file(d / "kicad-job/cutout.mil")))
        if (m.z < 0)
            cx0 = std::min(cx0, m.x), cx1 = std::max(cx1, m.x), cy0 = std::min(cy0, m.y), cy1 = std::max(cy1, m.y);
    for (const auto& m : jobs::moves(read_file(d / "kicad-job/bottom.mil")))
        if (m.z < 0)
            bx0 = std::min(bx0, m.x), bx1 = std::max(bx1, m.x), by0 = std::min(by0, m.y), by1 = std::max(by1, m.y);
    // Copper margins of the outline (from the plots): left 136 mil, right
    // 50, bottom 86, top 21; mirrored, the top margin lies at -Y.
    EXPECT_NEAR((bx0 - cx0) / 100.0, 3.45 + 1.0, 0.15);
    EXPECT_NEAR((cx1 - bx1) / 100.0, 1.27 + 1.0, 0.15);
    EXPECT_NEAR((by0 - cy0) / 100.0, 0.53 + 1.0, 0.15);
    EXPECT_NEAR((cy1 - by1) / 100.0, 2.18 + 1.0, 0.15);
}

TEST(RealBoards, EagleTopLayerNamedByHand) {
    if (!exists(realcases + "/eagle_test.hpgl")) GTEST_SKIP() << "no real cases here";
    testkit::scratch_dir d;
    testkit::run_result r =
        jobs::cncjob(d.path(), {"board", "--top", realcases + "/eagle_test.hpgl", "--dialect", "native"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(d / "eagle_test-job/top.mil"));
    EXPECT_FALSE(exists(d / "eagle_test-job/bottom.mil"));
    EXPECT_NE(r.out.find("no outline layer: no cut-out program"), std::string::npos);
}

struct bad_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    int status;
    const char* message;
};

class BadBoard : public ::testing::TestWithParam<bad_case> {};

TEST_P(BadBoard, FailsWithAMessageAndLeavesNothing) {
    testkit::scratch_dir d;
    ::mkdir((d / "b").c_str(), 0755);
    for (const auto& [name, text] : GetParam().files) write_file(d / ("b/" + name), text);
    std::vector<std::string> args = {"board"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    testkit::run_result r = jobs::cncjob(d.path(), args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(d.files(), std::vector<std::string>{"b"}) << "nothing in the output folder's place";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadBoard,
    ::testing::Values(
        bad_case{"NoCopper", {{"x-PTH.drl", pth}}, {"b"}, 1, "no copper layer found"},
        bad_case{"ClaimedTwice", {{"x-F_Cu.gbr", copper}, {"x.gtl", copper}}, {"b"}, 1, "x-F_Cu.gbr and b/x.gtl"},
        bad_case{"Unreadable", {}, {"--top", "b/missing-F_Cu.gbr"}, 1, "b/missing-F_Cu.gbr: cannot read"},
        bad_case{"ProgramFails",
                 {{"x-F_Cu.gbr", "%FSLAX46Y46*%\n%MOMM*%\nG04 nothing drawn*\nM02*\n"}},
                 {"b"},
                 1,
                 "converting the top copper b/x-F_Cu.gbr: plotprep failed"},
        bad_case{"OpenOutline",
                 {{"x-F_Cu.gbr", copper},
                  {"x-Edge_Cuts.gbr", "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.1*%\nD10*\nX0Y0D02*\nX1000000Y0D01*\nM02*\n"}},
                 {"b"},
                 1,
                 "holds no closed outline"},
        bad_case{"WrongOption", {{"x-F_Cu.gbr", copper}}, {"b", "--tool-mm", "zero"}, 2, "--tool-mm"}),
    [](const ::testing::TestParamInfo<bad_case>& i) { return std::string(i.param.name); });

}  // namespace
