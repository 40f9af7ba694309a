// The console line editor on the scripted console: key
// sequences and the text, the bells on standard output and the console row
// of the screen model.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "pixmill/charin.h"
#include "platform/console.h"

namespace {

// Keys as a script types them.
const std::string left = "\x1b[D", right = "\x1b[C", del = "\x1b[3~", bs = "\b";

struct edit_case {
    const char* name;
    int num;           // capacity
    std::string keys;  // Enter is added
    std::string text;  // resulting text
    int bells;
    std::string row;  // console row after the prompt "Q:"
    int col;          // console cursor column at the end
};

void PrintTo(const edit_case& c, std::ostream* os) { *os << c.name; }

class charin_edit : public ::testing::TestWithParam<edit_case> {};

TEST_P(charin_edit, text_bells_and_console_row) {
    const auto& c = GetParam();
    plat::fake_console(c.keys + "\r");
    plat::out("Q:");
    char buff[64];
    std::memset(buff, 'z', sizeof buff);
    pixmill::charin(buff, static_cast<int16_t>(c.num));
    EXPECT_EQ(std::string(buff), c.text);
    EXPECT_EQ(plat::fake_stdout(), "Q:" + std::string(static_cast<size_t>(c.bells), '\a'));
    EXPECT_EQ(plat::screen_row(1), "Q:" + c.row);
    EXPECT_EQ(plat::wherex(), c.col);
    EXPECT_EQ(plat::wherey(), 1);
}

const std::string s38(38, 'n');

INSTANTIATE_TEST_SUITE_P(
    keys, charin_edit,
    ::testing::Values(
        edit_case{"enter_alone", 39, "", "", 0, "", 3},
        edit_case{"plain_text", 39, "abc", "abc", 0, "abc", 6},
        edit_case{"capacity_2_keeps_one", 2, "ab", "a", 1, "a", 4},
        edit_case{"capacity_39_keeps_38", 39, s38 + "xy", s38, 2, s38, 41},
        edit_case{"capacity_1_takes_nothing", 1, "a", "", 1, "", 3},
        edit_case{"capacity_0_takes_nothing", 0, "a", "", 1, "", 3},
        edit_case{"negative_capacity_takes_nothing", -5, "ab", "", 2, "", 3},
        edit_case{"insert_in_the_middle", 39, "abc" + left + left + "X", "aXbc", 0, "aXbc", 5},
        edit_case{"insert_at_the_start", 39, "bc" + left + left + "a", "abc", 0, "abc", 4},
        edit_case{"backspace_in_the_middle", 39, "abc" + left + bs, "ac", 0, "ac", 4},
        edit_case{"backspace_at_the_end", 39, "abc" + bs, "ab", 0, "ab", 5},
        edit_case{"backspace_del_key_127", 39, "abc\x7f", "ab", 0, "ab", 5},
        edit_case{"delete_in_the_middle", 39, "abc" + left + del, "ab", 0, "ab", 5},
        edit_case{"delete_at_the_start", 39, "abc" + left + left + left + del, "bc", 0, "bc", 3},
        edit_case{"left_on_empty_rings", 39, left, "", 1, "", 3},
        edit_case{"right_at_the_end_rings", 39, "ab" + right, "ab", 1, "ab", 5},
        edit_case{"delete_at_the_end_rings", 39, "ab" + del, "ab", 1, "ab", 5},
        edit_case{"backspace_at_the_start_rings", 39, "ab" + left + left + bs, "ab", 1, "ab", 3},
        edit_case{"left_past_the_start_rings", 39, "a" + left + left, "a", 1, "a", 3},
        edit_case{"right_moves_back", 39, "abc" + left + left + right + "X", "abXc", 0, "abXc", 6},
        edit_case{"full_text_refuses_an_insert_in_the_middle", 3, "ab" + left + "c", "ab", 1, "ab", 4},
        edit_case{"delete_then_insert_when_full", 3, "ab" + left + del + "c", "ac", 0, "ac", 5},
        edit_case{"other_special_keys_ring", 39,
                  "a\x1b[A\x1b[B\x1b[H\x1b[F\x1b[2~\x1b[5~\x1b[6~\x1bOP" + std::string("\0;", 2), "a", 9, "a", 4},
        edit_case{"special_codes_by_nul", 39, "ab" + std::string("\0K\0K", 4) + "X" + std::string("\0M\0S", 4), "Xa",
                  0, "Xa", 5},
        edit_case{"tab_and_esc_are_characters", 39, "a\tb\x1bxc", "a\tb\x1bxc", 0, "a\tb\x1bxc", 9},
        edit_case{"high_codes_are_characters", 39, "\xe9\xff", "\xe9\xff", 0, "\xe9\xff", 5},
        edit_case{"backspace_everything", 39, "abc" + bs + bs + bs + bs, "", 1, "", 3},
        edit_case{"delete_everything", 39, "abc" + left + left + left + del + del + del + del, "", 1, "", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(charin, the_buffer_is_emptied_on_entry) {
    plat::fake_console("\r");
    char buff[8] = "old";
    pixmill::charin(buff, 8);
    EXPECT_EQ(buff[0], 0);
}

TEST(charin, prints_no_newline_and_no_prompt) {
    plat::fake_console("hello\r");
    char buff[39];
    pixmill::charin(buff, 39);
    EXPECT_EQ(plat::fake_stdout(), "");
    EXPECT_EQ(plat::wherex(), 6);
    EXPECT_EQ(plat::wherey(), 1);
}

TEST(charin, keys_typed_ahead_are_discarded_at_enter) {
    plat::fake_console("ab\rcd\r", true);
    char buff[39];
    pixmill::charin(buff, 39);
    EXPECT_STREQ(buff, "ab");
    EXPECT_FALSE(plat::kbhit());
    // Nothing is left for the next question: the keyboard has ended.
    try {
        pixmill::charin(buff, 39);
        ADD_FAILURE() << "read past the discarded keys";
    } catch (const plat::exit_request& e) {
        EXPECT_EQ(e.status, 4);
    }
}

TEST(charin, without_type_ahead_the_next_line_is_kept) {
    plat::fake_console("ab\rcd\r");
    char buff[39];
    pixmill::charin(buff, 39);
    EXPECT_STREQ(buff, "ab");
    pixmill::charin(buff, 39);
    EXPECT_STREQ(buff, "cd");
}

TEST(charin, the_edit_follows_the_cursor_where_the_caller_left_it) {
    plat::fake_console("xyz" + left + bs + "\r");
    plat::out("\n\nName:");
    char buff[39];
    pixmill::charin(buff, 39);
    EXPECT_STREQ(buff, "xz");
    EXPECT_EQ(plat::screen_row(3), "Name:xz");
    EXPECT_EQ(plat::wherex(), 7);
    EXPECT_EQ(plat::wherey(), 3);
}

TEST(charin, end_of_input_before_enter_is_status_4) {
    plat::fake_console("abc");
    char buff[39];
    try {
        pixmill::charin(buff, 39);
        ADD_FAILURE() << "returned without Enter";
    } catch (const plat::exit_request& e) {
        EXPECT_EQ(e.status, 4);
    }
}

}  // namespace
