// Whole engrave jobs on the real programs: a generated logo and a generated
// gradient, the tone chosen for each, the pitch of the dots, the warning,
// and the bad-input rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "cncjob/tests/jobs.h"
#include "testkit/testkit.h"

namespace {

using testkit::exists;
using testkit::read_file;

std::string pgm(int w, int h, const std::vector<unsigned char>& px) {
    return "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n" + std::string(px.begin(), px.end());
}

// A dark disc with a soft edge and a bar on white: a logo, anti-aliased.
std::string logo() {
    const int w = 120, h = 80;
    std::vector<unsigned char> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double d = std::hypot(x - 40, y - 40) - 25;
            int v = d > 1 ? 255 : d < -1 ? 0 : static_cast<int>((d + 1) * 127);
            if (x >= 80 && x <= 110 && y >= 10 && y <= 20) v = 0;
            px.push_back(static_cast<unsigned char>(v));
        }
    return pgm(w, h, px);
}

// A left-to-right grey ramp: a photo.
std::string gradient() {
    const int w = 120, h = 80;
    std::vector<unsigned char> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px.push_back(static_cast<unsigned char>(255 * x / (w - 1)));
    return pgm(w, h, px);
}

struct engrave_job : ::testing::Test {
    testkit::scratch_dir d;
    void SetUp() override {
        testkit::write_file(d / "logo.pgm", logo());
        testkit::write_file(d / "photo.pgm", gradient());
    }
    testkit::run_result run(std::vector<std::string> args) {
        args.insert(args.begin(), "engrave");
        return jobs::cncjob(d.path(), args);
    }
};

TEST_F(engrave_job, LogoIsThresholdedAtOnePixelPerToolWidth) {
    testkit::run_result r = run({"logo.pgm", "--width-mm", "30", "--tool-mm", "0.25", "--dialect", "native"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"picture.bmp", "m.mil", "m.svg", "config.vct", "summary.txt"})
        EXPECT_TRUE(exists(d / ("logo-job/" + std::string(f)))) << f;
    EXPECT_NE(r.out.find("two-tone"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("thresholded"), std::string::npos) << r.out;
    // round(30 / 0.25) = 120 pixels wide; pixmill's scale 25.
    EXPECT_NE(r.out.find("120 x 80 pixels, 30.00 x 20.00 mm at scale 25"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(d / "logo-job/config.vct").substr(0, 16), "N o S F500 C10 S") << "300 mm/min, 0.1 mm";
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    // The disc's centre at (40, 40) from the top left, 0.25 mm pixels: inside
    // the cut, and the program spans the picture.
    long x1 = 0, y1 = 0;
    for (const auto& m : jobs::moves(read_file(d / "logo-job/m.mil"))) x1 = std::max(x1, m.x), y1 = std::max(y1, m.y);
    EXPECT_LE(x1, 3000);
    EXPECT_LE(y1, 2000);
    EXPECT_GT(x1, 2500) << "the bar reaches x = 110 pixels";
}

TEST_F(engrave_job, PhotoIsDitheredWithNoTwoPlungesCloserThanThePitch) {
    testkit::run_result r = run({"photo.pgm", "--width-mm", "24", "--dialect", "native"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("photo"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dithered"), std::string::npos) << r.out;
    auto p = jobs::plunges(read_file(d / "photo-job/m.mil"));
    ASSERT_GT(p.size(), 100u);
    long closest = 1L << 40;
    for (size_t i = 0; i < p.size(); ++i)
        for (size_t k = i + 1; k < p.size(); ++k) {
            long dx = p[i].first - p[k].first, dy = p[i].second - p[k].second;
            closest = std::min(closest, dx * dx + dy * dy);
        }
    EXPECT_GE(closest, 20 * 20) << "plunges closer than the 0.2 mm pitch";
}

TEST_F(engrave_job, ToneChosenByHandWins) {
    testkit::run_result r = run({"logo.pgm", "--height-mm", "8", "--dither", "atkinson", "--dialect", "native"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("--dither atkinson as asked"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("60 x 40 pixels"), std::string::npos) << "8 mm high at 0.2 mm: " << r.out;
}

TEST_F(engrave_job, PitchBelowTheToolIsAcceptedWithAWarning) {
    testkit::run_result r =
        run({"photo.pgm", "--width-mm", "12", "--pixel-mm", "0.15", "--tool-mm", "0.2", "--dialect", "native"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the pixel pitch 0.15 mm is below the tool width 0.2 mm"), std::string::npos)
        << r.err;
    EXPECT_NE(read_file(d / "photo-job/summary.txt").find("Warning: the pixel pitch"), std::string::npos);
    EXPECT_NE(r.out.find("at scale 15"), std::string::npos) << r.out;
}

TEST_F(engrave_job, EdgeModeWithHatchingAnswersEveryQuestion) {
    testkit::run_result r = run({"logo.pgm", "--width-mm", "24", "--mode", "edge", "--hatch", "4", "--depth-mm", "0.2",
                                 "--hatch-depth-mm", "0.1", "--mirror", "--dialect", "native"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d / "logo-job/config.vct"), "N M E F500 C20 S20.00 X632 Y472 H Q10 L4 D8\r\n");
    std::set<long> depths;
    for (const auto& m : jobs::moves(read_file(d / "logo-job/m.mil")))
        if (m.z < 0) depths.insert(m.z);
    EXPECT_EQ(depths, (std::set<long>{-20, -10})) << "outline and hatch depths";
}

TEST_F(engrave_job, ConversionRunsInLinuxCncsInterpreter) {
    if (!jobs::have_milpost()) GTEST_SKIP() << "milpost is not built";
    if (!exists("/usr/bin/rs274")) {
        if (jobs::in_ci()) FAIL() << "rs274 (linuxcnc-uspace) is missing";
        GTEST_SKIP() << "rs274 is not installed";
    }
    testkit::run_result r = run({"logo.pgm", "--width-mm", "12", "--dialect", "linuxcnc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(d / "logo-job/m.mil"));
    testkit::run_options o;
    o.args = {"-g", d / "logo-job/engrave.ngc"};
    o.env = {"HOME=" + d.path()};  // rs274's tool table file, one per run at a time
    testkit::run_result g = testkit::run("/usr/bin/rs274", d.path(), "", o);
    EXPECT_EQ(g.status, 0) << g.err;
    EXPECT_NE(g.out.find("STRAIGHT_FEED"), std::string::npos);
}

struct bad_engrave {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
};

class BadEngrave : public ::testing::TestWithParam<bad_engrave> {};

TEST_P(BadEngrave, FailsWithAMessageAndLeavesNothing) {
    testkit::scratch_dir d;
    testkit::write_file(d / "logo.pgm", logo());
    testkit::write_file(d / "broken.png", "\x89PNG\r\n\x1a\n-not-really");
    std::vector<std::string> args = {"engrave"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    testkit::run_result r = jobs::cncjob(d.path(), args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(d.files(), (std::vector<std::string>{"broken.png", "logo.pgm"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadEngrave,
    ::testing::Values(
        bad_engrave{"Missing", {"none.png", "--width-mm", "10"}, 1, "preparing the picture none.png: picprep failed"},
        bad_engrave{"Corrupt", {"broken.png", "--width-mm", "10"}, 1, "broken.png"},
        bad_engrave{"NoSize", {"logo.pgm"}, 2, "--width-mm or --height-mm"},
        bad_engrave{"TooWide", {"logo.pgm", "--width-mm", "700"}, 2, "--width-mm"},
        bad_engrave{"PitchTooFine", {"logo.pgm", "--width-mm", "10", "--pixel-mm", "0.015"}, 2, "pixel pitch"},
        bad_engrave{"HatchInSurfaceMode", {"logo.pgm", "--width-mm", "10", "--hatch", "4"}, 2, "--mode edge"}),
    [](const ::testing::TestParamInfo<bad_engrave>& i) { return std::string(i.param.name); });

}  // namespace
