// Bad input: what is warned about and drawn anyway, what ends the run with
// status 1 and no output, and inputs broken at random that must neither
// crash nor hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\n";
const std::string dot = "X10000Y10000D03*\n";

struct bad_case {
    const char* name;
    std::string input;
    int status;
    const char* message;  // in standard error
};

TEST(BadInput, OutcomesTable) {
    const bad_case rows[] = {
        // Drawn, with a warning.
        {"undefined aperture", head + dot + "D11*\nX20000Y10000D03*\nM02*\n", 0,
         "object with an undefined aperture skipped (1 time), at:\n  line 7: X20000Y10000D03*"},
        {"unclosed region", head + "G36*\nX0Y0D02*\nX10000Y0D01*\nX10000Y10000D01*\nG37*\nM02*\n", 0,
         "unclosed region contour closed to its start (1 time), at:\n  line 6: X0Y0D02*"},
        {"missing M02", head + dot, 0, "warning: file ends without M02 (1 time)\n"},
        {"missing M30", "M48\nINCH\n%\nX1.0Y1.0\n", 0, "warning: file ends without M30 (1 time)\n"},
        {"Excellon without holes", "M48\nINCH\nT1C0.03\n%\nT1\nM30\n", 0,
         "warning: the file holds no holes: its drill layer is empty (1 time)\n"},
        {"aperture hole", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100X0.0050*%\nD10*\n" + dot + "M02*\n", 0,
         "aperture hole ignored (1 time), at:\n  line 3: %ADD10C,0.0100X0.0050*%"},
        {"unknown parameter", head + "%KOC*%\n" + dot + "M02*\n", 0, "unknown parameter KO ignored"},
        {"flash inside a region", head + "G36*\nX0Y0D02*\nX10000Y0D01*\nX10000Y10000D01*\nX0Y0D01*\nX5000Y5000D03*\nG37*\nM02*\n",
         0, "flash inside a region ignored"},
        // Ended, status 1, no output.
        {"unknown format", "Dear reader,\nthis is a letter.\n", 1, "unknown format"},
        {"empty file", "", 1, "unknown format"},
        {"negative image", "%FSLAX24Y24*%\n%MOIN*%\n%IPNEG*%\n%ADD10C,0.0100*%\nD10*\n" + dot + "M02*\n", 1,
         "input:3: error: %IPNEG*%: negative image polarity is not supported"},
        {"image rotation", head + "%IR90*%\n" + dot, 1, "%IR90*%: IR image rotation is not supported"},
        {"load mirroring", head + "%LMXY*%\n" + dot, 1, "%LMXY*%: LM mirroring is not supported"},
        {"load rotation", head + "%LR45.0*%\n" + dot, 1, "%LR45.0*%: LR rotation is not supported"},
        {"load scaling", head + "%LS0.5*%\n" + dot, 1, "%LS0.5*%: LS scaling is not supported"},
        {"aperture block", head + "%ABD12*%\n" + dot, 1, "%ABD12*%: AB aperture blocks are not supported"},
        {"axis swap", head + "%ASAYBX*%\n" + dot, 1, "%ASAYBX*%: AS axis swap is not supported"},
        {"RS-274-D without apertures", "G54D10*\nX1000Y1000D03*\nX2000Y1000D02*\nX3000Y1000D01*\nM02*\n", 1,
         "no aperture definitions (%AD)"},
        {"Gerber coordinate out of range", "%FSLAX34Y34*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\nX10000000Y0D03*\nM02*\n", 1,
         "coordinate out of range"},
        {"Gerber number out of range", head + "X99999999999999999999999Y0D03*\nM02*\n", 1, "number out of range"},
        {"Excellon coordinate out of range", "M48\nINCH\n%\nX1234.5Y0\nM30\n", 1, "coordinate out of range"},
        {"HP-GL coordinate out of range", "IN;SP1;PU0,0;PD1016000,0;PU;", 1, "coordinate out of range"},
        {"HP-GL number out of range", "IN;SP1;PU0,0;PD1000000000000000000000,0;PU;", 1, "number out of range"},
        {"SC without IP", "IN;SC0,100,0,100;SP1;PU10,10;PD20,20;", 1,
         "SC without an earlier IP: the scaling points P1 and P2 are unknown"},
        {"Gerber with nothing to draw", head + "M02*\n", 1, "nothing to draw"},
        {"Gerber whose copper is all cleared", head + dot + "%LPC*%\n" + dot + "M02*\n", 1, "nothing to draw"},
        {"HP-GL with only pen-up moves", "IN;SP1;PU100,100;PU200,300;", 1, "nothing to draw"},
        {"step and repeat beyond the limit", head + "%SRX2000Y2000I0.1J0.1*%\n" + dot + "%SR*%\nM02*\n", 1,
         "SR with more than 1000000 copies"},
        {"block without end", head + std::string(5 << 20, 'X'), 1, "block longer than 4 MiB"},
        {"drawing too large for the board raster",
         "%FSLAX34Y34*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\nX-9000000Y-9000000D03*\nX9000000Y9000000D03*\nM02*\n", 1,
         "drawing too large"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        plp::result got = plp::convert(r.input);
        EXPECT_EQ(got.status, r.status) << got.err;
        EXPECT_EQ(got.wrote, r.status == 0);
        EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
    }
}

TEST(BadInput, ApertureMacrosCannotMultiplyWithoutBound) {
    // One macro of 100001 outline points, named by 200 apertures: each would
    // hold its own copy of the points. The work of expanding them ends the
    // run first, at the ninth; the bound on the points held stays for inputs
    // of several megabytes, whose work bound is higher.
    std::string m = "%AMBIG*\n4,1,100000";
    for (int k = 0; k <= 100000; ++k) m += k % 2 ? ",0.001,0" : ",0,0.001";
    m += ",0*\n%\n";
    std::string g = "%FSLAX24Y24*%\n%MOIN*%\n" + m;
    for (int k = 10; k < 210; ++k) g += "%ADD" + std::to_string(k) + "BIG*%\n";
    g += "D10*\n" + dot + "M02*\n";
    plp::result r = plp::convert(g);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.wrote);
    EXPECT_NE(r.err.find("input: error: too much work: aperture macros take too much work to expand (from line 6)"),
              std::string::npos)
        << r.err;
}

TEST(BadInput, WorkBombsAreRefusedWithinSeconds) {
    // Small files asking for hours of work: each is refused, most of them
    // while their first reading measures them, before any painting.
    const std::string inch = "%FSLAX24Y24*%\n%MOIN*%\n";
    std::string zigzag = inch + "G36*\nX0Y0D02*\n";
    for (int k = 1; k < 2000; ++k)
        zigzag.append("X").append(std::to_string(10 * k)).append(k % 2 ? "Y500000" : "Y0").append("D01*\n");
    zigzag += "X0Y0D01*\nG37*\nM02*\n";
    std::string slots = "M48\nINCH\nT1C0.001\n%\nT1\n";
    for (int k = 0; k < 14; ++k) slots += "X0Y0G85X499.0Y0\n";
    std::string rings = "IN;SP1;PU5080,5080;PM0;", circles = "IN;SP1;PU500000,500000;PD;";
    for (int k = 0; k < 1000; ++k) rings += "CI5080;";
    for (int k = 0; k < 4000; ++k) circles += "CI500000;";
    const struct {
        const char* name;
        std::string input;
        const char* message;
    } rows[] = {
        {"step and repeat of a flash, 84 bytes",
         "%FSLAX24Y24*%%MOIN*%%ADD10C,0.1*%%SRX1000Y1000I0.1J0.1*%D10*X0Y0D03*%SR*%M02*",
         "step-and-repeat copies multiply the work of their block too far (from line 1)"},
        {"step and repeat of a 30-inch flash", inch + "%ADD10C,30.0*%\n%SRX100Y100I0.1J0.1*%\nD10*\nX0Y0D03*\n%SR*%\n",
         "step-and-repeat copies multiply the work of their block too far (from line 4)"},
        {"step and repeat of a circle", inch + "%ADD10C,0.010*%\nD10*\nG75*\n%SRX1000Y1000I0.1J0.1*%\n"
                                                 "X0Y0D02*\nG03X0Y0I10000J0D01*\n%SR*%\n",
         "step-and-repeat copies multiply the work of their block too far (from line 6)"},
        {"a region of tall zigzags", zigzag, "region and polygon edges span too many pixel rows (from line 4)"},
        {"a moire of 10000 rings", inch + "%AMM*6,0,0,2,0.0001,0.0001,10000,0,0,0*%\n%ADD10M*%\nD10*\nX0Y0D03*\n",
         "flashes and strokes cover too many pixel rows (from line 6)"},
        {"slots of a million holes", slots, "the plot would hold too many moves (from line 6)"},
        {"an HP-GL polygon of a thousand circles", rings + "PM2;FP;",
         "region and polygon edges span too many pixel rows (from line 1)"},
        {"HP-GL circles of 500 inches", circles + "PU;", "arcs and circles need too many chords (from line 1)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto t0 = std::chrono::steady_clock::now();
        plp::result got = plp::convert(r.input);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(got.status, 1);
        EXPECT_FALSE(got.wrote);
        EXPECT_NE(got.err.find(std::string("error: too much work: ") + r.message), std::string::npos) << got.err;
        EXPECT_LT(s, 10.0);
    }
}

TEST(BadInput, WarningsListTheFirstFivePlacesPrintably) {
    // Six undefined-aperture flashes: the count is six, five are shown; the
    // text is escaped and cut at 80 characters.
    std::string g = head + dot + "D11*\n";
    for (int k = 0; k < 6; ++k) g.append("X").append(std::to_string(20000 + k)).append("Y10000D03*\n");
    g += "G04 comment*\n%KO\x01\xff" + std::string(100, 'A') + "*%\nM02*\n";
    plp::result r = plp::convert(g);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("object with an undefined aperture skipped (6 times), first at:\n"
                         "  line 7: X20000Y10000D03*\n  line 8: X20001Y10000D03*\n  line 9: X20002Y10000D03*\n"
                         "  line 10: X20003Y10000D03*\n  line 11: X20004Y10000D03*\nwarning:"),
              std::string::npos)
        << r.err;
    std::string shown = "%KO\\x01\\xFF" + std::string(80 - 11, 'A') + "\n";
    EXPECT_NE(r.err.find("  line 14: " + shown), std::string::npos) << r.err;
}

TEST(BadInput, TheSummaryTellsFormatExtentAndCounts) {
    plp::result r = plp::convert("%FSLAX24Y24*%\n%MOMM*%\n%ADD10C,0.2540*%\n%ADD11R,0.1X0.1*%\nD10*\nX0Y0D03*\n"
                                 "X254000Y0D01*\nD11*\nX254000Y127000D03*\nG36*\nX0Y0D02*\nX1000Y0D01*\nX0Y1000D01*\n"
                                 "X0Y0D01*\nG37*\nM02*\n");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* w :
         {"Gerber RS-274X, mm, format X2.4 Y2.4, leading zeros omitted, absolute\n",
          "  extent: x -0.127 mm (-0.0050 in) .. 25.527 mm (1.0050 in), y -0.127 mm (-0.0050 in) .. 12.750 mm (0.5020 in)\n",
          "  size: 25.654 mm (1.0100 in) x 12.877 mm (0.5070 in)\n",
          "  apertures 2, flashes 2, strokes 1, regions 1\n", "moves written for pen width 10\n"})
        EXPECT_NE(r.err.find(w), std::string::npos) << w << "\n" << r.err;
}

// A small deterministic generator, so that failures can be repeated.
struct lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
};

TEST(BadInput, DamagedFilesNeitherCrashNorHang) {
    const std::string seeds[] = {
        head + "%AMT*1,1,$1,0,0*4,1,3,0,0,$2,0,0,$2,0,0,0*5,1,6,0,0,$1,$3*7,0,0,$1,$2,$3,0*%\n%ADD12T,0.05X0.02X0.01*%\n"
               "%SRX2Y2I0.1J0.1*%\nD12*\nX10000Y10000D03*\nG75*\nG03X12000Y10000I1000J0D01*\n%SR*%\nG36*\n"
               "X0Y0D02*\nG02X1000Y1000I500J500D01*\nX0D01*\nG37*\n%LPC*%\nD10*\nX10000Y10000D03*\nM02*\n",
        "M48\nMETRIC,LZ,000.000\nT1C0.5\nT2C1.0\n%\nT1\nX010000Y010000\nG85X020000Y020000\nT2\nG00X0Y0\nM15\n"
        "G01X001000Y0\nM16\nG05\nG93X1Y1\nICI,ON\nX1Y1\nM30\n",
        "IN;IP0,0,1016,1016;SC0,100,0,100;SP1;PU10,10;PD20,20,30,10;PM0;PD40,40,50,40;PM1;CI5;PM2;FP;EP;"
        "AA20,20,270;AR5,5,-90;DT#;LBtext#;PR1,1;SP2;PD;PU;SC;PA;CI300;",
    };
    lcg g{12345};
    for (const std::string& seed : seeds) {
        for (int round = 0; round < 150; ++round) {
            std::string s = seed;
            int edits = 1 + static_cast<int>(g.next() % 6);
            for (int e = 0; e < edits && !s.empty(); ++e) {
                size_t at = g.next() % s.size();
                switch (g.next() % 4) {
                case 0: s[at] = static_cast<char>(g.next() & 0xFF); break;
                case 1: s.erase(at, 1 + g.next() % 8); break;
                case 2: s.insert(at, s.substr(g.next() % s.size(), 1 + g.next() % 12)); break;
                default: s.insert(at, 1, "0123456789.-+,;*%XYIJDGMT$()x/"[g.next() % 31]); break;
                }
            }
            plp::result r = plp::convert(s);
            ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << s;
            ASSERT_EQ(r.wrote, r.status == 0) << s;
        }
    }
}

}  // namespace
