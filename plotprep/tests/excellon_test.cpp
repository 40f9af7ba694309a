// Excellon files as CAD programs write them: the reading of their numbers
// told from the numbers where the file does not state it, the files that fit
// no reading, the standard header lines read without a word, a file without
// holes through boardmill, and several drill files made into one plot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace {

using strings = std::vector<std::string>;

// A header-less drill file as PADS writes it: inch 2.4, trailing zeros
// omitted, so that the numbers keep their leading zeros and vary in length.
const std::string pads_drill = "%\nT1C.013\nX01168Y01656\nX011353Y010407\nM30\n";

TEST(ExcellonReading, NumbersAreReadAsTheFileOrTheirWritingTells) {
    struct row {
        const char* name;
        std::string file;
        strings args;
        strings want;
        const char* warning;  // in the summary; empty: no warning at all
    };
    const row rows[] = {
        {"leading zeros kept, lengths varying: trailing zeros omitted", pads_drill, {}, {"1168,1656", "1135,1041"},
         "warning: units, zero suppression and format not given: read as inch 2.4, trailing zeros omitted, from "
         "the tool sizes and the numbers (1 time)\n"},
        {"no leading zeros, lengths varying: leading zeros omitted", "T1C0.030\nX5000Y12345\nX250Y-75\nM30\n", {},
         {"500,1235", "25,-8"}, "read as inch 2.4, leading zeros omitted, from the tool sizes and the numbers"},
        {"one length with and without leading zeros: a fixed width read from the left",
         "T1C.013\nX01168Y11353\nM30\n", {}, {"1168,11353"}, "inch 2.4, trailing zeros omitted"},
        {"numbers of full length read alike either way", "T1C.013\nX011680Y016560\nM30\n", {}, {"1168,1656"},
         "units and format not given: read as inch 2.4, from the tool sizes and the numbers"},
        {"tool sizes that are mm: 3.3", "T1C0.8\nT2C1.2\nX10000Y20000\nX2540\nM30\n", {}, {"394,787", "100,787"},
         "read as mm 3.3, leading zeros omitted, from the tool sizes and the numbers"},
        {"units from M71 alone", "M48\n%\nM71\nX25400Y127\nM30\n", {}, {"1000,5"},
         "zero suppression and format not given: read as mm 3.3, leading zeros omitted, from the numbers"},
        {"longer numbers widen the decimals", "M48\nINCH,TZ\n%\nX1234567Y10\nM30\n", {}, {"12346,0"},
         "format not given: read as inch 2.5, from the numbers"},
        {"no tool sizes", "M48\n%\nX5000Y12345\nM30\n", {}, {"500,1235"}, "(no tool sizes: inch assumed)"},
        {"--zeros tz reads from the right", pads_drill, {"--zeros", "tz"}, {"117,166", "1135,1041"},
         "units and format not given: read as inch 2.4, from the tool sizes and the numbers"},
        {"--zeros lz over a stated TZ", "M48\nINCH,TZ\n%\nX01Y02\nM30\n", {"--zeros=lz"}, {"1000,2000"},
         "zero suppression of the file overridden by --zeros"},
        {"--units and --format over the header", "M48\nINCH,LZ,00.0000\n%\nX01Y02\nM30\n",
         {"--units", "mm", "--format", "3.3"}, {"394,787"}, "units of the file overridden by --units"},
        {"mixed writing read with --zeros lz", "T1C.013\nX01168Y01656\nX113Y104\nM30\n", {"--zeros", "lz"},
         {"1168,1656", "11300,10400"}, "units and format not given"},
        {"all stated", "M48\nINCH,TZ\nT1C0.03\n%\nT1\nX5000Y12345\nM30\n", {}, {"500,1235"}, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        plp::result got = plp::convert(r.file, r.args);
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(plp::centres(plp::lines(got.plot)), r.want);
        if (*r.warning) EXPECT_NE(got.err.find(r.warning), std::string::npos) << got.err;
        else EXPECT_EQ(got.err.find("warning"), std::string::npos) << got.err;
    }
}

TEST(ExcellonReading, FilesThatFitNoReadingAreRefused) {
    struct row {
        const char* name;
        std::string file;
        const char* message;
    };
    const row rows[] = {
        {"with and without leading zeros, of varying length", "T1C.013\nX01168Y01656\nX113Y104\nM30\n",
         "input: error: the numbers fit no reading: written with and without leading zeros, of varying length "
         "(line 2: X01168Y01656; line 3: X113Y104): give --zeros lz or --zeros tz\n"},
        {"tool sizes neither inch nor mm", "T1C12.0\nT2C0.02\nX1000Y1000\nM30\n",
         "input: error: units not given, and the tool sizes fit neither inch (0.004 to 0.25) nor mm (0.1 to 6.5): "
         "give --units inch or --units mm\n"},
        {"format 1 inch code", "M48\nFMAT,1\nINCH,TZ\n%\nM70\nX1000Y1000\nM30\n",
         "input:5: error: FMAT,1: M70 means something else in Excellon's format 1"},
        {"format 1 zero set", "M48\nFMAT,1\nINCH,TZ\n%\nG92X1000Y0\nX1000Y1000\nM30\n",
         "input:5: error: FMAT,1: G92 means something else in Excellon's format 1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        plp::result got = plp::convert(r.file);
        EXPECT_EQ(got.status, 1);
        EXPECT_FALSE(got.wrote);
        EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
    }
}

TEST(ExcellonReading, StandardHeaderLinesAreReadWithoutAWarning) {
    const char* files[] = {
        // KiCad's plated file.
        "M48\n; DRILL file {KiCad 7.0.1} date 2023-04-01T12:00:00\n; FORMAT={-:-/ absolute / metric / decimal}\n"
        "; #@! TF.CreationDate,2023-04-01T12:00:00+00:00\n; #@! TF.FileFunction,Plated,1,2,PTH\nFMAT,2\nMETRIC\n"
        "; #@! TA.AperFunction,Plated,PTH,ComponentDrill\nT1C0.800\n%\nG90\nG05\nT1\nX127.0Y-97.79\nT0\nM30\n",
        // Machine set-up lines, tool links and a format 1 file that uses no
        // code of its own.
        "M48\nFMAT,1\nVER,1\nDETECT,ON\nATC,ON\nOM48\nBLKD\nR,T\nR,C\nTCST,OFF\n1/2/3\n/\nICI,OFF\nINCH,TZ\n"
        "T1C0.030F200S65\n%\nT1\nX5000Y5000\nM30\n",
    };
    for (const char* f : files) {
        SCOPED_TRACE(f);
        plp::result got = plp::convert(f);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.err.find("warning"), std::string::npos) << got.err;
        EXPECT_EQ(plp::centres(plp::lines(got.plot)).size(), 1u);
    }
}

// boardmill's job on a drill plot, with a 100-mil square as both copper
// layers; the drilling program it writes, or the status when it fails.
std::string drill_program(const testkit::scratch_dir& dir, const std::string& drill_plot, int& status) {
    const std::string square = "PU;PA1000,1000;\r\nPD;PA1100,1000;\r\nPD;PA1100,1100;\r\nPD;PA1000,1100;\r\n"
                               "PD;PA1000,1000;\r\nPU;PA1000,1000;\r\n";
    testkit::write_file(dir / "top.plt", square);
    testkit::write_file(dir / "bottom.plt", square);
    testkit::write_file(dir / "drill.plt", drill_plot);
    testkit::run_result b =
        testkit::run(testkit::bin("boardmill"), dir.path(), "top.plt\rbottom.plt\rdrill.plt\r10\r150\r6\r1\r");
    status = b.status;
    return testkit::exists(dir / "drill.mil") ? testkit::read_file(dir / "drill.mil") : "";
}

TEST(ExcellonFiles, KicadEmptyNonPlatedFileIsADrillLayerWithoutHolesForBoardmill) {
    // KiCad writes this file for every board, holes or not.
    plp::result r = plp::convert(
        "M48\n; DRILL file {KiCad 7.0.1} date 2023-04-01T12:00:00\n; FORMAT={-:-/ absolute / metric / decimal}\n"
        "; #@! TF.FileFunction,NonPlated,1,2,NPTH\nFMAT,2\nMETRIC\n%\nG90\nG05\nT0\nM30\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the file holds no holes: its drill layer is empty (1 time)\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("moves written (0 holes)"), std::string::npos) << r.err;
    testkit::scratch_dir dir;
    int status = -1;
    std::string program = drill_program(dir, r.plot, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(program, "G29\r\nG00 Z2000\r\nG00 X0 Y0\r\n");
}

TEST(ExcellonFiles, EveryHoleOfAHeaderlessDrillFileLandsOnItsPad) {
    // Four 60-mil pads and the drill file of the same board, without a
    // header, in PADS' writing.
    const std::string copper = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0600*%\nD10*\nX11680Y16560D03*\n"
                               "X11353Y10407D03*\nX2500Y30000D03*\nX20005Y750D03*\nM02*\n";
    const std::string drill = "%\nT1C.035\nX01168Y01656\nX011353Y010407\nX0025Y03\nX020005Y00075\nM30\n";
    plp::result c = plp::convert(copper, {"--pen", "1"});
    ASSERT_EQ(c.status, 0) << c.err;
    plp::pixels pads = plp::board_raster(c.plot, 1);
    auto on_pads = [&](const plp::result& d, int& holes) {
        int on = 0;
        holes = 0;
        for (const std::string& at : plp::centres(plp::lines(d.plot))) {
            long x = std::stol(at), y = std::stol(at.substr(at.find(',') + 1));
            ++holes;
            // The centre and 20 mil around it, well inside the pad.
            bool all = true;
            for (long dx : {-20, 0, 20})
                for (long dy : {-20, 0, 20}) all = all && pads.at(x + dx, y + dy);
            on += all;
        }
        return on;
    };
    plp::result d = plp::convert(drill);
    ASSERT_EQ(d.status, 0) << d.err;
    int holes = 0;
    EXPECT_EQ(on_pads(d, holes), 4);
    EXPECT_EQ(holes, 4);
    // Read from the right, as when leading zeros were taken as omitted,
    // only the hole written with every digit stays on its pad.
    plp::result wrong = plp::convert(drill, {"--zeros", "tz"});
    ASSERT_EQ(wrong.status, 0) << wrong.err;
    EXPECT_EQ(on_pads(wrong, holes), 1);
}

TEST(ExcellonFiles, SeveralDrillFilesMakeOneDrillPlot) {
    testkit::scratch_dir dir;
    testkit::write_file(dir / "pth.drl", "M48\nINCH,TZ\nT1C0.030\nT2C0.040\n%\nT1\nX10000Y10000\nT2\nX20000Y10000\nM30\n");
    testkit::write_file(dir / "npth.drl", "M48\nMETRIC\nT1C3.000\n%\nT1\nX25.4Y50.8\nM30\n");
    testkit::write_file(dir / "empty.drl", "M48\nFMAT,2\nMETRIC\n%\nG90\nG05\nT0\nM30\n");
    testkit::write_file(dir / "top.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0600*%\nD10*\nX10000Y10000D03*\nM02*\n");
    testkit::write_file(dir / "far.drl", "M48\nINCH\n%\nX1.0Y1.0\nX1000.0Y0\nM30\n");
    auto run = [&](strings args) {
        testkit::run_options o;
        o.args = std::move(args);
        return testkit::run(testkit::bin("plotprep"), dir.path(), "", o);
    };
    testkit::run_result r = run({"pth.drl", "npth.drl", "empty.drl", "drill.plt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The holes file by file, in groups of four as from one file.
    EXPECT_EQ(plp::centres(plp::lines(testkit::read_file(dir / "drill.plt"))),
              (strings{"1000,1000", "2000,1000", "1000,2000"}));
    for (const char* w : {"plotprep: pth.drl: Excellon, inch", "plotprep: npth.drl: Excellon, mm",
                          "plotprep: empty.drl: Excellon, mm",
                          "warning: the file holds no holes: its drill layer is empty (1 time)\n"
                          "plotprep: drill.plt: 13 moves written (3 holes)\n"})
        EXPECT_NE(r.err.find(w), std::string::npos) << w << "\n" << r.err;
    // --tool keeps the tool's holes of every file.
    r = run({"--tool", "1", "pth.drl", "npth.drl", "drill.plt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(plp::centres(plp::lines(testkit::read_file(dir / "drill.plt"))), (strings{"1000,1000", "1000,2000"}));
    // A failure names its file, and the plot is left as it was.
    std::string before = testkit::read_file(dir / "drill.plt");
    const std::vector<std::pair<strings, const char*>> bad = {
        {{"pth.drl", "top.gbr", "drill.plt"}, "plotprep: top.gbr: error: not an Excellon drill file"},
        {{"pth.drl", "far.drl", "drill.plt"}, "plotprep: far.drl: error: coordinate out of range"},
        {{"pth.drl", "missing.drl", "drill.plt"}, "plotprep: missing.drl: error: cannot open missing.drl"},
    };
    for (const auto& [args, message] : bad) {
        SCOPED_TRACE(message);
        r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(testkit::read_file(dir / "drill.plt"), before);
    }
}

}  // namespace
