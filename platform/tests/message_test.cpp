#include <gtest/gtest.h>

#include <cstdio>

#include "platform/message.h"

namespace {

constexpr plat::message same_file{2, "{} would replace the input {}"};
constexpr plat::message note{0, "{} moves"};

TEST(message, arguments_fill_the_places_in_order_and_missing_ones_leave_nothing) {
    EXPECT_EQ(plat::format(same_file, {"out.svg", "in.mil"}), "out.svg would replace the input in.mil");
    EXPECT_EQ(plat::format(same_file, {"out.svg"}), "out.svg would replace the input ");
    EXPECT_EQ(plat::format(note, {"3", "ignored"}), "3 moves");
    // Braces in an argument are text, not places.
    EXPECT_EQ(plat::format(note, {"{}"}), "{} moves");
}

TEST(message, a_failure_carries_the_status_of_its_message) {
    try {
        throw plat::failure(same_file, {"a", "b"});
    } catch (const plat::failure& f) {
        EXPECT_EQ(f.status(), 2);
        EXPECT_STREQ(f.what(), "a would replace the input b");
    }
}

TEST(message, report_prints_one_line_with_the_program_and_returns_the_status) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(plat::report(f, "milview", same_file, {"x.svg", "x.mil"}), 2);
    std::rewind(f);
    char buf[128] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "milview: x.svg would replace the input x.mil\n");
}

}  // namespace
