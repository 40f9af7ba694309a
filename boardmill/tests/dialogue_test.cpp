// The parameter dialogue and its line editor, with scripted keys: the
// values that reach the job, the refused answers, the screen rows and the
// exact standard output.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "boardmill/dialogue.h"
#include "boardmill/files.h"
#include "platform/console.h"
#include "testkit/testkit.h"

namespace {

using namespace std::string_literals;

const std::string left = "\0K"s, right = "\0M"s, del = "\0S"s, home = "\0G"s, up = "\0H"s, f1 = "\0;"s;
const std::string bs = "\b";

struct edited {
    std::string text;
    int row = 0, col = 0;  // cursor after Enter
    int status = 0;
};

// One editor call at row 3, column 21, with keys ending in Enter.
edited edit(const std::string& keys, int32_t num = 64) {
    plat::fake_console(keys);
    plat::_settextposition(3, 21);
    char buff[80];
    std::fill(std::begin(buff), std::end(buff), 'z');
    edited e;
    try {
        boardmill::charin(buff, num);
        e.text = buff;
    } catch (const plat::exit_request& x) {
        e.status = x.status;
    }
    auto pos = plat::_gettextposition();
    e.row = pos.row;
    e.col = pos.col;
    return e;
}

struct edit_case {
    const char* name;
    std::string keys;  // before Enter
    std::string text;
    int col;  // cursor column after the keys
};

void PrintTo(const edit_case& c, std::ostream* os) { *os << c.name; }

class editor_keys : public ::testing::TestWithParam<edit_case> {};

TEST_P(editor_keys, edit_text_cursor_and_row) {
    const auto& c = GetParam();
    edited e = edit(c.keys + "\r");
    ASSERT_EQ(e.status, 0);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.row, 3);
    EXPECT_EQ(e.col, c.col);
    // The row shows the text, and nothing is left of deleted characters.
    std::string shown = std::string(20, ' ') + c.text;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    EXPECT_EQ(plat::screen_row(3), shown);
    EXPECT_EQ(plat::fake_stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(
    table, editor_keys,
    ::testing::Values(
        edit_case{"enter_alone_gives_an_empty_text", "", "", 21},
        edit_case{"typing_moves_right", "abc", "abc", 24},
        edit_case{"insert_inside", "abc" + left + left + "X", "aXbc", 23},
        edit_case{"backspace_inside", "abc" + left + bs, "ac", 22},
        edit_case{"delete_inside", "abc" + left + del, "ab", 23},
        edit_case{"backspace_at_the_end", "abc" + bs + bs, "a", 22},
        edit_case{"delete_at_the_start", "abc" + left + left + left + del + del, "c", 21},
        edit_case{"right_after_left", "abc" + left + left + right + "X", "abXc", 24},
        // The keys that cannot be carried out beep and change nothing.
        edit_case{"left_at_the_start", left + "a", "a", 22},
        edit_case{"backspace_at_the_start", bs + "ab" + left + left + bs, "ab", 21},
        edit_case{"right_at_the_end", "ab" + right, "ab", 23},
        edit_case{"delete_at_the_end", "ab" + del, "ab", 23},
        edit_case{"home_up_and_function_keys", "ab" + home + up + f1 + "\0\0"s + "c", "abc", 24},
        // Every other code is a character.
        edit_case{"tab_escape_and_high_codes_are_inserted", "a\t\x1b" "b\xc8", "a\t\x1b" "b\xc8", 26}));

TEST(editor, holds_at_most_capacity_less_one_characters) {
    edited names = edit(std::string(63, 'n') + "xy\r", 64);
    EXPECT_EQ(names.text, std::string(63, 'n'));
    edited numbers = edit("123456789\r", 9);
    EXPECT_EQ(numbers.text, "12345678");
    // Room made by a deletion can be typed into again.
    edited again = edit("12345678" + left + bs + "9a\r", 9);
    EXPECT_EQ(again.text, "12345698");
}

TEST(editor, a_long_answer_keeps_its_row_past_column_80) {
    edited e = edit(std::string(63, 'n') + left + left + "\r", 64);
    EXPECT_EQ(e.text, std::string(63, 'n'));
    EXPECT_EQ(e.row, 3);
    EXPECT_EQ(e.col, 78);  // held at 80, then two to the left
}

TEST(editor, keys_typed_ahead_of_enter_are_discarded) {
    plat::fake_console("ab\rcd" + left + "\r", true);
    char buff[64];
    boardmill::charin(buff, 64);
    EXPECT_STREQ(buff, "ab");
    EXPECT_FALSE(plat::kbhit());
}

TEST(editor, end_of_keyboard_input_ends_with_status_4) {
    edited e = edit("abc");
    EXPECT_EQ(e.status, 4);
}

// --- the dialogue ---

struct dialogue_run {
    int status = 0;
    std::string out;
    boardmill::settings job;
};

// The seven answers; each entry may hold several attempts (refused first).
using answers = std::vector<std::vector<std::string>>;

answers plain() { return {{"top.plt"}, {"bottom.plt"}, {"drill.plt"}, {"10"}, {"200"}, {"5"}, {"1.5"}}; }

std::string keys_of(const answers& a) {
    std::string k;
    for (const auto& field : a)
        for (const auto& attempt : field) k += attempt + "\r";
    return k;
}

dialogue_run ask(const answers& a) {
    plat::fake_console(keys_of(a));
    dialogue_run r;
    try {
        boardmill::datain(r.job);
    } catch (const plat::exit_request& e) {
        r.status = e.status;
    }
    r.out = plat::fake_stdout();
    return r;
}

std::string refusals(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "\r\nHibas parameter!";
    return s;
}

TEST(dialogue, fills_the_job_and_prints_nothing_on_standard_output) {
    dialogue_run r = ask(plain());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_STREQ(r.job.top_plot, "top.plt");
    EXPECT_STREQ(r.job.bottom_plot, "bottom.plt");
    EXPECT_STREQ(r.job.drill_plot, "drill.plt");
    EXPECT_EQ(r.job.cut, 10);
    EXPECT_EQ(r.job.depth, 200);
    EXPECT_EQ(r.job.pen, 5);
    EXPECT_EQ(r.job.rate, 1.5f);
    EXPECT_STREQ(boardmill::files::top_program, "top.mil");
    EXPECT_STREQ(boardmill::files::bottom_program, "bottom.mil");
    EXPECT_STREQ(boardmill::files::drill_program, "drill.mil");
    const char* rows[] = {"A Top file neve:    top.plt", "A Bottom file neve: bottom.plt", "A Drill file neve:  drill.plt",
                          "Fogasmelyseg:       10",     "Furatmelyseg:       200",         "Toll vastagsag:     5",
                          "Nagyitasi arany:    1.5"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(plat::screen_row(i + 1), rows[i]);
    auto pos = plat::_gettextposition();
    EXPECT_EQ(pos.row, 8);
    EXPECT_EQ(pos.col, 1);
}

struct field_case {
    const char* name;
    int field;  // 3 cut, 4 drill depth, 5 pen width, 6 magnification
    std::vector<std::string> attempts;
    size_t refused;
    double value;
};

void PrintTo(const field_case& c, std::ostream* os) { *os << c.name; }

class dialogue_fields : public ::testing::TestWithParam<field_case> {};

TEST_P(dialogue_fields, keep_asking_until_the_value_fits) {
    const auto& c = GetParam();
    answers a = plain();
    a[static_cast<size_t>(c.field)] = c.attempts;
    dialogue_run r = ask(a);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, refusals(c.refused));
    const auto& b = r.job;
    double got = c.field == 3 ? b.cut : c.field == 4 ? b.depth : c.field == 5 ? b.pen : static_cast<double>(b.rate);
    EXPECT_EQ(got, c.value);
    // Each refusal takes the answer's row and the message's.
    EXPECT_EQ(plat::_gettextposition().row, static_cast<int>(8 + 2 * c.refused));
}

INSTANTIATE_TEST_SUITE_P(
    ranges, dialogue_fields,
    ::testing::Values(
        field_case{"cut_0", 3, {"0"}, 0, 0}, field_case{"cut_100", 3, {"100"}, 0, 100},
        field_case{"cut_101_refused", 3, {"101", "7"}, 1, 7}, field_case{"cut_minus_1_refused", 3, {"-1", "7"}, 1, 7},
        field_case{"drill_0", 4, {"0"}, 0, 0}, field_case{"drill_1000", 4, {"1000"}, 0, 1000},
        field_case{"drill_1001_refused", 4, {"1001", "-5", "999"}, 2, 999},
        field_case{"pen_1", 5, {"1"}, 0, 1}, field_case{"pen_100", 5, {"100"}, 0, 100},
        field_case{"pen_0_and_101_refused", 5, {"0", "101", "3"}, 2, 3},
        field_case{"rate_minus_10", 6, {"-10"}, 0, -10}, field_case{"rate_10", 6, {"10"}, 0, 10},
        field_case{"rate_10_5_refused", 6, {"10.5", "-10.01", "0"}, 2, 0},
        field_case{"rate_negative_accepted", 6, {"-0.25"}, 0, -0.25}));

INSTANTIATE_TEST_SUITE_P(
    conversions, dialogue_fields,
    ::testing::Values(
        field_case{"hex_cut", 3, {"0x20"}, 0, 32}, field_case{"octal_cut", 3, {"010"}, 0, 8},
        field_case{"trailing_text_ignored", 3, {"12abc"}, 0, 12}, field_case{"blanks_before_a_number", 3, {"  +9"}, 0, 9},
        field_case{"hex_past_the_range", 4, {"0x3e9", "0x3e8"}, 1, 1000},
        // Slots start at 0 and keep the last converted value.
        field_case{"no_number_first_gives_0", 3, {"abc"}, 0, 0},
        field_case{"no_number_first_refused_for_the_pen", 5, {"abc", "4"}, 1, 4},
        field_case{"no_number_keeps_a_refused_value", 5, {"200", "abc", "", "6"}, 3, 6},
        field_case{"empty_magnification_keeps_1", 6, {""}, 0, 1},
        field_case{"empty_after_a_refused_20_stays_refused", 6, {"20", "", "x", "2"}, 3, 2},
        field_case{"fraction_forms", 6, {".5"}, 0, 0.5}, field_case{"trailing_point", 6, {"5."}, 0, 5},
        field_case{"exponent", 6, {"25e-1"}, 0, 2.5}, field_case{"exponent_without_digits_is_left", 6, {"2e"}, 0, 2},
        field_case{"exponent_sign_without_digits_is_left", 6, {"3E+x"}, 0, 3},
        field_case{"rounded_once_to_float", 6, {"0.1"}, 0, static_cast<double>(0.1f)},
        // Decimal text only for the magnification.
        field_case{"hex_magnification_reads_0", 6, {"0x10"}, 0, 0},
        field_case{"inf_is_no_number", 6, {"inf"}, 0, 1}, field_case{"nan_is_no_number", 6, {"-NAN"}, 0, 1},
        field_case{"nan_after_a_refusal_keeps_it", 6, {"11", "nan", "-3"}, 2, -3},
        field_case{"too_large_for_a_float_refused", 6, {"9e99", "-1e39", "3"}, 2, 3},
        field_case{"tiny_value_accepted", 6, {"1e-50"}, 0, 0}));

TEST(dialogue, names_take_63_characters) {
    answers a = plain();
    a[1] = {std::string(64, 'b')};
    EXPECT_EQ(std::string(ask(a).job.bottom_plot), std::string(63, 'b'));
}

TEST(dialogue, numbers_take_8_characters) {
    answers a = plain();
    a[4] = {"000000100"};  // the ninth digit is refused: octal 00000010 is 8
    EXPECT_EQ(ask(a).job.depth, 8);
}

TEST(dialogue, integers_reach_the_job_only_after_the_last_field) {
    boardmill::settings job;
    job.cut = 77;
    plat::fake_console(keys_of({{"a"}, {"b"}, {"c"}, {"10"}, {"20"}, {"30"}}));
    int status = 0;
    try {
        boardmill::datain(job);
    } catch (const plat::exit_request& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 4);
    EXPECT_EQ(job.cut, 77);
    EXPECT_STREQ(job.drill_plot, "c");
}

TEST(dialogue, rows_past_the_last_scroll_the_screen) {
    // Field 4 starts on row 4; ten refusals bring its answer to row 24.
    answers a = plain();
    a[3] = std::vector<std::string>(12, "500");
    a[3].push_back("50");
    dialogue_run r = ask(a);
    ASSERT_EQ(r.status, 0);
    std::string want = refusals(10);
    want += "\r\nHibas parameter!\r\n";  // from row 24: the message reaches row 25
    want += "\r\nHibas parameter!\r\n";  // on row 25 the message and the next row scroll
    want += "\r\n\r\n\r\n\r\n";          // the accepted answer and three more fields
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.job.cut, 50);
    auto pos = plat::_gettextposition();
    EXPECT_EQ(pos.row, 25);
    EXPECT_EQ(pos.col, 1);
    EXPECT_EQ(plat::screen_row(25), "");
    EXPECT_EQ(plat::screen_row(24), "Nagyitasi arany:    1.5");
    EXPECT_EQ(plat::screen_row(23), "Toll vastagsag:     5");
    EXPECT_EQ(plat::screen_row(21), "Fogasmelyseg:       50");
    EXPECT_EQ(plat::screen_row(20), "Hibas parameter!");
    EXPECT_EQ(plat::screen_row(19), "Fogasmelyseg:       500");
}

TEST(nextrow, moves_to_the_column_of_the_next_row) {
    plat::fake_console("");
    plat::_settextposition(7, 30);
    boardmill::nextrow(5);
    EXPECT_EQ(plat::_gettextposition().row, 8);
    EXPECT_EQ(plat::_gettextposition().col, 5);
    plat::_settextposition(25, 30);
    plat::out("x");
    boardmill::nextrow(1);
    EXPECT_EQ(plat::_gettextposition().row, 25);
    EXPECT_EQ(plat::fake_stdout(), "x\r\n");
    EXPECT_EQ(plat::screen_row(24), std::string(29, ' ') + "x");
}

// --- the real program ---

TEST(dialogue_program, answers_then_the_missing_top_plot_ends_with_status_1) {
    testkit::scratch_dir dir;
    answers a = plain();
    a[5] = {"0", "101", "5"};
    std::string keys;
    for (const auto& f : a)
        for (const auto& t : f) keys += t + "\r\n";  // CR LF is one Enter
    auto r = testkit::run(testkit::bin("boardmill"), dir.path(), keys);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, refusals(2) + "\r\nA file nem megnyithato!\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.files().empty());
}

TEST(dialogue_program, keyboard_input_ending_in_the_dialogue_ends_with_status_4) {
    testkit::scratch_dir dir;
    auto r = testkit::run(testkit::bin("boardmill"), dir.path(), "a\nb\nc\n500\n");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, refusals(1));
    EXPECT_EQ(r.err, "boardmill: keyboard input ended\n");
}

}  // namespace
