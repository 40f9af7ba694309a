#include <gtest/gtest.h>

#include "platform/keys.h"

namespace {

struct key_case {
    const char* name;
    std::string bytes;
    std::deque<int> codes;
};

class key_decoding : public ::testing::TestWithParam<key_case> {};

TEST_P(key_decoding, gives_the_dos_key_codes) {
    EXPECT_EQ(plat::decode_all(GetParam().bytes), GetParam().codes);
}

std::string nul(std::string s) { return std::string("\0", 1) + s; }

INSTANTIATE_TEST_SUITE_P(
    table, key_decoding,
    ::testing::Values(
        key_case{"plain_bytes", "ab1", {'a', 'b', '1'}},
        key_case{"cr_is_enter", "a\r", {'a', 13}},
        key_case{"lf_is_enter", "a\n", {'a', 13}},
        key_case{"crlf_is_one_enter", "a\r\nb", {'a', 13, 'b'}},
        key_case{"two_crs_are_two_enters", "\r\r\n", {13, 13}},
        key_case{"lf_cr_are_two_enters", "\n\r", {13, 13}},
        key_case{"del_and_bs_are_backspace", "\x7f\b", {8, 8}},
        key_case{"csi_arrows", "\x1b[D\x1b[C\x1b[A\x1b[B", {0, 75, 0, 77, 0, 72, 0, 80}},
        key_case{"ss3_arrows", "\x1bOD\x1bOC\x1bOA\x1bOB", {0, 75, 0, 77, 0, 72, 0, 80}},
        key_case{"home_end", "\x1b[H\x1bOH\x1b[1~\x1b[F\x1bOF\x1b[4~", {0, 71, 0, 71, 0, 71, 0, 79, 0, 79, 0, 79}},
        key_case{"insert_delete_pages", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0, 82, 0, 83, 0, 73, 0, 81}},
        key_case{"unknown_complete_sequences", "\x1b[1;5D\x1b[15~\x1bOP\x1b[ x", {0, 0, 0, 0, 0, 0, 0, 0}},
        key_case{"lone_esc_at_end", "a\x1b", {'a', 27}},
        key_case{"esc_then_other_byte", "\x1bx", {27, 'x'}},
        key_case{"esc_esc", "\x1b\x1b[D", {27, 0, 75}},
        key_case{"broken_csi_gives_esc_and_its_bytes", "\x1b[1\x01", {27, '[', '1', 1}},
        key_case{"csi_cut_by_end", "\x1b[", {27, '['}},
        key_case{"ss3_cut_by_end", "\x1bO", {27, 'O'}},
        key_case{"param_after_intermediate_breaks", "\x1b[ 1D", {27, '[', ' ', '1', 'D'}},
        key_case{"nul_prefix_is_special_key", nul("K") + nul("M"), {0, 'K', 0, 'M'}},
        key_case{"nul_at_end_is_end_of_input", std::string("a\0", 2), {'a'}},
        key_case{"high_bytes_pass", "\xe9\x82", {0xe9, 0x82}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(key_decoder, enter_is_given_without_waiting_for_the_byte_after_cr) {
    plat::key_decoder d;
    d.push('\r');
    EXPECT_EQ(d.next(), 13);
    EXPECT_EQ(d.next(), -1);  // needs more, but the Enter came at once
    d.push('\n');
    d.push('x');
    EXPECT_EQ(d.next(), 'x');
}

TEST(key_decoder, esc_waits_for_what_follows) {
    plat::key_decoder d;
    d.push(27);
    EXPECT_EQ(d.next(), -1);
    d.push('[');
    EXPECT_EQ(d.next(), -1);
    d.push('D');
    EXPECT_EQ(d.next(), 0);
    EXPECT_EQ(d.next(), 75);
    EXPECT_EQ(d.next(), -1);
    d.end();
    EXPECT_EQ(d.next(), -2);
}

}  // namespace
