// Which file is which layer: names of the CAD programs, X2 attributes,
// comments, and the refusals.
#include "cncjob/layers.h"

#include <gtest/gtest.h>

#include "cncjob/error.h"
#include "testkit/testkit.h"

namespace {

using cncjob::layer;

const std::string gerber = "G04 test*\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.010*%\nD10*\nX0Y0D02*\nX1000Y0D01*\nM02*\n";
const std::string excellon = "M48\nINCH,TZ\nT1C0.028\n%\nT1\nX001000Y001000\nM30\n";
const std::string hpgl = "IN;SP1;PU;PA100,100;PD;PA200,100;PU;\n";
const std::string text = "just text\n";

struct named {
    const char* name;
    const std::string* text;
    layer want;
};

class LayerByName : public ::testing::TestWithParam<named> {};

TEST_P(LayerByName, IsFoundFromTheNamesCadProgramsWrite) {
    std::string how;
    EXPECT_EQ(cncjob::classify(std::string("/x/") + GetParam().name, *GetParam().text, how), GetParam().want)
        << GetParam().name << ": " << how;
}

INSTANTIATE_TEST_SUITE_P(
    Cad, LayerByName,
    ::testing::Values(
        // KiCad
        named{"board-F_Cu.gbr", &gerber, layer::top}, named{"board-B_Cu.gbr", &gerber, layer::bottom},
        named{"board-Edge_Cuts.gm1", &gerber, layer::outline}, named{"board-F_Mask.gbr", &gerber, layer::other},
        named{"board-F_SilkS.gbr", &gerber, layer::other}, named{"board-PTH.drl", &excellon, layer::drill},
        named{"board-NPTH.drl", &excellon, layer::drill}, named{"kicad_laser-B_Cu.plt", &hpgl, layer::bottom},
        named{"old-Front.gtl", &gerber, layer::top}, named{"old-PCB_Edges.gbr", &gerber, layer::outline},
        named{"board-F.Cu.gtl", &gerber, layer::top}, named{"board-Edge.Cuts.gm1", &gerber, layer::outline},
        named{"board-PTH-drl_map.gbr", &gerber, layer::other}, named{"board.topsilk.gbr", &gerber, layer::none},
        // Protel extensions (Altium, EasyEDA, Fritzing, most others)
        named{"board.GTL", &gerber, layer::top}, named{"board.GBL", &gerber, layer::bottom},
        named{"board.GKO", &gerber, layer::outline}, named{"board.GML", &gerber, layer::outline},
        named{"board.GTO", &gerber, layer::other}, named{"board.GBS", &gerber, layer::other},
        named{"Gerber_TopLayer.GTL", &gerber, layer::top}, named{"Gerber_BoardOutline.GKO", &gerber, layer::outline},
        named{"Drill_PTH_Through.DRL", &excellon, layer::drill}, named{"board_copper_top.gtl", &gerber, layer::top},
        named{"board_contour.gm1", &gerber, layer::outline}, named{"board_drill.txt", &excellon, layer::drill},
        // Eagle's CAM processor
        named{"board.cmp", &gerber, layer::top}, named{"board.sol", &gerber, layer::bottom},
        named{"board.drd", &excellon, layer::drill}, named{"board.stc", &gerber, layer::other},
        named{"copper_top.gbr", &gerber, layer::top}, named{"copper_bottom.gbr", &gerber, layer::bottom},
        named{"profile.gbr", &gerber, layer::outline},
        // gEDA pcb, DipTrace, PADS, OrCAD
        named{"board.front.gbr", &gerber, layer::top}, named{"board.back.gbr", &gerber, layer::bottom},
        named{"board.top.gbr", &gerber, layer::top}, named{"board.bottom.gbr", &gerber, layer::bottom},
        named{"board.outline.gbr", &gerber, layer::outline}, named{"board.plated-drill.cnc", &excellon, layer::drill},
        named{"board_Top.gbr", &gerber, layer::top}, named{"board_BoardOutline.gbr", &gerber, layer::outline},
        named{"Top.pho", &gerber, layer::top}, named{"Bottom.pho", &gerber, layer::bottom},
        named{"rs232_cm.top", &gerber, layer::top}, named{"rs232_cm.bot", &gerber, layer::bottom},
        // An Excellon file is a drill layer whatever its name; a Gerber
        // drawing of the holes is not.
        named{"thruhole.tap", &excellon, layer::drill}, named{"rs232_cm.drd", &gerber, layer::other},
        // Names that tell nothing, and files that are no plot at all.
        named{"board.group1.gbr", &gerber, layer::none}, named{"README", &text, layer::none},
        named{"board.pcb", &gerber, layer::other}));

TEST(LayerByContent, X2AttributesWinOverTheName) {
    std::string how;
    std::string top = "%TF.FileFunction,Copper,L1,Top*%\n" + gerber;
    std::string bot = "G04 #@! TF.FileFunction,Copper,L2,Bot,Signal*\n" + gerber;
    std::string inner = "%TF.FileFunction,Copper,L2,Inr*%\n" + gerber;
    std::string profile = "%TF.FileFunction,Profile,NP*%\n" + gerber;
    std::string npth = "; #@! TF.FileFunction,NonPlated,1,2,NPTH\n" + excellon;
    EXPECT_EQ(cncjob::classify("a-B_Cu.gbr", top, how), layer::top);
    EXPECT_EQ(cncjob::classify("layer1.gbr", bot, how), layer::bottom);
    EXPECT_EQ(cncjob::classify("a-F_Cu.gbr", inner, how), layer::other);
    EXPECT_EQ(cncjob::classify("x.gbr", profile, how), layer::outline);
    EXPECT_EQ(cncjob::classify("x.gbr", npth, how), layer::drill);
    EXPECT_NE(how.find("X2"), std::string::npos);
}

TEST(LayerByContent, CommentsTellWhereTheNameDoesNot) {
    std::string how;
    EXPECT_EQ(cncjob::classify("art1.gbr", "G04 Title: board, component *\n" + gerber, how), layer::top);
    EXPECT_EQ(how, "comment");
    EXPECT_EQ(cncjob::classify("art2.gbr", "%LNBOTTOM*%\n" + gerber, how), layer::bottom);
    EXPECT_EQ(cncjob::classify("art3.gbr", "G04 Title: board, silk top *\n" + gerber, how), layer::other);
}

TEST(FindLayers, TwoFilesClaimingOneLayerAreRefusedWithBothNames) {
    testkit::scratch_dir d;
    testkit::write_file(d / "a-F_Cu.gbr", gerber);
    testkit::write_file(d / "a.gtl", gerber);
    try {
        cncjob::find_layers({d.path()}, {});
        FAIL() << "no refusal";
    } catch (const cncjob::job_error& e) {
        std::string m = e.what();
        EXPECT_NE(m.find("a-F_Cu.gbr"), std::string::npos) << m;
        EXPECT_NE(m.find("a.gtl"), std::string::npos) << m;
        EXPECT_NE(m.find("top copper"), std::string::npos) << m;
    }
}

TEST(FindLayers, ALayerNamedByHandIsNotLookedForAndDrillFilesMerge) {
    testkit::scratch_dir d;
    testkit::write_file(d / "a-F_Cu.gbr", gerber);
    testkit::write_file(d / "a.gtl", gerber);
    testkit::write_file(d / "a-B_Cu.gbr", gerber);
    testkit::write_file(d / "a-PTH.drl", excellon);
    testkit::write_file(d / "a-NPTH.drl", excellon);
    testkit::write_file(d / "notes.txt", "nothing\n");
    cncjob::board_files b = cncjob::find_layers({d.path()}, {d / "a.gtl", "", "", {}});
    EXPECT_EQ(b.top, d / "a.gtl");
    EXPECT_EQ(b.bottom, d / "a-B_Cu.gbr");
    EXPECT_TRUE(b.outline.empty());
    EXPECT_EQ(b.drills, (std::vector<std::string>{d / "a-NPTH.drl", d / "a-PTH.drl"}));
    bool listed = false;
    for (const auto& f : b.files)
        if (f.path == d / "notes.txt") listed = f.what == layer::none;
    EXPECT_TRUE(listed) << "a file it cannot place is listed";
}

TEST(FindLayers, AMissingFileIsAnErrorNamingIt) {
    try {
        cncjob::find_layers({"/nonexistent/board-F_Cu.gbr"}, {});
        FAIL();
    } catch (const cncjob::job_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/board-F_Cu.gbr"), std::string::npos);
        EXPECT_EQ(e.status, 1);
    }
}

}  // namespace
