// What the two styles of the line editor do differently; the editing keys
// themselves are pinned by each program's dialogue tests.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/console.h"
#include "platform/lineedit.h"

namespace {

const plat::line_style bell_style{plat::line_style::bell_char, false};
const plat::line_style speaker_style{plat::line_style::speaker, true};

struct refusal_case {
    const char* name;
    std::string keys;  // before Enter
    int refusals;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class refused_key : public ::testing::TestWithParam<refusal_case> {};

// A refused key is a bell byte on standard output in one style and nothing
// there in the other; the text is the same in both.
TEST_P(refused_key, rings_on_standard_output_or_on_the_speaker) {
    const auto& c = GetParam();
    for (const auto* style : {&bell_style, &speaker_style}) {
        plat::fake_console(c.keys + "\r");
        char buff[4];
        plat::edit_line(buff, 3, *style);
        EXPECT_STREQ(buff, "ab");
        std::string bells(style == &bell_style ? static_cast<size_t>(c.refusals) : 0u, '\a');
        EXPECT_EQ(plat::fake_stdout(), bells);
    }
}

INSTANTIATE_TEST_SUITE_P(
    keys, refused_key,
    ::testing::Values(refusal_case{"none", "ab", 0}, refusal_case{"left_at_the_start", "\x1b[Dab", 1},
                      refusal_case{"delete_at_the_end", "ab\x1b[3~", 1},
                      refusal_case{"past_the_capacity", "abcd", 2},
                      refusal_case{"unknown_special_keys", "a\x1b[Ab\x1b[5~", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// An insert at column 80: the text wraps in the screen model, so the blank
// echoed after it lands on the first cell of the next row. The cursor is
// held at column 80 of its row either way.
TEST(line_editor, the_blank_after_an_insert_at_column_80_clears_the_next_row_start) {
    for (const auto* style : {&bell_style, &speaker_style}) {
        plat::fake_console("x\r");
        plat::gotoxy(1, 2);
        plat::out("below");
        plat::gotoxy(80, 1);
        char buff[8];
        plat::edit_line(buff, sizeof buff, *style);
        EXPECT_STREQ(buff, "x");
        EXPECT_EQ(plat::wherex(), 80);
        EXPECT_EQ(plat::wherey(), 1);
        EXPECT_EQ(plat::screen_row(1), std::string(79, ' ') + "x");
        EXPECT_EQ(plat::screen_row(2), style->blank_after_insert ? " elow" : "below");
    }
}

}  // namespace
