// The settings on the scripted console: the reader of
// "config.vct" as a table of files, the writer and the round trip through
// it, the summary, its keys and the dialogue.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "pixmill/settings.h"
#include "platform/console.h"
#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;

// The settings as confin leaves them.
struct settings {
    char inverz, mirror, edge, hatch;
    int feed, depth, hdepth;
    double scale;
    int htcstp, htcdsc;
    unsigned xdiv, ydiv;

    bool operator==(const settings& o) const {
        bool same_scale = scale == o.scale || (std::isnan(scale) && std::isnan(o.scale));
        return inverz == o.inverz && mirror == o.mirror && edge == o.edge && hatch == o.hatch &&
               feed == o.feed && depth == o.depth && hdepth == o.hdepth && same_scale &&
               htcstp == o.htcstp && htcdsc == o.htcdsc && xdiv == o.xdiv && ydiv == o.ydiv;
    }
};

std::ostream& operator<<(std::ostream& os, const settings& s) {
    return os << s.inverz << ' ' << s.mirror << ' ' << s.edge << ' ' << s.hatch << " feed " << s.feed
              << " depth " << s.depth << " hdepth " << s.hdepth << " scale " << s.scale << " htcstp "
              << s.htcstp << " htcdsc " << s.htcdsc << " window " << s.xdiv << 'x' << s.ydiv;
}

settings settings_of(const pixmill::settings& job) {
    return {job.INVERZ, job.MIRROR, job.EDGE,   job.HATCH,  job.feed, job.depth,
            job.hdepth, job.scale,  job.htcstp, job.htcdsc, job.XDIV, job.YDIV};
}

// The settings of an empty file.
constexpr settings defaults{'N', 'o', 'S', 'P', 100, 10, 10, 1.0, 8, 8, 200, 200};

settings with(settings s, void (*f)(settings&)) {
    f(s);
    return s;
}

const std::string prompt_line = "Hit any key if it's OK, ESC if it's not or Space in case of reconfig\n";

class confin_base : public ::testing::Test {
protected:

    // Runs confin with `keys`; the exit status when it ended the program,
    // else -1. `out` holds standard output.
    int run(const std::string& keys, bool typed_ahead = false) {
        plat::fake_console(keys, typed_ahead);
        int status = -1;
        try {
            job = pixmill::confin();
        } catch (const plat::exit_request& e) {
            status = e.status;
        }
        out = plat::fake_stdout();
        return status;
    }
    settings now() const { return settings_of(job); }
    std::string config() { return read_file(dir / "config.vct"); }
    bool has(const std::string& name) { return testkit::exists(dir / name); }

    testkit::scratch_dir dir;
    testkit::in_dir here{dir.path()};
    std::string out;
    pixmill::settings job;  // what the last accepted summary showed
};

// Keys for the summary's Space, the answers, then accepting.
std::string dialog(const std::vector<std::string>& answers, const std::string& last = "\r") {
    std::string k = " ";
    for (auto& a : answers) k += a + "\r";
    return k + last;
}

std::string summary_of(const std::string& modes, int feed, int depth, const std::string& scale,
                       const std::string& hatch, unsigned x, unsigned y) {
    return "\n" + modes + "\nFeed rate=" + std::to_string(feed) + "[0.01mm/s]\nCut depth=" + std::to_string(depth) +
           "[0.01mm]\nScale=" + scale + "\n" + hatch + "Size of window X=" + std::to_string(x) +
           " Y=" + std::to_string(y) + " [pixel]\n" + prompt_line;
}

const std::string default_summary = summary_of("Normal Original Surface", 100, 10, "1.00", "", 200, 200);

// ---------------------------------------------------------------- reader

struct read_case {
    const char* name;
    std::optional<std::string> file;  // none: no config.vct
    settings expect;
    std::string written;  // the line written back (without CR LF); "" = not checked
};

void PrintTo(const read_case& c, std::ostream* os) { *os << c.name; }

class confin_reader : public confin_base, public ::testing::WithParamInterface<read_case> {};

TEST_P(confin_reader, reads_the_settings_and_writes_them_back) {
    const auto& c = GetParam();
    if (c.file) write_file(dir / "config.vct", *c.file);
    EXPECT_EQ(run("\r"), -1);
    EXPECT_EQ(now(), c.expect);
    if (!c.written.empty()) {
        EXPECT_EQ(config(), c.written + "\r\n");
    }
    EXPECT_FALSE(has("config.vct.tmp"));
}

const std::string pad80(80, '.');

INSTANTIATE_TEST_SUITE_P(
    files, confin_reader,
    ::testing::Values(
        // The settings file's documented examples.
        read_case{"hatched_example", "I M E F100 C10 S1.00 X200 Y200 H Q10 L8 D8\r\n",
                  {'I', 'M', 'E', 'H', 100, 10, 10, 1.0, 8, 8, 200, 200},
                  "I M E F100 C10 S1.00 X200 Y200 H Q10 L8 D8"},
        read_case{"lower_case_example", "n m e F120 C15 S2.50 X320 Y240\r\n",
                  {'N', 'M', 'E', 'P', 120, 15, 15, 2.5, 8, 8, 320, 240}, "N M E F120 C15 S2.50 X320 Y240 "},
        read_case{"surface_line_reads_its_scale", "N o S F120 C15 S2.50 X320 Y240 \r\n",
                  {'N', 'o', 'S', 'P', 120, 15, 15, 2.5, 8, 8, 320, 240}, "N o S F120 C15 S2.50 X320 Y240 "},
        read_case{"empty_file", "", defaults, "N o S F100 C10 S1.00 X200 Y200 "},
        read_case{"no_file_gives_the_defaults", std::nullopt, defaults, "N o S F100 C10 S1.00 X200 Y200 "},
        read_case{"f_at_the_end", "C20 F", with(defaults, [](settings& s) { s.depth = s.hdepth = 20; }), ""},
        // Upper-cased, the 0x prefix is also an X key: X20 gives a window of 16.
        read_case{"f_hexadecimal", "F0x20", with(defaults, [](settings& s) { s.feed = 32, s.xdiv = 16; }), ""},
        read_case{"f_octal", "F010", with(defaults, [](settings& s) { s.feed = 8; }), ""},
        read_case{"f_0x_without_digit_reads_0", "F0xg", with(defaults, [](settings& s) { s.feed = 0; }), ""},
        read_case{"f_0x_at_the_end_reads_0", "F0x", with(defaults, [](settings& s) { s.feed = 0; }), ""},
        read_case{"f_octal_stops_at_8", "F08", with(defaults, [](settings& s) { s.feed = 0; }), ""},
        read_case{"f_negative_hex", "F-0x10", with(defaults, [](settings& s) { s.feed = -16, s.xdiv = 16; }), ""},
        read_case{"f_plus_sign", "F+7", with(defaults, [](settings& s) { s.feed = 7; }), ""},
        read_case{"f_sign_then_blank_is_no_number", "F- 7", defaults, ""},
        read_case{"f_no_0b_prefix", "F0b11", with(defaults, [](settings& s) { s.feed = 0; }), ""},
        read_case{"blanks_before_a_number", "F \t 50", with(defaults, [](settings& s) { s.feed = 50; }), ""},
        read_case{"newline_is_a_blank", "F\n50", with(defaults, [](settings& s) { s.feed = 50; }), ""},
        read_case{"first_occurrence_only", "F50 F60 CX C30", with(defaults, [](settings& s) { s.feed = 50; }), ""},
        read_case{"lower_case_keys", "f50 c20 x320 y240 s2 i m",
                  {'I', 'M', 'S', 'P', 50, 20, 20, 2.0, 8, 8, 320, 240}, "I M S F50 C20 S2.00 X320 Y240 "},
        read_case{"hatch_only_in_edge_mode_is_written", "H Q5 L4 D3",
                  {'N', 'o', 'S', 'H', 100, 10, 5, 1.0, 4, 3, 200, 200}, "N o S F100 C10 S1.00 X200 Y200 "},
        read_case{"q_defaults_to_the_depth_read", "E H C33",
                  {'N', 'o', 'E', 'H', 100, 33, 33, 1.0, 8, 8, 200, 200},
                  "N o E F100 C33 S1.00 X200 Y200 H Q33 L8 D8"},
        // Negative numbers stored as 65536 plus the value.
        read_case{"negatives_as_65536_plus", "E H F65531 C65526 Q65535 D65534",
                  {'N', 'o', 'E', 'H', -5, -10, -1, 1.0, 8, -2, 200, 200},
                  "N o E F65531 C65526 S1.00 X200 Y200 H Q65535 L8 D65534"},
        read_case{"unsigned_minus_negates", "C-1 Q-7",
                  with(defaults, [](settings& s) { s.depth = -1, s.hdepth = -7; }), "N o S F100 C65535 S1.00 X200 Y200 "},
        read_case{"unsigned_is_decimal_only", "C0x10 Q010",
                  with(defaults, [](settings& s) { s.depth = 0, s.hdepth = 10, s.xdiv = 16; }), ""},
        // The 64-bit long sticks at its limits, then is cut to 16 bits.
        read_case{"f_sticks_at_the_long_maximum", "F9223372036854775808",
                  with(defaults, [](settings& s) { s.feed = -1; }), "N o S F65535 C10 S1.00 X200 Y200 "},
        read_case{"f_hex_sticks_at_the_long_maximum", "F0xFFFFFFFFFFFFFFFFFF",
                  with(defaults, [](settings& s) { s.feed = -1; }), ""},
        read_case{"f_sticks_at_the_long_minimum", "F-9223372036854775809",
                  with(defaults, [](settings& s) { s.feed = 0; }), ""},
        read_case{"f_long_minimum_exact", "F-9223372036854775807",
                  with(defaults, [](settings& s) { s.feed = 1; }), ""},
        read_case{"f_wraps_at_16_bits", "F65537", with(defaults, [](settings& s) { s.feed = 1; }), ""},
        read_case{"c_sticks_at_the_unsigned_maximum", "C99999999999999999999999",
                  with(defaults, [](settings& s) { s.depth = s.hdepth = -1; }), ""},
        read_case{"c_unsigned_wraps_modulo_2_64", "C18446744073709551615",
                  with(defaults, [](settings& s) { s.depth = s.hdepth = -1; }), ""},
        read_case{"c_unsigned_minus_overflow_sticks", "C-18446744073709551616",
                  with(defaults, [](settings& s) { s.depth = s.hdepth = -1; }), ""},
        // Keys past the 80th character are not seen.
        read_case{"keys_past_80_take_defaults", pad80 + "F5 C6 X320 I", defaults, ""},
        read_case{"key_at_80_without_its_digits", pad80.substr(1) + "F55", defaults, ""},
        read_case{"number_cut_at_80", pad80.substr(2) + "F55", with(defaults, [](settings& s) { s.feed = 5; }), ""},
        read_case{"cr_bytes_do_not_count", std::string(79, '\r') + pad80.substr(3) + "F55",
                  with(defaults, [](settings& s) { s.feed = 55; }), ""},
        read_case{"ctrl_z_ends_the_text", "F50\x1a C20", with(defaults, [](settings& s) { s.feed = 50; }), ""},
        read_case{"zero_byte_ends_the_text", std::string("F50\0C20", 7),
                  with(defaults, [](settings& s) { s.feed = 50; }), ""},
        // The S key: the first S with a number after it.
        read_case{"s_without_number_is_1", "S X320", with(defaults, [](settings& s) { s.xdiv = 320; }), ""},
        read_case{"s_hex_reads_0", "S0x10", with(defaults, [](settings& s) { s.scale = 0, s.xdiv = 16; }), ""},
        read_case{"s_point_five", "S.5", with(defaults, [](settings& s) { s.scale = 0.5; }), ""},
        read_case{"s_five_point", "S5.", with(defaults, [](settings& s) { s.scale = 5; }), ""},
        read_case{"s_point_alone_is_no_number", "S. S3", with(defaults, [](settings& s) { s.scale = 3; }), ""},
        // An exponent's E is also the E key.
        read_case{"s_exponent", "S1E2", with(defaults, [](settings& s) { s.scale = 100, s.edge = 'E'; }), ""},
        read_case{"s_exponent_needs_a_digit", "S2E", with(defaults, [](settings& s) { s.scale = 2, s.edge = 'E'; }), ""},
        read_case{"s_exponent_sign_needs_a_digit", "S2E+", with(defaults, [](settings& s) { s.scale = 2, s.edge = 'E'; }), ""},
        read_case{"s_negative", "S-2.5", with(defaults, [](settings& s) { s.scale = -2.5; }), "N o S F100 C10 S-2.50 X200 Y200 "},
        read_case{"s_too_large_is_infinity", "S1E999",
                  with(defaults, [](settings& s) { s.scale = std::numeric_limits<double>::infinity(), s.edge = 'E'; }), ""},
        read_case{"s_nan_is_no_number", "SNAN S4", with(defaults, [](settings& s) { s.scale = 4; s.inverz = 'N'; }), ""},
        read_case{"s_rounds_when_written", "S2.346", with(defaults, [](settings& s) { s.scale = 2.346; }),
                  "N o S F100 C10 S2.35 X200 Y200 "},
        // Window sizes fit the raster whatever the file says.
        read_case{"window_rounded_down", "X101 Y205", with(defaults, [](settings& s) { s.xdiv = 96, s.ydiv = 200; }),
                  "N o S F100 C10 S1.00 X96 Y200 "},
        read_case{"window_too_small", "X12 Y0", with(defaults, [](settings& s) { s.xdiv = 16, s.ydiv = 16; }), ""},
        read_case{"window_too_large", "X639 Y479", with(defaults, [](settings& s) { s.xdiv = 632, s.ydiv = 472; }), ""},
        read_case{"window_far_too_large", "X65535 Y1000",
                  with(defaults, [](settings& s) { s.xdiv = 632, s.ydiv = 472; }), ""},
        read_case{"window_negative", "X-8 Y-1", with(defaults, [](settings& s) { s.xdiv = 632, s.ydiv = 472; }), ""},
        read_case{"window_wraps_first", "X65600", with(defaults, [](settings& s) { s.xdiv = 64; }), ""},
        read_case{"window_limits_kept", "X632 Y472 ", with(defaults, [](settings& s) { s.xdiv = 632, s.ydiv = 472; }), ""},
        read_case{"window_smallest_kept", "X16 Y16", with(defaults, [](settings& s) { s.xdiv = 16, s.ydiv = 16; }), ""},
        // A hatch step of 0 or less becomes 8.
        read_case{"hatch_step_zero", "L0", defaults, ""},
        read_case{"hatch_step_negative", "L65533", defaults, ""},
        read_case{"hatch_step_minus", "L-1", defaults, ""},
        read_case{"hatch_step_kept", "L3", with(defaults, [](settings& s) { s.htcstp = 3; }), ""},
        read_case{"hatch_step_largest", "L32767", with(defaults, [](settings& s) { s.htcstp = 32767; }), ""},
        read_case{"hatch_step_wraps_negative", "L32768", defaults, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The number keys against this machine's sscanf, on random text made of
// the characters that matter to a conversion ("%li" for F, "%lu" for C,
// "%lf" for S on decimal text: hexadecimal floats, inf and nan are the
// issue's exceptions and stay out of the alphabet).
TEST_F(confin_base, number_keys_convert_as_sscanf_does) {
    std::mt19937 rng(20261222);
    auto text = [&](const std::string& alphabet, size_t longest) {
        std::string t;
        size_t n = rng() % (longest + 1);
        for (size_t i = 0; i < n; ++i) t += alphabet[rng() % alphabet.size()];
        return t;
    };
    for (int i = 0; i < 600; ++i) {
        std::string f = text("0123456789abcdefxX+- \t", 24);
        std::string c = text("0123456789+- x", 24);
        std::string sc = text("0123456789.+-eE \t", 14);
        job = {};
        // C first: the hex digits of the F text hold C letters.
        write_file(dir / "config.vct", "C" + c + "\nF" + f + "\nS" + sc);
        ASSERT_EQ(run("\r"), -1);
        long lv;
        unsigned long uv;
        double dv;
        int16_t feed = std::sscanf(f.c_str(), "%li", &lv) == 1 ? static_cast<int16_t>(lv) : 100;
        int16_t depth = std::sscanf(c.c_str(), "%lu", &uv) == 1 ? static_cast<int16_t>(uv) : 10;
        double scale = std::sscanf(sc.c_str(), "%lf", &dv) == 1 ? dv : 1.0;
        EXPECT_EQ(job.feed, feed) << "F" << f;
        EXPECT_EQ(job.depth, depth) << "C" << c;
        EXPECT_EQ(job.scale, scale) << "S" << sc;
    }
}

TEST_F(confin_base, unreadable_settings_give_the_defaults) {
    ASSERT_EQ(mkdir((dir / "config.vct").c_str(), 0755), 0);
    EXPECT_EQ(run("\r"), -1);
    EXPECT_EQ(now(), defaults);
}

TEST_F(confin_base, an_infinite_scale_is_written_as_inf) {
    // The reader takes "INF" as letters: I and F keys, no scale.
    write_file(dir / "config.vct", "S1E999");
    EXPECT_EQ(run("\r"), -1);
    EXPECT_EQ(config(), "N o E F100 C10 Sinf X200 Y200 \r\n");
}

// ---------------------------------------------------------------- summary

TEST_F(confin_base, summary_of_a_plain_file) {
    write_file(dir / "config.vct", "n m s F120 C15 S2.50 X320 Y240\r\n");
    EXPECT_EQ(run("\r"), -1);
    EXPECT_EQ(out,
              "\nNormal Mirrored Surface\nFeed rate=120[0.01mm/s]\nCut depth=15[0.01mm]\nScale=2.50\n"
              "Size of window X=320 Y=240 [pixel]\n" +
                  prompt_line);
}

TEST_F(confin_base, summary_of_a_hatched_file_with_negatives) {
    write_file(dir / "config.vct", "I M E F65531 C65526 S1.00 X200 Y200 H Q65535 L8 D65534\r\n");
    EXPECT_EQ(run("x"), -1);
    EXPECT_EQ(out,
              "\nInverz Mirrored Edge\nFeed rate=-5[0.01mm/s]\nCut depth=-10[0.01mm]\nScale=1.00\n"
              "Hatched\nHatch cut depth=-1\nHatch step=8 Hatch distance=-2\n"
              "Size of window X=200 Y=200 [pixel]\n" +
                  prompt_line);
}

TEST_F(confin_base, edge_without_hatch_prints_no_hatching) {
    write_file(dir / "config.vct", "E Q5");
    EXPECT_EQ(run("\r"), -1);
    EXPECT_EQ(out,
              "\nNormal Original Edge\nFeed rate=100[0.01mm/s]\nCut depth=10[0.01mm]\nScale=1.00\n"
              "Size of window X=200 Y=200 [pixel]\n" +
                  prompt_line);
}

TEST_F(confin_base, esc_leaves_the_file_as_it_was) {
    const std::string f = "f50  junk c20\n\x1atail";
    write_file(dir / "config.vct", f);
    EXPECT_EQ(run("\x1b"), 1);
    EXPECT_EQ(config(), f);
    EXPECT_FALSE(has("config.vct.tmp"));
}

TEST_F(confin_base, esc_without_a_file_writes_none) {
    EXPECT_EQ(run("\x1b"), 1);
    EXPECT_EQ(dir.files(), std::vector<std::string>{});
}

TEST_F(confin_base, input_ending_at_the_summary_is_status_4_and_writes_nothing) {
    write_file(dir / "config.vct", "F50");
    EXPECT_EQ(run(""), 4);
    EXPECT_EQ(config(), "F50");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"config.vct"});
}

TEST_F(confin_base, any_other_key_accepts) {
    for (std::string key : {"a", "\x1b[A", "\x7f", "0", "\t"}) {
        job = {};
        write_file(dir / "config.vct", "F50");
        EXPECT_EQ(run(key), -1) << key;
        EXPECT_EQ(config(), "N o S F50 C10 S1.00 X200 Y200 \r\n") << key;
    }
}

TEST_F(confin_base, a_config_that_cannot_be_written_is_skipped_silently) {
    // A directory of that name: the rename cannot replace it.
    ASSERT_EQ(mkdir((dir / "config.vct").c_str(), 0755), 0);
    EXPECT_EQ(run(" \r\r\r\r\r\r\r\r\r\r"), -1);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"config.vct"});
    EXPECT_EQ(now(), defaults);
    // No message: the summaries and the dialogue only.
    EXPECT_EQ(out, default_summary +
                       "(I)nverz or (N)ormal:N\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:S"
                       "\nFeed rate:100\nCut depth:10\nScale rate:1.00\nWindow X size:200\nWindow Y size:200\n" +
                       default_summary);
}

TEST_F(confin_base, a_temporary_file_that_cannot_be_created_is_skipped_silently) {
    write_file(dir / "config.vct", "F50");
    ASSERT_EQ(mkdir((dir / "config.vct.tmp").c_str(), 0755), 0);
    EXPECT_EQ(run("\r"), -1);
    EXPECT_EQ(config(), "F50");
}

// ---------------------------------------------------------------- dialogue

TEST_F(confin_base, enter_alone_keeps_every_value_and_prints_it) {
    EXPECT_EQ(run(dialog({"", "", "", "", "", "", "", ""})), -1);
    EXPECT_EQ(out, default_summary +
                       "(I)nverz or (N)ormal:N\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:S"
                       "\nFeed rate:100\nCut depth:10\nScale rate:1.00\nWindow X size:200\nWindow Y size:200\n" +
                       default_summary);
    EXPECT_EQ(now(), defaults);
    EXPECT_EQ(config(), "N o S F100 C10 S1.00 X200 Y200 \r\n");
}

TEST_F(confin_base, every_question_with_edge_and_hatch) {
    write_file(dir / "config.vct", "E H F65531 C20 Q7 L4 D3 S2 X320 Y240");
    EXPECT_EQ(run(dialog({"", "", "", "", "", "", "", "", "", "", ""})), -1);
    std::string hatch = "Hatched\nHatch cut depth=7\nHatch step=4 Hatch distance=3\n";
    std::string s = summary_of("Normal Original Edge", -5, 20, "2.00", hatch, 320, 240);
    EXPECT_EQ(out, s +
                       "(I)nverz or (N)ormal:N\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:E"
                       "\n(H)atched or (P)lain:H\nFeed rate:65531\nCut depth:20\nScale rate:2.00"
                       "\nHatch cut depth:7\nHatch step:4\nWindow X size:320\nWindow Y size:240\n" +
                       s);
    EXPECT_EQ(config(), "N o E F65531 C20 S2.00 X320 Y240 H Q7 L4 D3\r\n");
}

TEST_F(confin_base, edge_plain_asks_the_hatch_letter_only) {
    write_file(dir / "config.vct", "E");
    EXPECT_EQ(run(dialog({"", "", "", "", "", "", "", "", ""})), -1);
    std::string s = summary_of("Normal Original Edge", 100, 10, "1.00", "", 200, 200);
    EXPECT_EQ(out, s +
                       "(I)nverz or (N)ormal:N\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:E"
                       "\n(H)atched or (P)lain:P\nFeed rate:100\nCut depth:10\nScale rate:1.00"
                       "\nWindow X size:200\nWindow Y size:200\n" +
                       s);
}

TEST_F(confin_base, answers_change_the_questions_that_follow) {
    // Surface turned to edge, plain to hatched: steps 4, 8 and 9 appear.
    EXPECT_EQ(run(dialog({"i", "m", "e", "h", "0x20", "-5", "2", "-6", "3", "101", "65600"})), -1);
    EXPECT_EQ(now(), (settings{'i', 'm', 'e', 'h', 32, -5, -6, 2.0, 3, 8, 96, 64}));
    std::string hatch = "Hatched\nHatch cut depth=-6\nHatch step=3 Hatch distance=8\n";
    EXPECT_EQ(out, default_summary +
                       "(I)nverz or (N)ormal:\n(M)irrored or (O)riginal:\n(E)dge or (S)urface:"
                       "\n(H)atched or (P)lain:\nFeed rate:\nCut depth:\nScale rate:"
                       "\nHatch cut depth:\nHatch step:\nWindow X size:\nWindow Y size:\n" +
                       summary_of("Inverz Mirrored Edge", 32, -5, "2.00", hatch, 96, 64));
    EXPECT_EQ(config(), "i m e F32 C65531 S2.00 X96 Y64 h Q65530 L3 D8\r\n");

    // Edge back to surface: no hatch questions, and the hatch part is not
    // written.
    job = {};
    EXPECT_EQ(run(dialog({"", "", "s", "", "", "", "", ""})), -1);
    EXPECT_EQ(config(), "I M s F32 C65531 S2.00 X96 Y64 \r\n");
    // Read back: Q comes from the depth, L and D from their defaults.
    job = {};
    EXPECT_EQ(run("\r"), -1);
    EXPECT_EQ(now(), (settings{'I', 'M', 'S', 'P', 32, -5, -5, 2.0, 8, 8, 96, 64}));
}

TEST_F(confin_base, letter_answers) {
    // Refused letters repeat the prompt; the first one follows on the same
    // line. Two letters cannot be typed (capacity 2): the second rings.
    EXPECT_EQ(run(dialog({"x", "Nn", "1", "O", "S", "", "", "", "", ""})), -1);
    EXPECT_EQ(out.substr(default_summary.size()),
              "(I)nverz or (N)ormal:(I)nverz or (N)ormal:\a"
              "\n(M)irrored or (O)riginal:\n(M)irrored or (O)riginal:\n(E)dge or (S)urface:"
              "\nFeed rate:100\nCut depth:10\nScale rate:1.00\nWindow X size:200\nWindow Y size:200\n" +
                  default_summary);
    EXPECT_EQ(job.INVERZ, 'N');
    EXPECT_EQ(job.MIRROR, 'O');
    EXPECT_EQ(job.EDGE, 'S');
}

TEST_F(confin_base, letters_are_stored_as_typed) {
    for (const char* set : {"IME", "ime", "NOS", "nos"}) {
        job = {};
        std::vector<std::string> a = {std::string(1, set[0]), std::string(1, set[1]), std::string(1, set[2])};
        if (set[2] == 'E' || set[2] == 'e') a.push_back("h");
        a.resize(a.size() + 7, "");  // the number questions (and one key to accept)
        EXPECT_EQ(run(dialog(a)), -1);
        EXPECT_EQ(job.INVERZ, set[0]);
        EXPECT_EQ(job.MIRROR, set[1]);
        EXPECT_EQ(job.EDGE, set[2]);
    }
}

// One number question: the answers typed at it in turn, then Enter alone
// at every later question.
struct number_case {
    const char* name;
    std::string config;
    const char* prompt;
    int skip;  // questions answered with Enter before it
    std::vector<std::string> answers;
    int prompts;  // times its prompt is shown
    settings expect;
};

void PrintTo(const number_case& c, std::ostream* os) { *os << c.name; }

class confin_number : public confin_base, public ::testing::WithParamInterface<number_case> {};

TEST_P(confin_number, accepts_and_refuses) {
    const auto& c = GetParam();
    write_file(dir / "config.vct", c.config);
    std::vector<std::string> a(static_cast<size_t>(c.skip), "");
    a.insert(a.end(), c.answers.begin(), c.answers.end());
    a.resize(a.size() + 12, "");
    std::string keys = " ";
    for (auto& s : a) keys += s + "\r";
    // Accept the second summary: an answer key left over is taken as it.
    plat::fake_console(keys);
    int status = -1;
    try {
        job = pixmill::confin();
    } catch (const plat::exit_request& e) {
        status = e.status;
    }
    out = plat::fake_stdout();
    EXPECT_EQ(status, -1);
    EXPECT_EQ(now(), c.expect);
    size_t shown = 0;
    for (size_t at = out.find(c.prompt); at != std::string::npos; at = out.find(c.prompt, at + 1)) ++shown;
    EXPECT_EQ(shown, static_cast<size_t>(c.prompts));
}

const std::string edge_hatch = "E H C10";
const settings eh{'N', 'o', 'E', 'H', 100, 10, 10, 1.0, 8, 8, 200, 200};

INSTANTIATE_TEST_SUITE_P(
    answers, confin_number,
    ::testing::Values(
        number_case{"feed_any_integer", "", "\nFeed rate:", 3, {"-7"}, 1, with(defaults, [](settings& s) { s.feed = -7; })},
        number_case{"feed_hex", "", "\nFeed rate:", 3, {"0x1F"}, 1, with(defaults, [](settings& s) { s.feed = 31; })},
        number_case{"feed_octal", "", "\nFeed rate:", 3, {"017"}, 1, with(defaults, [](settings& s) { s.feed = 15; })},
        number_case{"feed_trailing_text_ignored", "", "\nFeed rate:", 3, {"55mm"}, 1,
                    with(defaults, [](settings& s) { s.feed = 55; })},
        number_case{"feed_letters_refused_then_kept", "", "\nFeed rate:", 3, {"abc", " ", ""}, 3, defaults},
        number_case{"feed_wraps", "", "\nFeed rate:", 3, {"65636"}, 1, with(defaults, [](settings& s) { s.feed = 100; })},
        number_case{"depth_any_integer", "", "\nCut depth:", 4, {"-3"}, 1,
                    with(defaults, [](settings& s) { s.depth = -3; })},
        number_case{"scale_one", "", "\nScale rate:", 5, {"1"}, 1, defaults},
        number_case{"scale_two", "", "\nScale rate:", 5, {"2"}, 1, with(defaults, [](settings& s) { s.scale = 2; })},
        number_case{"scale_refused_keeps_the_earlier", "S3", "\nScale rate:", 5, {"1.5", "0.5", "abc", "1.99", "-2", ""}, 6,
                    with(defaults, [](settings& s) { s.scale = 3; })},
        number_case{"scale_hex_is_zero_and_refused", "", "\nScale rate:", 5, {"0x10", "inf", "nan", "7.25"}, 4,
                    with(defaults, [](settings& s) { s.scale = 7.25; })},
        number_case{"scale_exponent", "", "\nScale rate:", 5, {"2e+"}, 1, with(defaults, [](settings& s) { s.scale = 2; })},
        number_case{"scale_too_large_is_infinite", "", "\nScale rate:", 5, {"1e999"}, 1,
                    with(defaults, [](settings& s) { s.scale = std::numeric_limits<double>::infinity(); })},
        number_case{"hatch_depth_zero_and_deeper_refused", edge_hatch, "\nHatch cut depth:", 7, {"0", "11", "-5"}, 3,
                    with(eh, [](settings& s) { s.hdepth = -5; })},
        number_case{"hatch_depth_equal_accepted", edge_hatch, "\nHatch cut depth:", 7, {"10"}, 1, eh},
        number_case{"hatch_depth_wrapping_to_zero_refused", edge_hatch, "\nHatch cut depth:", 7, {"65536", "1"}, 2,
                    with(eh, [](settings& s) { s.hdepth = 1; })},
        number_case{"hatch_depth_against_a_negative_depth", "E H C-4", "\nHatch cut depth:", 7, {"-3", "-4"}, 2,
                    with(eh, [](settings& s) { s.depth = -4, s.hdepth = -4; })},
        number_case{"hatch_step_positive_only", edge_hatch, "\nHatch step:", 8, {"0", "-1", "32768", "0x10"}, 4,
                    with(eh, [](settings& s) { s.htcstp = 16; })},
        number_case{"window_x_rounded", "", "\nWindow X size:", 6, {"101"}, 1, with(defaults, [](settings& s) { s.xdiv = 96; })},
        number_case{"window_x_12_refused_639_accepted", "", "\nWindow X size:", 6, {"12", "639"}, 2,
                    with(defaults, [](settings& s) { s.xdiv = 632; })},
        number_case{"window_x_640_refused", "", "\nWindow X size:", 6, {"640", ""}, 2, defaults},
        number_case{"window_x_wraps_before_the_test", "", "\nWindow X size:", 6, {"65600"}, 1,
                    with(defaults, [](settings& s) { s.xdiv = 64; })},
        number_case{"window_x_decimal_only", "", "\nWindow X size:", 6, {"0x100", "016"}, 2,
                    with(defaults, [](settings& s) { s.xdiv = 16; })},
        number_case{"window_x_minus_is_huge", "", "\nWindow X size:", 6, {"-16", "16"}, 2,
                    with(defaults, [](settings& s) { s.xdiv = 16; })},
        number_case{"window_y_limits", "", "\nWindow Y size:", 7, {"480", "15", "479"}, 3,
                    with(defaults, [](settings& s) { s.ydiv = 472; })}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(confin_base, refused_answers_repeat_the_prompt) {
    EXPECT_EQ(run(dialog({"", "", "", "abc", "", "", "", "12", "640", "", "x", ""})), -1);
    EXPECT_EQ(out.substr(default_summary.size()),
              "(I)nverz or (N)ormal:N\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:S"
              "\nFeed rate:\nFeed rate:100\nCut depth:10\nScale rate:1.00"
              "\nWindow X size:\nWindow X size:\nWindow X size:200"
              "\nWindow Y size:\n\nWindow Y size:200\n" +
                  default_summary);
}

TEST_F(confin_base, negative_feed_is_printed_as_65536_plus_when_kept) {
    write_file(dir / "config.vct", "F-5");
    EXPECT_EQ(run(dialog({"", "", "", "", "", "", "", ""})), -1);
    EXPECT_NE(out.find("Feed rate=-5[0.01mm/s]"), std::string::npos);
    EXPECT_NE(out.find("\nFeed rate:65531\n"), std::string::npos);
    EXPECT_EQ(job.feed, -5);
    EXPECT_EQ(config(), "N o S F65531 C10 S1.00 X200 Y200 \r\n");
}

TEST_F(confin_base, space_writes_the_old_values_and_the_next_answer_the_new) {
    write_file(dir / "config.vct", "F50");
    // Space, new feed, then ESC at the second summary: the file holds what
    // the first summary showed.
    EXPECT_EQ(run(dialog({"", "", "", "70", "", "", "", ""}, "\x1b")), 1);
    EXPECT_EQ(config(), "N o S F50 C10 S1.00 X200 Y200 \r\n");
    // The same with a key that accepts: the new values.
    job = {};
    write_file(dir / "config.vct", "F50");
    EXPECT_EQ(run(dialog({"", "", "", "70", "", "", "", ""})), -1);
    EXPECT_EQ(config(), "N o S F70 C10 S1.00 X200 Y200 \r\n");
}

TEST_F(confin_base, the_dialogue_can_run_again) {
    EXPECT_EQ(run(dialog({"", "", "", "1", "", "", "", ""}, dialog({"", "", "", "2", "", "", "", ""}))), -1);
    EXPECT_EQ(job.feed, 2);
    EXPECT_EQ(config(), "N o S F2 C10 S1.00 X200 Y200 \r\n");
}

TEST_F(confin_base, input_ending_in_the_dialogue_is_status_4) {
    write_file(dir / "config.vct", "F50");
    EXPECT_EQ(run(" \r\r\r7"), 4);
    // Written at the Space, not after.
    EXPECT_EQ(config(), "N o S F50 C10 S1.00 X200 Y200 \r\n");
}

// ---------------------------------------------------------------- round trip

TEST_F(confin_base, writer_and_reader_round_trip_in_every_mode) {
    const char* inverz = "IiNn";
    const char* mirror = "MmOo";
    const char* edge = "EeSs";
    const char* hatch = "HhPp";
    for (int i = 0; i < 4; ++i)
        for (int m = 0; m < 4; ++m)
            for (int e = 0; e < 4; ++e)
                for (int h = 0; h < 4; ++h) {
                    bool is_edge = e < 2;
                    bool hatched = is_edge && h < 2;
                    std::vector<std::string> a = {std::string(1, inverz[i]), std::string(1, mirror[m]),
                                                  std::string(1, edge[e])};
                    if (is_edge) a.push_back(std::string(1, hatch[h]));
                    a.insert(a.end(), {"-1234", "0x7FFF", "12.346"});
                    if (hatched) a.insert(a.end(), {"-32768", "32767"});
                    a.insert(a.end(), {"632", "16"});
                    job = {};
                    write_file(dir / "config.vct", "D77");
                    ASSERT_EQ(run(dialog(a)), -1);
                    std::string tail = " F64302 C32767 S12.35 X632 Y16 ";
                    std::string hatch_part = hatched ? std::string(1, hatch[h]) + " Q32768 L32767 D77\r\n" : "\r\n";
                    std::string written = config();
                    EXPECT_EQ(written, (std::string{inverz[i], ' ', mirror[m], ' ', edge[e]}) + tail + hatch_part);
                    job = {};
                    ASSERT_EQ(run("\r"), -1);
                    settings back = now();
                    SCOPED_TRACE(written);
                    EXPECT_EQ(back.inverz, i < 2 ? 'I' : 'N');
                    EXPECT_EQ(back.mirror, m < 2 ? 'M' : 'o');
                    EXPECT_EQ(back.edge, is_edge ? 'E' : 'S');
                    // Outside edge mode the hatch letter is not stored.
                    EXPECT_EQ(back.hatch, hatched ? 'H' : 'P');
                    EXPECT_EQ(back.feed, -1234);
                    EXPECT_EQ(back.depth, 32767);
                    EXPECT_EQ(back.scale, 12.35);
                    EXPECT_EQ(back.hdepth, hatched ? -32768 : 32767);
                    EXPECT_EQ(back.htcstp, hatched ? 32767 : 8);
                    EXPECT_EQ(back.htcdsc, hatched ? 77 : 8);
                    EXPECT_EQ(back.xdiv, 632u);
                    EXPECT_EQ(back.ydiv, 16u);
                    // Written again from what was read: the letters as the reader
                    // stores them.
                    EXPECT_EQ(config(), (std::string{back.inverz, ' ', back.mirror, ' ', back.edge}) + tail +
                                            (hatched ? "H Q32768 L32767 D77\r\n" : "\r\n"));
                }
}

TEST_F(confin_base, written_files_are_read_back_exactly) {
    // Every reader case's file, written back and read again, gives the same
    // settings (the hatch letter and its values only where they are stored).
    for (const char* f : {"I M E F100 C10 S1.00 X200 Y200 H Q10 L8 D8", "n m e F120 C15 S2.50 X320 Y240",
                          "E H F65531 C65526 Q65535 D65534 L9", "F-9 S-3.25 X64 Y472", "E H S0.01 L1 Q1"}) {
        job = {};
        write_file(dir / "config.vct", f);
        ASSERT_EQ(run("\r"), -1);
        settings first = now();
        job = {};
        ASSERT_EQ(run("\r"), -1);
        EXPECT_EQ(now(), first) << f;
    }
}

}  // namespace
