#include <gtest/gtest.h>

#include "platform/console.h"

namespace {

TEST(screen_model, cursor_follows_printed_text) {
    plat::fake_console("");
    plat::out("abc");
    EXPECT_EQ(plat::wherex(), 4);
    EXPECT_EQ(plat::wherey(), 1);
    plat::out("\nxy");  // a text-mode newline is CR LF
    EXPECT_EQ(plat::wherex(), 3);
    EXPECT_EQ(plat::wherey(), 2);
    plat::out("\r");
    EXPECT_EQ(plat::wherex(), 1);
    plat::out("\a");
    EXPECT_EQ(plat::wherex(), 1);
    EXPECT_EQ(plat::screen_row(1), "abc");
    EXPECT_EQ(plat::screen_row(2), "xy");
}

TEST(screen_model, newline_on_the_last_row_scrolls) {
    plat::fake_console("");
    for (int i = 1; i <= 25; ++i) {
        plat::gotoxy(1, i);
        plat::print("row%d", i);
    }
    EXPECT_EQ(plat::wherey(), 25);
    plat::out("\r\n");
    EXPECT_EQ(plat::wherey(), 25);
    EXPECT_EQ(plat::wherex(), 1);
    EXPECT_EQ(plat::screen_row(1), "row2");
    EXPECT_EQ(plat::screen_row(24), "row25");
    EXPECT_EQ(plat::screen_row(25), "");
}

TEST(screen_model, text_wraps_at_column_80) {
    plat::fake_console("");
    plat::out(std::string(79, 'a'));
    EXPECT_EQ(plat::wherex(), 80);
    plat::out("bc");
    EXPECT_EQ(plat::wherex(), 2);
    EXPECT_EQ(plat::wherey(), 2);
    EXPECT_EQ(plat::screen_row(1), std::string(79, 'a') + "b");
    EXPECT_EQ(plat::screen_row(2), "c");
}

TEST(screen_model, console_output_moves_the_cursor_but_not_standard_output) {
    plat::fake_console("");
    plat::out("A:");
    plat::cprintf("%s ", "xyz");
    EXPECT_EQ(plat::wherex(), 7);
    plat::gotoxy(4, 1);
    plat::out("!");
    EXPECT_EQ(plat::fake_stdout(), "A:!");
    EXPECT_EQ(plat::screen_row(1), "A:x!z");
}

TEST(screen_model, moves_past_column_80_keep_the_row) {
    plat::fake_console("");
    plat::_settextposition(25, 85);
    EXPECT_EQ(plat::_gettextposition().row, 25);
    EXPECT_EQ(plat::_gettextposition().col, 80);
}

TEST(scripted_keys, special_keys_arrive_as_two_codes_and_end_of_input_quits_with_4) {
    plat::fake_console("a\x1b[D\r");
    EXPECT_EQ(plat::getch(), 'a');
    EXPECT_EQ(plat::getch(), 0);
    EXPECT_EQ(plat::getch(), 75);
    EXPECT_EQ(plat::getch(), 13);
    try {
        plat::getch();
        FAIL() << "no end of input";
    } catch (const plat::exit_request& e) {
        EXPECT_EQ(e.status, 4);
    }
}

TEST(scripted_keys, kbhit_only_sees_typed_ahead_keys) {
    plat::fake_console("xy");
    EXPECT_FALSE(plat::kbhit());
    plat::fake_console("xy", true);
    EXPECT_TRUE(plat::kbhit());
    plat::getch();
    plat::getch();
    EXPECT_FALSE(plat::kbhit());
}

}  // namespace
