// feedfix end to end: the real program in a scratch directory, names on
// standard input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;

const std::string prompts = "Forr\xc3\xa1s: C\xc3\xa9l: ";

struct copy_case {
    const char* name;
    std::string source;
    std::string target;
};

class feedfix_copy : public ::testing::TestWithParam<copy_case> {};

TEST_P(feedfix_copy, writes_the_expected_target) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / "in.mil", c.source);
    auto r = testkit::run(testkit::bin("feedfix"), d.path(), "in.mil\r\nout.mil\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);
    EXPECT_EQ(read_file(d / "out.mil"), c.target);
    EXPECT_FALSE(testkit::exists(d / "out.mil.tmp"));
}

const std::string long_line = std::string(5000, 'X') + "G00" + std::string(3000, 'Y');

INSTANTIATE_TEST_SUITE_P(
    lines, feedfix_copy,
    ::testing::Values(
        copy_case{"crlf_lines_get_an_extra_empty_line", "G00 X0 Y0\r\nG01 X5 Y5\r\n",
                  "G01 X0 Y0\r\nG01 X5 Y5\r\n\r\n"},
        copy_case{"no_final_line_end", "G00 X0 Y0\r\nG01 X5 Y5", "G01 X0 Y0\r\nG01 X5 Y5\r\n"},
        copy_case{"empty_source", "", "\r\n"},
        copy_case{"only_the_first_g00_changes", "G00 G00\n", "G01 G00\r\n\r\n"},
        copy_case{"g001_becomes_g011", "G001\n", "G011\r\n\r\n"},
        copy_case{"overlapping_prefix", "GG0G00\n", "GG0G01\r\n\r\n"},
        copy_case{"cr_in_the_middle_vanishes", "G0\r0 X1\n", "G01 X1\r\n\r\n"},
        copy_case{"ctrl_z_ends_the_source", "G00 Z200\n\x1aG00 X1\n", "G01 Z200\r\n\r\n"},
        copy_case{"line_of_79", std::string(79, 'a') + "\nG00\n",
                  std::string(79, 'a') + "\r\nG01\r\n\r\n"},
        copy_case{"line_of_80_is_copied_whole", std::string(80, 'a') + "\nG00\n",
                  std::string(80, 'a') + "\r\nG01\r\n\r\n"},
        copy_case{"long_line_whole_with_its_g00", long_line + "\nG00\n",
                  std::string(5000, 'X') + "G01" + std::string(3000, 'Y') + "\r\nG01\r\n\r\n"},
        copy_case{"nul_bytes_copied_and_searched_past",
                  std::string("a\0b G00\n", 8), std::string("a\0b G01\r\n\r\n", 11)}),
    [](const auto& info) { return std::string(info.param.name); });

struct fail_case {
    const char* name;
    std::string input;  // standard input
};

TEST(feedfix, missing_source_prints_hiba_and_creates_no_target) {
    testkit::scratch_dir d;
    auto r = testkit::run(testkit::bin("feedfix"), d.path(), "nothere.mil out.mil\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, prompts + "Hiba\n");
    EXPECT_TRUE(d.files().empty());
}

TEST(feedfix, input_ending_before_a_name_is_an_error) {
    testkit::scratch_dir d;
    write_file(d / "in.mil", "G00\n");
    for (std::string in : {"", "in.mil", "in.mil   \r\n"}) {
        auto r = testkit::run(testkit::bin("feedfix"), d.path(), in);
        EXPECT_EQ(r.status, 1) << in;
        EXPECT_EQ(r.out, prompts + "Hiba\n") << in;
        EXPECT_EQ(d.files(), std::vector<std::string>{"in.mil"});
    }
}

TEST(feedfix, copy_onto_itself_touches_nothing) {
    testkit::scratch_dir d;
    write_file(d / "in.mil", "G00 X1\r\n");
    ASSERT_EQ(symlink("in.mil", (d / "link.mil").c_str()), 0);
    ASSERT_EQ(link((d / "in.mil").c_str(), (d / "hard.mil").c_str()), 0);
    for (std::string in : {"in.mil in.mil", "in.mil ./in.mil", "in.mil link.mil", "hard.mil in.mil"}) {
        auto r = testkit::run(testkit::bin("feedfix"), d.path(), in + "\n");
        EXPECT_EQ(r.status, 1) << in;
        EXPECT_EQ(r.out, prompts + "Hiba\n") << in;
        EXPECT_EQ(read_file(d / "in.mil"), "G00 X1\r\n") << in;
    }
    EXPECT_EQ(d.files(), (std::vector<std::string>{"hard.mil", "in.mil", "link.mil"}));
}

TEST(feedfix, directories_are_refused_as_source_and_target) {
    testkit::scratch_dir d;
    write_file(d / "in.mil", "G00\n");
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0755), 0);
    for (std::string in : {"dir out.mil", "in.mil dir"}) {
        auto r = testkit::run(testkit::bin("feedfix"), d.path(), in + "\n");
        EXPECT_EQ(r.status, 1) << in;
        EXPECT_EQ(r.out, prompts + "Hiba\n") << in;
    }
    EXPECT_EQ(d.files(), (std::vector<std::string>{"dir", "in.mil"}));
}

TEST(feedfix, failed_write_keeps_the_old_target) {
    testkit::scratch_dir d;
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "G00 X1 Y1\r\n";
    write_file(d / "in.mil", big);
    write_file(d / "out.mil", "old\r\n");
    testkit::run_options opt;
    opt.file_size_limit = 4096;
    auto r = testkit::run(testkit::bin("feedfix"), d.path(), "in.mil out.mil\n", opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, prompts + "Hiba\n");
    EXPECT_EQ(read_file(d / "out.mil"), "old\r\n");
    EXPECT_FALSE(testkit::exists(d / "out.mil.tmp"));
}

TEST(feedfix, target_through_a_link_replaces_the_linked_file) {
    testkit::scratch_dir d;
    write_file(d / "in.mil", "G00 X1\n");
    write_file(d / "real.mil", "old\n");
    ASSERT_EQ(symlink("real.mil", (d / "out.mil").c_str()), 0);
    auto r = testkit::run(testkit::bin("feedfix"), d.path(), "in.mil out.mil\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(d / "real.mil"), "G01 X1\r\n\r\n");
    struct stat st;
    ASSERT_EQ(lstat((d / "out.mil").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(feedfix, names_of_any_length_are_used_whole) {
    testkit::scratch_dir d;
    std::string name(120, 'n');
    write_file(d / name, "G00\n");
    auto r = testkit::run(testkit::bin("feedfix"), d.path(), name + "\n" + name + ".out\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(d / (name + ".out")), "G01\r\n\r\n");
}

TEST(feedfix, name_with_a_nul_byte_names_no_file) {
    testkit::scratch_dir d;
    write_file(d / "in.mil", "G00\n");
    auto r = testkit::run(testkit::bin("feedfix"), d.path(), std::string("in.mil out\0x.mil\n", 17));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, prompts + "Hiba\n");
    EXPECT_EQ(d.files(), std::vector<std::string>{"in.mil"});
}

}  // namespace
