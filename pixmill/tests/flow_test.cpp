// pixmill end to end: the real program in
// a scratch directory, keys on standard input, the exact standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pixmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;

const std::string source_prompt = "\nSource file:";
const std::string missing = "Missing source file !\a\n";
const std::string unsupported = "Unsupported picture: a one-bit uncompressed bottom-up BMP is required !\a\n";
const std::string hit_line = "Hit any key if it's OK, ESC if it's not or Space in case of reconfig\n";


// A one-bit bottom-up BMP with a two-entry colour table; every pixel white
// (bit 1) except a dark block in the middle rows.
std::string bmp(uint32_t width, int32_t height) {
    uint32_t row = pixmill_fixture::row_bytes(width);
    uint32_t rows = height > 0 ? static_cast<uint32_t>(height) : 0;
    if (static_cast<uint64_t>(row) * rows > (1u << 20)) rows = 0;  // the header is all a refused picture needs
    return pixmill_fixture::bmp_header(width, height, row * rows) +
           pixmill_fixture::bmp_rows(width, rows, [](uint32_t x, uint32_t r) { return !(r >= 2 && r < 6 && x >= 8 && x < 12); });
}

std::string summary(const std::string& modes, const std::string& rest) {
    return "\n" + modes + "\n" + rest + hit_line;
}

const std::string default_summary =
    summary("Normal Original Surface",
            "Feed rate=100[0.01mm/s]\nCut depth=10[0.01mm]\nScale=1.00\nSize of window X=200 Y=200 [pixel]\n");

std::string sizes(unsigned x, unsigned y) {
    return "\nPicture sizes X=" + std::to_string(x) + " Y=" + std::to_string(y) + "\n";
}

std::string passes(unsigned x, unsigned y) {
    return "x=" + std::to_string(x) + " y=" + std::to_string(y) + "\nPass 1\nPass 2\nPass 3\nPass 4\nPass 5\nPass 6\n";
}

testkit::run_result pixmill(const testkit::scratch_dir& d, const std::string& keys,
                            const testkit::run_options& opt = {}) {
    return testkit::run(testkit::bin("pixmill"), d.path(), keys, opt);
}

// ---------------------------------------------------------------- source

struct missing_case {
    const char* name;
    std::string keys;
};

void PrintTo(const missing_case& c, std::ostream* os) { *os << c.name; }

class flow_missing : public ::testing::TestWithParam<missing_case> {};

TEST_P(flow_missing, prints_the_message_and_ends_with_1) {
    testkit::scratch_dir d;
    ASSERT_EQ(mkdir((d / "sub").c_str(), 0755), 0);
    write_file(d / "config.vct", "F50");
    auto r = pixmill(d, GetParam().keys);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, source_prompt + missing);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "sub"}));
    EXPECT_EQ(read_file(d / "config.vct"), "F50");
}

INSTANTIATE_TEST_SUITE_P(
    names, flow_missing,
    ::testing::Values(missing_case{"no_such_file", "nothere.bmp\r"}, missing_case{"empty_name", "\r"},
                      missing_case{"a_directory", "sub\r"}, missing_case{"blank_name", " \r"},
                      missing_case{"name_with_the_case_changed", "CONFIG.VCT\r"}),
    [](const auto& info) { return std::string(info.param.name); });

struct header_case {
    const char* name;
    size_t at;  // byte offset, or 0 for none
    uint32_t value;
    int width;  // bytes of the field
    size_t cut = 0;  // file length when not 0
};

void PrintTo(const header_case& c, std::ostream* os) { *os << c.name; }

class flow_header : public ::testing::TestWithParam<header_case> {};

TEST_P(flow_header, refuses_the_picture) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    std::string f = bmp(64, 16);
    if (c.at) pixmill_fixture::put_le(f, c.at, c.value, c.width);
    if (c.cut) f.resize(c.cut);
    write_file(d / "pic.bmp", f);
    const std::string config = "n o s F7\r\n\x1a junk";
    write_file(d / "config.vct", config);
    auto r = pixmill(d, "pic.bmp\r\r");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, source_prompt + unsupported);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "pic.bmp"}));
    EXPECT_EQ(read_file(d / "config.vct"), config);
}

INSTANTIATE_TEST_SUITE_P(
    fields, flow_header,
    ::testing::Values(header_case{"second_byte_not_m", 1, 'A', 1}, header_case{"no_signature", 1, 0, 2},
                      header_case{"eight_bits", 28, 8, 2}, header_case{"zero_bits", 28, 0, 2},
                      header_case{"bits_high_byte", 28, 0x0101, 2}, header_case{"compressed", 30, 1, 4},
                      header_case{"compression_high_byte", 30, 0x01000000, 4},
                      header_case{"offset_65536", 10, 65536, 4}, header_case{"width_0", 18, 0, 4},
                      header_case{"width_65505", 18, 65505, 4}, header_case{"width_70000", 18, 70000, 4},
                      header_case{"width_65536", 18, 65536, 4}, header_case{"height_0", 22, 0, 4},
                      header_case{"top_down", 22, static_cast<uint32_t>(-16), 4},
                      header_case{"height_minus_1", 22, 0xFFFFFFFFu, 4},
                      header_case{"height_65536", 22, 65536, 4}, header_case{"shorter_than_62", 0, 0, 0, 61},
                      header_case{"one_byte", 0, 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(flow, an_empty_file_is_unsupported) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", "");
    auto r = pixmill(d, "pic.bmp\r");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, source_prompt + unsupported);
}

TEST(flow, not_bm_is_unsupported) {
    testkit::scratch_dir d;
    std::string f = bmp(64, 16);
    f[0] = 'X';
    write_file(d / "pic.bmp", f);
    auto r = pixmill(d, "pic.bmp\r");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, source_prompt + unsupported);
}

struct size_case {
    const char* name;
    uint32_t width;
    int32_t height;
    uint32_t offset;
};

void PrintTo(const size_case& c, std::ostream* os) { *os << c.name; }

class flow_sizes : public ::testing::TestWithParam<size_case> {};

TEST_P(flow_sizes, prints_the_sizes_then_the_summary) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    std::string f = bmp(c.width, c.height);
    pixmill_fixture::put_le(f, 10, c.offset, 4);
    write_file(d / "pic.bmp", f);
    auto r = pixmill(d, "pic.bmp\r\x1b");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, source_prompt + sizes(c.width, static_cast<uint32_t>(c.height)) + default_summary);
    EXPECT_EQ(d.files(), std::vector<std::string>{"pic.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    borders, flow_sizes,
    ::testing::Values(size_case{"picture_1000_by_700", 1000, 700, 62}, size_case{"smallest", 1, 1, 62},
                      size_case{"widest", 65504, 1, 62}, size_case{"highest", 1, 65535, 62},
                      size_case{"offset_65535", 8, 8, 65535}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(flow, a_38_character_name_and_the_39th_rings) {
    testkit::scratch_dir d;
    std::string name(34, 'p');
    name += ".bmp";
    ASSERT_EQ(name.size(), 38u);
    write_file(d / name, bmp(32, 8));
    auto r = pixmill(d, name + "q\r\x1b");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, source_prompt + "\a" + sizes(32, 8) + default_summary);
}

TEST(flow, the_name_can_be_edited) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(32, 8));
    // "pc.bmpx": Backspace at the end, five Lefts, insert the i.
    auto r = pixmill(d, "pc.bmpx\x7f\x1b[D\x1b[D\x1b[D\x1b[D\x1b[Di\r\x1b");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, source_prompt + sizes(32, 8) + default_summary);
}

// ---------------------------------------------------------------- summary

TEST(flow, esc_at_the_summary_leaves_config_vct_byte_for_byte) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(32, 8));
    const std::string config = "i m e f65531 c20\r\nh q5 x320 y240 s2\r\n\x1a\x00tail";
    write_file(d / "config.vct", config);
    auto r = pixmill(d, "pic.bmp\r\x1b");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, source_prompt + sizes(32, 8) +
                         summary("Inverz Mirrored Edge",
                                 "Feed rate=-5[0.01mm/s]\nCut depth=20[0.01mm]\nScale=2.00\nHatched\n"
                                 "Hatch cut depth=5\nHatch step=8 Hatch distance=8\n"
                                 "Size of window X=320 Y=240 [pixel]\n"));
    EXPECT_EQ(read_file(d / "config.vct"), config);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "pic.bmp"}));
}

TEST(flow, keyboard_ending_at_the_summary_is_status_4) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(32, 8));
    auto r = pixmill(d, "pic.bmp\r");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, source_prompt + sizes(32, 8) + default_summary);
    EXPECT_EQ(r.err, "pixmill: keyboard input ended\n");
    EXPECT_EQ(d.files(), std::vector<std::string>{"pic.bmp"});
}

TEST(flow, keyboard_ending_at_the_name_is_status_4) {
    testkit::scratch_dir d;
    auto r = pixmill(d, "pic");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, source_prompt);
    EXPECT_EQ(r.err, "pixmill: keyboard input ended\n");
    EXPECT_TRUE(d.files().empty());
}

TEST(flow, accept_runs_every_pass) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(32, 8));
    auto r = pixmill(d, "pic.bmp\r\r");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, source_prompt + sizes(32, 8) + default_summary + passes(32, 8));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d / "config.vct"), "N o S F100 C10 S1.00 X200 Y200 \r\n");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "m.mil", "pic.bmp"}));
    EXPECT_EQ(read_file(d / "m.mil").substr(0, 10), "G29 F100\r\n");
}

TEST(flow, arguments_are_ignored) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(32, 8));
    testkit::run_options opt;
    opt.args = {"other.bmp", "--help"};
    auto r = pixmill(d, "pic.bmp\r\x1b", opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, source_prompt + sizes(32, 8) + default_summary);
}

TEST(flow, space_then_the_dialogue_then_accept) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(32, 8));
    write_file(d / "config.vct", "F50");
    std::string keys = "pic.bmp\r ";
    for (std::string a : {"x", "i", "m", "e", "h", "abc", "0x40", "-3", "1.5", "2.5", "0", "9", "-4", "0", "4",
                          "12", "101", "480", "64"})
        keys += a + "\r";
    auto r = pixmill(d, keys + "\r");
    EXPECT_EQ(r.status, 0);
    std::string first = summary("Normal Original Surface",
                                "Feed rate=50[0.01mm/s]\nCut depth=10[0.01mm]\nScale=1.00\n"
                                "Size of window X=200 Y=200 [pixel]\n");
    std::string dialogue =
        "(I)nverz or (N)ormal:(I)nverz or (N)ormal:\n(M)irrored or (O)riginal:\n(E)dge or (S)urface:"
        "\n(H)atched or (P)lain:\nFeed rate:\nFeed rate:\nCut depth:\nScale rate:\nScale rate:"
        "\nHatch cut depth:\nHatch cut depth:\nHatch cut depth:\nHatch step:\nHatch step:"
        "\nWindow X size:\nWindow X size:\nWindow Y size:\n\nWindow Y size:\n";
    std::string second = summary("Inverz Mirrored Edge",
                                 "Feed rate=64[0.01mm/s]\nCut depth=-3[0.01mm]\nScale=2.50\nHatched\n"
                                 "Hatch cut depth=-4\nHatch step=4 Hatch distance=8\n"
                                 "Size of window X=96 Y=64 [pixel]\n");
    EXPECT_EQ(r.out, source_prompt + sizes(32, 8) + first + dialogue + second + passes(32, 8));
    EXPECT_EQ(read_file(d / "config.vct"), "i m e F64 C65533 S2.50 X96 Y64 h Q65532 L4 D8\r\n");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "m.mil", "pic.bmp"}));
    EXPECT_EQ(read_file(d / "m.mil").substr(0, 9), "G29 F64\r\n");
}

TEST(flow, space_writes_the_file_before_the_dialogue) {
    // ESC at the second summary: the file holds the values the first one
    // showed, in the writer's form.
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(32, 8));
    write_file(d / "config.vct", "f50 x320");
    auto r = pixmill(d, "pic.bmp\r \r\r\r70\r\r\r\r\r\x1b");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(r.out.size() - hit_line.size()), hit_line);
    EXPECT_NE(r.out.find("\nFeed rate:\nCut depth:10\nScale rate:1.00\nWindow X size:320\nWindow Y size:200\n"),
              std::string::npos);
    EXPECT_EQ(read_file(d / "config.vct"), "N o S F50 C10 S1.00 X320 Y200 \r\n");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "pic.bmp"}));
}

TEST(flow, enter_alone_through_the_dialogue_keeps_everything) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(32, 8));
    auto r = pixmill(d, "pic.bmp\r \r\r\r\r\r\r\r\r\r");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, source_prompt + sizes(32, 8) + default_summary +
                         "(I)nverz or (N)ormal:N\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:S"
                         "\nFeed rate:100\nCut depth:10\nScale rate:1.00\nWindow X size:200\nWindow Y size:200\n" +
                         default_summary + passes(32, 8));
    EXPECT_EQ(read_file(d / "config.vct"), "N o S F100 C10 S1.00 X200 Y200 \r\n");
}

TEST(flow, a_config_vct_that_cannot_be_written_does_not_stop_the_run) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(32, 8));
    ASSERT_EQ(mkdir((d / "config.vct").c_str(), 0755), 0);
    auto r = pixmill(d, "pic.bmp\r\r");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, source_prompt + sizes(32, 8) + default_summary + passes(32, 8));
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "m.mil", "pic.bmp"}));
}

TEST(flow, a_window_size_from_the_file_is_made_to_fit) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", bmp(32, 8));
    write_file(d / "config.vct", "X1000 Y3 L0");
    auto r = pixmill(d, "pic.bmp\r\r");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Size of window X=632 Y=16 [pixel]\n"), std::string::npos);
    EXPECT_EQ(read_file(d / "config.vct"), "N o S F100 C10 S1.00 X632 Y16 \r\n");
}

}  // namespace
