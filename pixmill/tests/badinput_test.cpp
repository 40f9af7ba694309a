// pixmill on pictures and settings files it must survive, and on outputs it
// cannot write: the real program in a scratch directory, the picture name
// and the summary key on standard input, the exact output and status, and
// every file of the directory compared before and after.
//
// Most cases use a 32 x 8 picture with one ink pixel at (5, 3): whatever
// the settings, it becomes the stroke "X5s Y3s", plunge, lift (s the scale).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pixmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testkit::read_file;
using testkit::write_file;

// Every entry of a directory: a file by its bytes, a directory or a named
// pipe by a mark.
using snapshot = std::map<std::string, std::string>;
const std::string dir_mark = "<directory>", fifo_mark = "<named pipe>";

snapshot snap(const std::string& dir) {
    snapshot s;
    for (auto& e : fs::directory_iterator(dir)) {
        auto st = e.symlink_status();
        s[e.path().filename().string()] =
            fs::is_directory(st) ? dir_mark : fs::is_fifo(st) ? fifo_mark : read_file(e.path().string());
    }
    return s;
}

using testkit::crlf;

using pixmill_fixture::put_le;

// A one-bit bottom-up BMP, every pixel white except the ink pixels (x, y),
// y counted from the first row stored.
std::string bmp(uint32_t width, uint32_t height, const std::vector<std::pair<uint32_t, uint32_t>>& ink) {
    std::string pic = pixmill_fixture::bmp(width, height, [](uint32_t, uint32_t) { return true; });
    const uint32_t row = pixmill_fixture::row_bytes(width);
    for (auto [x, y] : ink) pic[62 + y * row + x / 8] = static_cast<char>(pic[62 + y * row + x / 8] ^ (0x80 >> (x % 8)));
    return pic;
}

const std::string lone = bmp(32, 8, {{5, 3}});

const std::string prompt = "\nSource file:";
const std::string missing = "Missing source file !\a\n";
const std::string temp_open = "\nUnsuccesful temporary file open\n\a";
const std::string out_of_range = "\nCoordinate out of range: the engraving exceeds 0..65535 units !\a\n";
const std::string the_file = "N o S F100 C10 S1.00 X200 Y200 \r\n";  // the defaults as the writer puts them

std::string sizes(unsigned x, unsigned y) {
    return "\nPicture sizes X=" + std::to_string(x) + " Y=" + std::to_string(y) + "\n";
}

// The summary: modes, feed, depth and scale as printed, the hatch lines
// when hatched, the window size.
std::string summary(const std::string& modes, const std::string& feed, const std::string& depth,
                    const std::string& scale, const std::string& hatch, const std::string& wx,
                    const std::string& wy) {
    return "\n" + modes + "\nFeed rate=" + feed + "[0.01mm/s]\nCut depth=" + depth + "[0.01mm]\nScale=" + scale +
           "\n" + hatch + "Size of window X=" + wx + " Y=" + wy + " [pixel]\n" +
           "Hit any key if it's OK, ESC if it's not or Space in case of reconfig\n";
}

const std::string default_summary = summary("Normal Original Surface", "100", "10", "1.00", "", "200", "200");

std::string passes_to(unsigned x, unsigned y, int last) {
    std::string s = "x=" + std::to_string(x) + " y=" + std::to_string(y) + "\n";
    for (int p = 1; p <= last; ++p) s += "Pass " + std::to_string(p) + "\n";
    return s;
}

// The engraving of one lone pixel at (x, y) after scaling.
std::string lone_mil(const std::string& feed, unsigned x, unsigned y, const std::string& depth) {
    return crlf("G29 F" + feed + "\nG00 Z200\nX" + std::to_string(x) + " Y" + std::to_string(y) + "\nG00 Z0\nG01 Z-" +
                depth + "\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n");
}

const std::string no_ink_mil = crlf("G29 F100\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n");

// Runs pixmill under a timeout, so that a run that would hang ends (status
// 124) instead of the test.
testkit::run_result pixmill(const std::string& dir, const std::string& keys, testkit::run_options opt = {}) {
    opt.args = {"10", testkit::bin("pixmill")};
    return testkit::run("/usr/bin/timeout", dir, keys, opt);
}

// ---------------------------------------------------------------- pictures

struct picture_case {
    const char* name;
    std::string picture;  // named_pipe: a named pipe stands there
    std::string out;      // standard output after the source prompt
    int status;
    std::optional<std::string> mil;  // the program written, if any
};

void PrintTo(const picture_case& c, std::ostream* os) { *os << c.name; }

const std::string named_pipe = "<make a named pipe>";

class pictures : public ::testing::TestWithParam<picture_case> {};

TEST_P(pictures, give_the_message_status_and_files_they_must) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    if (c.picture == named_pipe)
        ASSERT_EQ(mkfifo((d / "pic.bmp").c_str(), 0644), 0);
    else
        write_file(d / "pic.bmp", c.picture);
    write_file(d / "config.vct", the_file);
    snapshot want = snap(d.path());
    if (c.mil) want["m.mil"] = *c.mil;
    auto r = pixmill(d.path(), "pic.bmp\r\r");
    EXPECT_EQ(r.out, prompt + c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snap(d.path()), want);
}

// The lone-pixel picture cut after `keep` bytes of pixel data.
std::string cut(const std::string& pic, size_t keep) { return pic.substr(0, 62 + keep); }

std::string with_offset(std::string pic, uint32_t offset) {
    put_le(pic, 10, offset, 4);
    return pic;
}

std::string full_run(unsigned x, unsigned y) { return sizes(x, y) + default_summary + passes_to(x, y, 6); }

INSTANTIATE_TEST_SUITE_P(
    bad, pictures,
    ::testing::Values(
        // Bytes missing at the end count as white: the ink in row 6 is
        // lost, the pixel in the first byte of row 3 stays.
        picture_case{"data_ending_in_the_middle_of_a_row", cut(bmp(32, 8, {{5, 3}, {5, 6}}), 3 * 4 + 1),
                     full_run(32, 8), 0, lone_mil("100", 5, 3, "10")},
        picture_case{"no_pixel_data_at_all", cut(lone, 0), full_run(32, 8), 0, no_ink_mil},
        picture_case{"data_offset_past_the_end", with_offset(lone, 60000), full_run(32, 8), 0, no_ink_mil},
        // A width of 1 keeps no whole byte of a row.
        picture_case{"one_pixel_wide", bmp(1, 4, {{0, 1}}), full_run(1, 4), 0, no_ink_mil},
        picture_case{"widest_with_ink_in_the_last_column", bmp(65504, 1, {{65503, 0}}), full_run(65504, 1), 0,
                     lone_mil("100", 65503, 0, "10")},
        picture_case{"highest_with_ink_in_the_last_row", bmp(8, 65535, {{0, 65534}}), full_run(8, 65535), 0,
                     lone_mil("100", 0, 65534, "10")},
        picture_case{"a_named_pipe", named_pipe, missing, 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(pictures_inverse, missing_bytes_are_ink_under_inverse_polarity) {
    // Missing bytes count as 255 before the polarity is applied: under
    // inverse polarity they are ink, exactly as if the file held 0xFF.
    // The 14 bytes present are background (0 under inverse polarity).
    const std::string truncated = cut(bmp(32, 8, {}), 0) + std::string(14, '\0');
    const std::string padded = truncated + std::string(18, '\xFF');
    const std::string config = "I o S F100 C10 S1.00 X200 Y200 \r\n";

    auto mil_of = [&](const std::string& pic) {
        testkit::scratch_dir d;
        write_file(d / "pic.bmp", pic);
        write_file(d / "config.vct", config);
        auto r = pixmill(d.path(), "pic.bmp\r\r");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, prompt + sizes(32, 8) + summary("Inverz Original Surface", "100", "10", "1.00", "", "200", "200") +
                             passes_to(32, 8, 6));
        EXPECT_EQ(snap(d.path()).size(), 3u) << "pic.bmp, config.vct, m.mil and nothing else";
        return read_file(d / "m.mil");
    };
    std::string from_truncated = mil_of(truncated);
    EXPECT_EQ(from_truncated, mil_of(padded));
    EXPECT_NE(from_truncated, no_ink_mil) << "the missing rows are engraved";
    // The first ink is row 3 from column 16 on (its bytes 12 and 13 are
    // there, as background); the walk starts there.
    const std::string start = crlf("G29 F100\nG00 Z200\nX16 Y3\n");
    EXPECT_EQ(from_truncated.substr(0, start.size()), start);
}

// ---------------------------------------------------------------- settings

struct config_case {
    const char* name;
    std::string config;   // "config.vct" before the run; named_pipe: a named pipe
    std::string summary;  // as shown
    std::string written;  // "config.vct" after the accepted summary
    std::string after;    // standard output after the summary
    int status;
    std::optional<std::string> mil;
};

void PrintTo(const config_case& c, std::ostream* os) { *os << c.name; }

class settings_files : public ::testing::TestWithParam<config_case> {};

TEST_P(settings_files, are_read_into_settings_the_passes_can_work_with) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", lone);
    if (c.config == named_pipe)
        ASSERT_EQ(mkfifo((d / "config.vct").c_str(), 0644), 0);
    else
        write_file(d / "config.vct", c.config);
    snapshot want = snap(d.path());
    want["config.vct"] = c.written;
    if (c.mil) want["m.mil"] = *c.mil;
    auto r = pixmill(d.path(), "pic.bmp\r\r");
    EXPECT_EQ(r.out, prompt + sizes(32, 8) + c.summary + c.after);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(snap(d.path()), want);
}

const std::string all_passes = passes_to(32, 8, 6);

INSTANTIATE_TEST_SUITE_P(
    bad, settings_files,
    ::testing::Values(
        config_case{"binary_bytes", "\x01\x02\xfe\xff\x80 F200 \x7f\x1b C20 \x90"s + "X64\r\n\x05",
                    summary("Normal Original Surface", "200", "20", "1.00", "", "64", "200"),
                    "N o S F200 C20 S1.00 X64 Y200 \r\n", all_passes, 0, lone_mil("200", 5, 3, "20")},
        config_case{"a_nul_byte_ends_the_text", "F300 C30\0 X16 E"s,
                    summary("Normal Original Surface", "300", "30", "1.00", "", "200", "200"),
                    "N o S F300 C30 S1.00 X200 Y200 \r\n", all_passes, 0, lone_mil("300", 5, 3, "30")},
        config_case{"ctrl_z_early_ends_the_file", "F300 C30 \x1a X16 E",
                    summary("Normal Original Surface", "300", "30", "1.00", "", "200", "200"),
                    "N o S F300 C30 S1.00 X200 Y200 \r\n", all_passes, 0, lone_mil("300", 5, 3, "30")},
        // F sticks at the largest long, cut to 16 bits: -1; C and X wrap
        // modulo 65536 (70000 is 4464, 99999 is 34463); the windows are
        // then made to fit the raster.
        config_case{"huge_numbers", "F99999999999999999999 C70000 X99999 Y99999 S99",
                    summary("Normal Original Surface", "-1", "4464", "99.00", "", "632", "472"),
                    "N o S F65535 C4464 S99.00 X632 Y472 \r\n", all_passes, 0, lone_mil("65535", 495, 297, "4464")},
        // A minus negates an unsigned number: X-16 is 65520, made 632.
        config_case{"negative_numbers", "F-5 C20 X-16 Y-8 S2",
                    summary("Normal Original Surface", "-5", "20", "2.00", "", "632", "472"),
                    "N o S F65531 C20 S2.00 X632 Y472 \r\n", all_passes, 0, lone_mil("65531", 10, 6, "20")},
        config_case{"zero_window_sizes", "X0 Y0", summary("Normal Original Surface", "100", "10", "1.00", "", "16", "16"),
                    "N o S F100 C10 S1.00 X16 Y16 \r\n", all_passes, 0, lone_mil("100", 5, 3, "10")},
        config_case{"window_sizes_below_one_step", "X7 Y15",
                    summary("Normal Original Surface", "100", "10", "1.00", "", "16", "16"),
                    "N o S F100 C10 S1.00 X16 Y16 \r\n", all_passes, 0, lone_mil("100", 5, 3, "10")},
        // A hatch step of 0 or less becomes 8: rows 0 of each window are
        // hatched, the pixel in row 3 is not.
        config_case{"zero_hatch_step", "E H Q5 L0",
                    summary("Normal Original Edge", "100", "10", "1.00",
                            "Hatched\nHatch cut depth=5\nHatch step=8 Hatch distance=8\n", "200", "200"),
                    "N o E F100 C10 S1.00 X200 Y200 H Q5 L8 D8\r\n", all_passes, 0, lone_mil("100", 5, 3, "10")},
        config_case{"negative_hatch_step", "E H Q5 L-3",
                    summary("Normal Original Edge", "100", "10", "1.00",
                            "Hatched\nHatch cut depth=5\nHatch step=8 Hatch distance=8\n", "200", "200"),
                    "N o E F100 C10 S1.00 X200 Y200 H Q5 L8 D8\r\n", all_passes, 0, lone_mil("100", 5, 3, "10")},
        config_case{"negative_scale", "S-3", summary("Normal Original Surface", "100", "10", "-3.00", "", "200", "200"),
                    "N o S F100 C10 S-3.00 X200 Y200 \r\n", all_passes + out_of_range, 1, std::nullopt},
        // The e of the exponent is also the key E: edge mode.
        config_case{"scale_beyond_a_double", "S1e999",
                    summary("Normal Original Edge", "100", "10", "inf", "", "200", "200"),
                    "N o E F100 C10 Sinf X200 Y200 \r\n", all_passes + out_of_range, 1, std::nullopt},
        // A named pipe cannot be read without a writer: the defaults, and
        // the accepted settings take its place.
        config_case{"a_named_pipe", named_pipe, default_summary, the_file, all_passes, 0, lone_mil("100", 5, 3, "10")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(settings_temporary_name, a_file_linked_there_is_not_overwritten) {
    // A stale "config.vct.tmp" that is a link (symbolic or hard) to another
    // file: the settings go to a fresh file, the linked one keeps its bytes.
    for (bool hard : {false, true}) {
        testkit::scratch_dir d;
        write_file(d / "pic.bmp", lone);
        write_file(d / "keep.txt", "keep me");
        if (hard)
            ASSERT_EQ(link((d / "keep.txt").c_str(), (d / "config.vct.tmp").c_str()), 0);
        else
            ASSERT_EQ(symlink("keep.txt", (d / "config.vct.tmp").c_str()), 0);
        auto r = pixmill(d.path(), "pic.bmp\r\r");
        EXPECT_EQ(r.status, 0) << hard;
        EXPECT_EQ(snap(d.path()), (snapshot{{"config.vct", the_file},
                                            {"keep.txt", "keep me"},
                                            {"m.mil", lone_mil("100", 5, 3, "10")},
                                            {"pic.bmp", lone}}))
            << hard;
    }
}

// ---------------------------------------------------------------- faults

// The job's temporary files. A run that fails may leave those of the
// passes before the failing one; they are no milling program.
bool temporary(const std::string& name, const std::string& bytes) {
    return bytes != dir_mark && (name == "bitmap.000" || name == "swp.000" || name == "swp0.000" ||
                                 name == "swp1.000" || name == "swp2.000");
}

snapshot without_temporaries(snapshot s) {
    std::erase_if(s, [](const auto& e) { return temporary(e.first, e.second); });
    return s;
}

struct blocked_case {
    const char* name;
    const char* blocked;  // a directory stands at this name
    int passes;           // the passes that announce themselves
};

void PrintTo(const blocked_case& c, std::ostream* os) { *os << c.name; }

class blocked_output : public ::testing::TestWithParam<blocked_case> {};

// The message and status 1, no "m.mil" written and an earlier one kept.
TEST_P(blocked_output, ends_the_run_without_a_new_program) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", lone);
    write_file(d / "config.vct", the_file);
    if (std::string(c.blocked) != "m.mil") write_file(d / "m.mil", "an earlier program\r\n");
    ASSERT_EQ(mkdir((d / c.blocked).c_str(), 0755), 0);
    snapshot before = snap(d.path());
    auto r = pixmill(d.path(), "pic.bmp\r\r");
    std::string ran = c.passes ? passes_to(32, 8, c.passes) : "";
    EXPECT_EQ(r.out, prompt + sizes(32, 8) + default_summary + ran + temp_open);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(without_temporaries(snap(d.path())), before);
}

INSTANTIATE_TEST_SUITE_P(
    outputs, blocked_output,
    ::testing::Values(blocked_case{"working_bitmap", "bitmap.000", 0}, blocked_case{"first_stroke_file", "swp.000", 2},
                      blocked_case{"pass_3_stroke_file", "swp0.000", 3},
                      blocked_case{"pass_4_stroke_file", "swp1.000", 4},
                      blocked_case{"pass_5_stroke_file", "swp2.000", 5},
                      blocked_case{"temporary_program", "m.mil.tmp", 6}, blocked_case{"program", "m.mil", 6}),
    [](const auto& info) { return std::string(info.param.name); });

// A named pipe standing at a working file's name (here "bitmap.000"; every
// working file of the passes is created the same way) is neither waited on
// nor written: it is replaced by the run's own file, which goes when done.
TEST(pixmill_fault, a_named_pipe_at_a_working_name_is_replaced_not_waited_on) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", lone);
    write_file(d / "config.vct", the_file);
    ASSERT_EQ(mkfifo((d / "bitmap.000").c_str(), 0644), 0);
    auto r = pixmill(d.path(), "pic.bmp\r\r");
    EXPECT_EQ(r.out, prompt + full_run(32, 8));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "m.mil", "pic.bmp"}));
}

TEST(pixmill_fault, a_working_bitmap_failing_part_way_is_removed) {
    // 256 x 2000: a working bitmap of 64000 bytes under a limit of 10000.
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(256, 2000, {{5, 3}}));
    write_file(d / "config.vct", the_file);
    write_file(d / "m.mil", "an earlier program\r\n");
    snapshot before = snap(d.path());
    testkit::run_options opt;
    opt.file_size_limit = 10000;
    auto r = pixmill(d.path(), "pic.bmp\r\r", opt);
    EXPECT_EQ(r.out, prompt + sizes(256, 2000) + default_summary + passes_to(256, 2000, 1) + temp_open);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snap(d.path()), before);
}

TEST(pixmill_fault, a_settings_file_failing_part_way_keeps_the_earlier_one) {
    // Eight bytes: the settings line does not fit, and then neither does the
    // working bitmap (32 bytes).
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", lone);
    write_file(d / "config.vct", "f50");
    snapshot before = snap(d.path());
    testkit::run_options opt;
    opt.file_size_limit = 8;
    auto r = pixmill(d.path(), "pic.bmp\r\r", opt);
    EXPECT_EQ(r.out, prompt + sizes(32, 8) + summary("Normal Original Surface", "50", "10", "1.00", "", "200", "200") +
                         passes_to(32, 8, 1) + temp_open);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snap(d.path()), before);
}

TEST(pixmill_fault, a_tree_another_user_cannot_write_ends_at_the_working_bitmap) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    // A copy of the program and the inputs in a tree user 65534 may enter
    // and read but not write: directories 755, files 644. The settings are
    // not saved, without a message; the working bitmap cannot be created.
    testkit::foreign_tree t("pixmill");
    t.put("pic.bmp", lone);
    t.put("config.vct", "f50");
    snapshot before = snap(t.work());
    auto r = t.run("pic.bmp\r\r");
    EXPECT_EQ(r.out, prompt + sizes(32, 8) + summary("Normal Original Surface", "50", "10", "1.00", "", "200", "200") +
                         temp_open);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snap(t.work()), before);
}

}  // namespace
