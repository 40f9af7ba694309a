// pixmill and boardmill on real terminals (tmux): every byte of the screen
// model one cell, any terminal size, suspend and resume, the bell.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/tests/tmux.h"
#include "testkit/testkit.h"

namespace {

using tmuxkit::session;
using tmuxkit::shell_quoted;

const char* const settings = "N o S F100 C10 S1.00 X200 Y200 \n";

// A folder with what both programs need to get to their questions.
struct job_dir {
    testkit::scratch_dir d;
    job_dir() {
        testkit::write_file(d / "pic.bmp", tmuxkit::left_half_black(320, 240));
        testkit::write_file(d / "config.vct", settings);
    }
    std::string command(const char* program) const { return shell_quoted(testkit::bin(program)); }
};

// Each answer waits for the question it answers: Enter discards keys typed
// ahead of it.
void answer(session& t, const std::string& prompt, const std::string& keys) {
    ASSERT_TRUE(t.wait_text(prompt)) << "no " << prompt << " in\n" << t.screen();
    t.keys(keys);
}

// pixmill up to its feed rate question.
void to_feed_rate(session& t) {
    answer(t, "Source file:", "pic.bmp Enter");
    answer(t, "Hit any key", "Space");
    answer(t, "(I)nverz or (N)ormal:", "Enter");
    answer(t, "(M)irrored or (O)riginal:", "Enter");
    answer(t, "(E)dge or (S)urface:", "Enter");
    ASSERT_TRUE(t.wait_text("Feed rate:")) << t.screen();
}

struct glyph_case {
    const char* name;
    const char* program;
    const char* keys;      // at the question
    const char* expected;  // the question's row afterwards
    int cursor_col;        // from 0
};

void PrintTo(const glyph_case& c, std::ostream* os) { *os << c.name; }

class control_codes : public ::testing::TestWithParam<glyph_case> {};

// ESC, Tab and the other codes are characters of the answer: the terminal
// shows their DOS glyphs, one cell each, so that ESC c does not reset the
// terminal and a Tab does not jump to a tab stop.
TEST_P(control_codes, show_as_one_glyph_each_and_wipe_nothing) {
    TMUX_REQUIRE("pixmill", "boardmill");
    const auto& c = GetParam();
    job_dir j;
    session t(j.d.path(), j.command(c.program), 80, 25);
    std::string prompt = c.program == std::string("pixmill") ? "Feed rate:" : "A Top file neve:    ";
    if (c.program == std::string("pixmill"))
        to_feed_rate(t);
    else
        ASSERT_TRUE(t.wait_text("A Top file neve:")) << t.screen();
    t.keys(c.keys);
    std::string row = prompt + c.expected;
    ASSERT_TRUE(t.wait_text(row)) << t.screen();
    EXPECT_EQ(t.format("#{cursor_x}"), std::to_string(c.cursor_col));
    if (c.program == std::string("pixmill")) {
        std::string shown = t.screen();
        EXPECT_NE(shown.find("Source file:pic.bmp"), std::string::npos) << shown;
        EXPECT_NE(shown.find("(E)dge or (S)urface:S"), std::string::npos) << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(
    terminal, control_codes,
    ::testing::Values(glyph_case{"pixmill_esc_c", "pixmill", "Escape c Left Left 1", "1\u2190c", 11},
                      glyph_case{"pixmill_tab", "pixmill", "1 Tab 2 Left Left 5", "15\u25cb2", 12},
                      glyph_case{"boardmill_esc_c", "boardmill", "Escape c Left Left 1", "1\u2190c", 21},
                      glyph_case{"boardmill_tab", "boardmill", "1 Tab 2 Left Left 5", "15\u25cb2", 22},
                      // Ctrl-A, Ctrl-B, Ctrl-D; a UTF-8 letter is two characters.
                      glyph_case{"boardmill_other_control_codes", "boardmill", "C-a C-b C-d", "\u263a\u263b\u2666", 23},
                      glyph_case{"boardmill_high_codes", "boardmill", "-l \u00e9", "\u251c\u2310", 22}),
    [](const auto& info) { return std::string(info.param.name); });

// Four refused answers to a question without a new line: the model wraps the
// fifth prompt at column 80. A larger terminal shows it just so, within its
// top-left 80 x 25 cells; a resize draws the screen afresh, clipped on a
// smaller terminal, whole again on a larger one.
TEST(terminal, a_larger_terminal_shows_the_wraps_of_the_80_column_screen) {
    TMUX_REQUIRE("pixmill");
    job_dir j;
    const std::string rows[2] = {"(I)nverz or (N)ormal:x(I)nverz or (N)ormal:x(I)nverz or (N)ormal:x(I)nverz or (N",
                                 ")ormal:x(I)nverz or (N)ormal:"};
    const std::string whole = rows[0] + "\n" + rows[1] + "\n";
    for (int cols : {80, 120}) {
        SCOPED_TRACE(cols);
        session t(j.d.path(), j.command("pixmill"), cols, cols == 80 ? 25 : 40);
        answer(t, "Source file:", "pic.bmp Enter");
        answer(t, "Hit any key", "Space");
        for (int i = 1; i <= 4; ++i) {
            ASSERT_TRUE(t.wait_count("(I)nverz", i)) << t.screen();
            t.keys("x Enter");
        }
        ASSERT_TRUE(t.wait_text(whole)) << t.screen();
        EXPECT_EQ(t.format("#{cursor_x}"), std::to_string(rows[1].size()));
        if (cols == 120) {
            t.resize(60, 20);
            ASSERT_TRUE(t.wait_text(rows[0].substr(0, 60) + "\n" + rows[1] + "\n")) << t.screen();
            t.resize(120, 40);
            ASSERT_TRUE(t.wait_text(whole)) << t.screen();
            EXPECT_EQ(t.screen().find("\nrmal:x"), std::string::npos) << "no piece of a clipped row:\n" << t.screen();
            EXPECT_EQ(t.format("#{cursor_x}"), std::to_string(rows[1].size()));
        }
    }
}

// Refused feed rates scroll the 80 x 25 screen: a taller terminal scrolls
// its top 25 rows alone and shows them as an 80 x 25 one does.
TEST(terminal, a_taller_terminal_scrolls_the_top_25_rows_as_80_x_25_does) {
    TMUX_REQUIRE("pixmill");
    job_dir j;
    std::string seen[2];
    int sizes[2][2] = {{80, 25}, {120, 40}};
    for (int s = 0; s < 2; ++s) {
        session t(j.d.path(), j.command("pixmill"), sizes[s][0], sizes[s][1]);
        to_feed_rate(t);
        for (int i = 1; i <= 14; ++i) {
            t.keys("x Enter");
            ASSERT_TRUE(t.wait_count("Feed rate:x", i)) << t.screen();
        }
        seen[s] = t.screen();
        EXPECT_EQ(t.format("#{cursor_y}"), "24");
    }
    EXPECT_EQ(seen[0].find("Source file:"), std::string::npos) << "the screen has scrolled:\n" << seen[0];
    // The same 25 rows, and nothing below them.
    EXPECT_EQ(seen[1], seen[0] + std::string(15, '\n'));
}

// On 60 x 20 the program says once that the screen is clipped and works on:
// the edits land where they belong, the rows around the cursor stay in view,
// and the job is the one the same keys give on a pipe.
TEST(terminal, a_small_terminal_gets_a_notice_and_works) {
    TMUX_REQUIRE("pixmill");
    job_dir j;
    session t(j.d.path(), j.command("pixmill"), 60, 20);
    ASSERT_TRUE(t.wait_text("Source file:")) << t.screen();
    std::string notice = "pixmill: the terminal is 60 x 20; 80 x 25 is needed, the screen is clipped";
    EXPECT_EQ(t.screen(true).find(notice), 0u) << t.screen(true);
    t.keys("pic.bmq BSpace p Left Left Left Left BSpace x");  // "pic.bmp", "pi.bmp", "pix.bmp"
    ASSERT_TRUE(t.wait_text("Source file:pix.bmp")) << t.screen();
    EXPECT_EQ(t.format("#{cursor_x}"), "15");
    t.keys("BSpace c");
    ASSERT_TRUE(t.wait_text("Source file:pic.bmp")) << t.screen();
    t.keys("Enter");
    answer(t, "Hit any key", "Enter");
    ASSERT_TRUE(t.wait_text("STATUS=")) << t.screen();
    std::string shown = t.screen(true);
    EXPECT_NE(shown.find("Pass 6\nSTATUS=0"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(notice), std::string::npos) << "said once, then scrolled away:\n" << shown;

    testkit::scratch_dir piped;
    testkit::write_file(piped / "pic.bmp", tmuxkit::left_half_black(320, 240));
    testkit::write_file(piped / "config.vct", settings);
    auto r = testkit::run(testkit::bin("pixmill"), piped.path(), "pic.bmp\r\r");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(testkit::read_file(j.d / "m.mil"), testkit::read_file(piped / "m.mil"));
}

// Ctrl-Z gives the shell a terminal in line mode; after fg the keys edit
// the answer as before the stop, one key at a time.
TEST(terminal, ctrl_z_and_fg_keep_editing_as_before) {
    TMUX_REQUIRE("pixmill");
    job_dir j;
    session t(j.d.path(), "", 80, 25);
    ASSERT_TRUE(t.wait_text("$")) << t.screen();
    t.keys(shell_quoted(j.command("pixmill")) + " Enter");
    answer(t, "Source file:", "pc.bmp Left Left Left Left Left");
    ASSERT_TRUE(t.wait([&] { return t.format("#{cursor_x}") == "13"; })) << t.screen();
    t.keys("C-z");
    ASSERT_TRUE(t.wait_text("Stopped")) << t.screen();
    // The shell's own line editing works: the terminal is back in line mode.
    t.keys("fg Enter");
    ASSERT_TRUE(t.wait([&] { return t.row(0).empty() && t.screen().find("Stopped") == std::string::npos; }))
        << "the screen is drawn afresh from the program's:\n"
        << t.screen();
    ASSERT_TRUE(t.wait_text("Source file:pc.bmp")) << t.screen();
    t.keys("i");
    ASSERT_TRUE(t.wait_text("Source file:pic.bmp")) << t.screen();
    EXPECT_EQ(t.screen().find("^["), std::string::npos) << "keys echoed by the terminal:\n" << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_text("Picture sizes X=320 Y=240")) << t.screen();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_text("reconfig\n$")) << t.screen();
    t.keys("'echo ended=$?' Enter");
    EXPECT_TRUE(t.wait_text("ended=1")) << t.screen();
}

// boardmill's refused keys beep: on a terminal that is its bell.
TEST(terminal, a_refused_key_in_boardmill_rings_the_bell) {
    TMUX_REQUIRE("boardmill");
    job_dir j;
    session t(j.d.path(), j.command("boardmill"), 80, 25);
    ASSERT_TRUE(t.wait_text("A Top file neve:")) << t.screen();
    t.keys("a Left");
    ASSERT_TRUE(t.wait([&] { return t.format("#{cursor_x}") == "20"; })) << t.screen();
    EXPECT_FALSE(t.bell()) << "nothing refused yet";
    t.keys("Left");  // at the start
    EXPECT_TRUE(t.wait([&] { return t.bell(); }));
}

}  // namespace
