// The real HP-GL files beside the repository: every one is read, and its
// plot draws what the maintainers' normalised copy of it draws.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "fixture.h"

namespace {

const std::string orig = std::string(PLOTPREP_REALCASES);
const std::string norm = orig + "/../norm";

bool have_cases() {
    struct stat st;
    return stat(orig.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

#define NEED_CASES()                                                                  \
    do {                                                                              \
        if (!have_cases()) {                                                          \
            if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")  \
                FAIL() << "the real plot files are missing: " << orig;                \
            GTEST_SKIP() << "the real plot files are not here: " << orig;            \
        }                                                                             \
    } while (0)

// The pixels boardmill's pass 3 sets, sparsely, in plot coordinates.
using pixel_set = std::unordered_set<uint64_t>;
uint64_t key(int64_t x, int64_t y) { return (static_cast<uint64_t>(x + (1 << 30)) << 32) | static_cast<uint64_t>(y + (1 << 30)); }

pixel_set board_pixels(const std::string& plot, int pen) {
    plp::pass3 r = plp::board_pass3(plot, pen);
    pixel_set s;
    if (r.ok) r.each_set([&](int64_t x, int64_t y) { s.insert(key(x + r.xdif, y + r.ydif)); });
    return s;
}

// Pixels of `a` with no pixel of `b` within `d` (either axis).
uint64_t strays(const pixel_set& a, const pixel_set& b, int d) {
    uint64_t n = 0;
    for (uint64_t k : a) {
        int64_t x = static_cast<int64_t>(k >> 32) - (1 << 30), y = static_cast<int64_t>(k & 0xFFFFFFFFu) - (1 << 30);
        bool near = false;
        for (int dy = -d; dy <= d && !near; ++dy)
            for (int dx = -d; dx <= d && !near; ++dx) near = b.count(key(x + dx, y + dy)) > 0;
        if (!near) ++n;
    }
    return n;
}

// A normalised copy ends with its last pen-down move, which boardmill's
// reader never uses: it gets the closing pen-up move a plot needs.
std::string normalised(const std::string& name) {
    std::string p = testkit::read_file(norm + "/" + name);
    std::vector<std::string> l = plp::lines(p);
    if (!l.empty() && l.back().rfind("PD", 0) == 0) p += "PU" + l.back().substr(2) + "\r\n";
    return p;
}

plp::result convert_file(const std::string& name, std::vector<std::string> args = {}) {
    return plp::convert(testkit::read_file(orig + "/" + name), args, name);
}

TEST(RealCases, StrokePlotsDrawWhatTheirNormalisedCopiesDraw) {
    NEED_CASES();
    struct row {
        const char* name;
        const char* normalised;
        double stray_share;  // of either side's pixels allowed more than 2 mil from the other's
    };
    // hpgl2ps draws a circle with a chord angle of its own (CI500,20): the
    // normalised copy follows those 20-degree chords, 7 mil inside the
    // circle at their middles; this program draws the circle itself.
    const row rows[] = {
        {"randomLEDController_Pen3.plt", "randomLEDController_Pen3.norm.plt", 0},
        {"eagle_test.hpgl", "eagle_test.norm.plt", 0},
        {"kicad_laser-Edge_Cuts.plt", "kicad_laser-Edge_Cuts.norm.plt", 0},
        {"hpgl2ps_test1h.hpgl", "hpgl2ps_test1h.norm.plt", 0.03},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        plp::result got = convert_file(r.name, {"--pen", "1"});
        ASSERT_EQ(got.status, 0) << got.err;
        pixel_set mine = board_pixels(got.plot, 1);
        pixel_set theirs = board_pixels(normalised(r.normalised), 1);
        ASSERT_FALSE(mine.empty());
        EXPECT_LE(strays(mine, theirs, 2), static_cast<uint64_t>(r.stray_share * mine.size()));
        EXPECT_LE(strays(theirs, mine, 2), static_cast<uint64_t>(r.stray_share * theirs.size()));
    }
}

TEST(RealCases, KicadPolygonsAreFilledCopperAroundTheirEdges) {
    NEED_CASES();
    plp::result got = convert_file("kicad_laser-B_Cu.plt", {"--pen", "1"});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_NE(got.err.find("filled polygons 746"), std::string::npos) << got.err;
    pixel_set mine = board_pixels(got.plot, 1);
    // The normalised copy keeps only the polygons' edges: they lie on the
    // copper, and the copper is far more than its edges.
    pixel_set edges = board_pixels(normalised("kicad_laser-B_Cu.norm.plt"), 1);
    // An edge stroke and the area's sample points may lie up to two pixels
    // apart (half a mil of sampling, the rounding of the edge's points and
    // the line drawer's truncation). Only the logo in a corner crosses
    // itself: under the even-odd rule FP asks for, a few of its edges run
    // between two outside parts.
    EXPECT_LE(strays(edges, mine, 2), edges.size() / 200);
    EXPECT_GT(mine.size(), 3 * edges.size());
}

TEST(RealCases, TheDrillPlotHasTheHolesOfTheNormalisedCopy) {
    NEED_CASES();
    plp::result got = convert_file("randomLEDController_Pen8.plt");
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_NE(got.err.find("pen 1: 64 holes"), std::string::npos) << got.err;
    std::vector<std::string> mine, theirs;
    std::vector<std::string> l = plp::lines(got.plot);
    ASSERT_EQ(l.size(), 4 * 64 + 1u);
    for (size_t k = 3; k < l.size(); k += 4) mine.push_back(l[k]);
    for (const std::string& s : plp::lines(testkit::read_file(norm + "/randomLEDController_Pen8.norm.plt")))
        if (s.rfind("PD", 0) == 0) theirs.push_back(s);
    EXPECT_EQ(mine, theirs);
}

}  // namespace
