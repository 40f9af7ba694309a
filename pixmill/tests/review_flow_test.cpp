// Whole scripted sessions on the real program, stopped before the passes
// (ESC or the end of the keys): standard output, standard error, the exit
// status and config.vct byte for byte. Each session strings together the
// paths a person takes: refused answers and the prompts after them, the
// echo of kept values, summaries answered more than once, the end of the
// keys in the middle of a question.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pixmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;


// A white one-bit picture of 32 by 8 pixels.
std::string picture() {
    return pixmill_fixture::bmp(32, 8, [](uint32_t, uint32_t) { return true; });
}

const std::string start = "\nSource file:\nPicture sizes X=32 Y=8\n";
const std::string hit = "Hit any key if it's OK, ESC if it's not or Space in case of reconfig\n";
const std::string ended = "pixmill: keyboard input ended\n";

const std::string default_summary =
    "\nNormal Original Surface\nFeed rate=100[0.01mm/s]\nCut depth=10[0.01mm]\nScale=1.00\n"
    "Size of window X=200 Y=200 [pixel]\n" + hit;

// Keys as a script sends them.
const std::string up = "\x1b[A", left = "\x1b[D", del = "\x1b[3~", f1 = "\x1bOP";

struct session {
    const char* name;
    std::optional<std::string> config;  // none: no config.vct
    std::string keys;                    // after "pic.bmp\r"
    std::string out;                     // standard output after the picture sizes
    int status;
    std::optional<std::string> config_after;  // none: no config.vct
};

void PrintTo(const session& s, std::ostream* os) { *os << s.name; }

class review_flow : public ::testing::TestWithParam<session> {};

TEST_P(review_flow, standard_output_status_and_config_vct) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", picture());
    if (c.config) write_file(d / "config.vct", *c.config);
    auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r" + c.keys);
    EXPECT_EQ(r.out, start + c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.status == 4 ? ended : "");
    std::vector<std::string> files{"pic.bmp"};
    if (c.config_after) files.insert(files.begin(), "config.vct");
    EXPECT_EQ(d.files(), files);  // no config.vct.tmp, no pass output
    if (c.config_after) {
        EXPECT_EQ(read_file(d / "config.vct"), *c.config_after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    sessions, review_flow,
    ::testing::Values(
        // The keys end at the hatch step: the file holds what the Space
        // wrote, nothing is printed after the prompt.
        session{"keys_ending_at_a_question",
                "E H F-5 C3",
                " \x1b\r\r\r\r\r\r\r\r\r",
                "\nNormal Original Edge\nFeed rate=-5[0.01mm/s]\nCut depth=3[0.01mm]\nScale=1.00\nHatched\n"
                "Hatch cut depth=3\nHatch step=8 Hatch distance=8\nSize of window X=200 Y=200 [pixel]\n" +
                    hit +
                    "(I)nverz or (N)ormal:(I)nverz or (N)ormal:N\n(M)irrored or (O)riginal:o"
                    "\n(E)dge or (S)urface:E\n(H)atched or (P)lain:H\nFeed rate:65531\nCut depth:3"
                    "\nScale rate:1.00\nHatch cut depth:3\nHatch step:",
                4, "N o E F65531 C3 S1.00 X200 Y200 H Q3 L8 D8\r\n"},
        // The keys end inside an answer, before its Enter.
        session{"keys_ending_inside_an_answer", std::nullopt, " \r\r\r12", default_summary +
                    "(I)nverz or (N)ormal:N\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:S\nFeed rate:",
                4, "N o S F100 C10 S1.00 X200 Y200 \r\n"},
        // Step 1 has no newline of its own: refusals pile up on one line.
        // ESC typed there is a character; Up and F1 only ring.
        session{"step_one_refused_on_one_line", std::nullopt,
                " x\r\x1b\r" + up + f1 + "\r\r\r\r\r\r\r\r\x1b",
                default_summary +
                    "(I)nverz or (N)ormal:(I)nverz or (N)ormal:(I)nverz or (N)ormal:\a\aN"
                    "\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:S\nFeed rate:100\nCut depth:10"
                    "\nScale rate:1.00\nWindow X size:200\nWindow Y size:200\n" +
                    default_summary,
                1, "N o S F100 C10 S1.00 X200 Y200 \r\n"},
        // A second letter rings; taken back with Backspace the answer is
        // empty and keeps the value.
        session{"letter_typed_and_taken_back", "m", " ab\b\r\r\r\r\r\r\r\r\x1b",
                "\nNormal Mirrored Surface\nFeed rate=100[0.01mm/s]\nCut depth=10[0.01mm]\nScale=1.00\n"
                "Size of window X=200 Y=200 [pixel]\n" +
                    hit +
                    "(I)nverz or (N)ormal:\aN\n(M)irrored or (O)riginal:M\n(E)dge or (S)urface:S\nFeed rate:100"
                    "\nCut depth:10\nScale rate:1.00\nWindow X size:200\nWindow Y size:200\n"
                    "\nNormal Mirrored Surface\nFeed rate=100[0.01mm/s]\nCut depth=10[0.01mm]\nScale=1.00\n"
                    "Size of window X=200 Y=200 [pixel]\n" +
                    hit,
                1, "N M S F100 C10 S1.00 X200 Y200 \r\n"},
        // Two dialogues, then ESC: each Space wrote the values its summary
        // showed, so the file holds the first dialogue's answers. Line ends
        // are CR, LF and CR LF in turn.
        session{"two_dialogues_then_esc", std::nullopt,
                " i\r\n\r\n\r40000\r\n65535\n\r\n\r\n\r\n"
                " \r\r\ne\rh\n1\n2\r1.5\r3\r0\r3\r-1\r0\r5\r15\r16\r480\r472\r\x1b",
                default_summary +
                    "(I)nverz or (N)ormal:\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:S\nFeed rate:"
                    "\nCut depth:\nScale rate:1.00\nWindow X size:200\nWindow Y size:200\n"
                    "\nInverz Original Surface\nFeed rate=-25536[0.01mm/s]\nCut depth=-1[0.01mm]\nScale=1.00\n"
                    "Size of window X=200 Y=200 [pixel]\n" +
                    hit +
                    "(I)nverz or (N)ormal:i\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:"
                    "\n(H)atched or (P)lain:\nFeed rate:\nCut depth:\nScale rate:\nScale rate:"
                    "\nHatch cut depth:\nHatch cut depth:\nHatch cut depth:\nHatch step:\nHatch step:"
                    "\nWindow X size:\nWindow X size:\nWindow Y size:\n\nWindow Y size:\n"
                    "\nInverz Original Edge\nFeed rate=1[0.01mm/s]\nCut depth=2[0.01mm]\nScale=3.00\nHatched\n"
                    "Hatch cut depth=-1\nHatch step=5 Hatch distance=8\nSize of window X=16 Y=472 [pixel]\n" +
                    hit,
                1, "i o S F40000 C65535 S1.00 X200 Y200 \r\n"},
        // Surface chosen: no hatch letter, depth or step is asked and the
        // summary drops its hatch lines, though the hatch letter is kept.
        session{"surface_drops_the_hatch_questions", "E H Q4 L3", " \r\r" + std::string("s\r") + "\r\r\r\r\r \r\r" +
                    "e\r\r\r\r\r\r\r\r\r\x1b",
                "\nNormal Original Edge\nFeed rate=100[0.01mm/s]\nCut depth=10[0.01mm]\nScale=1.00\nHatched\n"
                "Hatch cut depth=4\nHatch step=3 Hatch distance=8\nSize of window X=200 Y=200 [pixel]\n" +
                    hit +
                    "(I)nverz or (N)ormal:N\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:\nFeed rate:100"
                    "\nCut depth:10\nScale rate:1.00\nWindow X size:200\nWindow Y size:200\n"
                    "\nNormal Original Surface\nFeed rate=100[0.01mm/s]\nCut depth=10[0.01mm]\nScale=1.00\n"
                    "Size of window X=200 Y=200 [pixel]\n" +
                    hit +
                    "(I)nverz or (N)ormal:N\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:"
                    "\n(H)atched or (P)lain:H\nFeed rate:100\nCut depth:10\nScale rate:1.00\nHatch cut depth:4"
                    "\nHatch step:3\nWindow X size:200\nWindow Y size:200\n"
                    "\nNormal Original Edge\nFeed rate=100[0.01mm/s]\nCut depth=10[0.01mm]\nScale=1.00\nHatched\n"
                    "Hatch cut depth=4\nHatch step=3 Hatch distance=8\nSize of window X=200 Y=200 [pixel]\n" +
                    hit,
                1, "N o s F100 C10 S1.00 X200 Y200 \r\n"},
        // Edited answers: the value is what the text holds after the edits
        // (12 -> 1 by Delete, 9 inserted before it gives 91 -> 88).
        session{"edited_number_answers", std::nullopt,
                " \r\r\r" + std::string("7") + left + "-\r" + "\r\r12" + left + del + left + "9\r\r\x1b",
                default_summary +
                    "(I)nverz or (N)ormal:N\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:S\nFeed rate:"
                    "\nCut depth:10\nScale rate:1.00\nWindow X size:\nWindow Y size:200\n"
                    "\nNormal Original Surface\nFeed rate=-7[0.01mm/s]\nCut depth=10[0.01mm]\nScale=1.00\n"
                    "Size of window X=88 Y=200 [pixel]\n" +
                    hit,
                1, "N o S F100 C10 S1.00 X200 Y200 \r\n"},
        // Extreme values from the file: the summary's %i shows the sign, the
        // echo's %u and the file the value plus 65536.
        session{"extreme_values_in_summary_echo_and_file", "E H F32768 C65535 Q32767 L65535 D32768 S1e3 X65535 Y7",
                " \r\r\r\r\r\r\r\r\r\r\r",
                "\nNormal Original Edge\nFeed rate=-32768[0.01mm/s]\nCut depth=-1[0.01mm]\nScale=1000.00\nHatched\n"
                "Hatch cut depth=32767\nHatch step=8 Hatch distance=-32768\n"
                "Size of window X=632 Y=16 [pixel]\n" +
                    hit +
                    "(I)nverz or (N)ormal:N\n(M)irrored or (O)riginal:o\n(E)dge or (S)urface:E"
                    "\n(H)atched or (P)lain:H\nFeed rate:32768\nCut depth:65535\nScale rate:1000.00"
                    "\nHatch cut depth:32767\nHatch step:8\nWindow X size:632\nWindow Y size:16\n"
                    "\nNormal Original Edge\nFeed rate=-32768[0.01mm/s]\nCut depth=-1[0.01mm]\nScale=1000.00\nHatched\n"
                    "Hatch cut depth=32767\nHatch step=8 Hatch distance=-32768\n"
                    "Size of window X=632 Y=16 [pixel]\n" +
                    hit,
                4, "N o E F32768 C65535 S1000.00 X632 Y16 H Q32767 L8 D32768\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
