// feedfix on devices, FIFOs and names that are the source: standard output
// keeps its bytes ("Hiba" and status 1 for every refusal); standard error
// says why a refusal that protects a file was made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace {

using testkit::listing;
using testkit::read_file;
using testkit::write_file;

const std::string prompts = "Forr\xc3\xa1s: C\xc3\xa9l: ";
const std::string program = "G00 X1 Y1\r\nG01 X2 Y2\r\n";

using testkit::file_case;
const auto nothing = testkit::nothing_planted;

class feedfix_files : public ::testing::TestWithParam<file_case> {};

TEST_P(feedfix_files, give_the_status_the_messages_and_the_folder_of_the_rule) {
    const file_case& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / "in.mil", program);
    TESTKIT_REQUIRE(c.plant(d), c.name);
    testkit::run_options opt;
    opt.args = {"5", testkit::bin("feedfix")};  // a run that would hang ends as 124
    auto r = testkit::run("/usr/bin/timeout", d.path(), c.input, opt);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.status == 0 ? prompts : prompts + "Hiba\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(listing(d.path()), c.after);
    EXPECT_EQ(read_file(d / "in.mil"), program);
}

INSTANTIATE_TEST_SUITE_P(
    table, feedfix_files,
    ::testing::Values(
        file_case{"copy_to_a_device_writes_into_it_and_leaves_it_a_device",
                  [](const testkit::scratch_dir& d) { return testkit::make_null_device(d / "null"); },
                  {}, 0, "", {"in.mil", "null c"}, "in.mil null\n"},
        file_case{"copy_onto_the_source_is_refused_and_says_so", nothing, {}, 1,
                  "feedfix: the target in.mil is the source in.mil\n", {"in.mil"}, "in.mil in.mil\n"},
        file_case{"copy_through_a_link_to_the_source_is_refused_and_says_so",
                  [](const testkit::scratch_dir& d) { return ::symlink("in.mil", (d / "l.mil").c_str()) == 0; },
                  {}, 1, "feedfix: the target l.mil is the source in.mil\n",
                  {"in.mil", "l.mil -> in.mil"}, "in.mil l.mil\n"},
        file_case{"a_source_at_the_temporary_name_is_refused_and_says_so",
                  [](const testkit::scratch_dir& d) { return ::symlink("in.mil", (d / "o.mil.tmp").c_str()) == 0; },
                  {}, 1, "feedfix: the temporary file o.mil.tmp is the source o.mil.tmp\n",
                  {"in.mil", "o.mil.tmp -> in.mil"}, "o.mil.tmp o.mil\n"},
        file_case{"a_fifo_as_source_is_refused_without_waiting_for_a_writer",
                  [](const testkit::scratch_dir& d) { return testkit::make_fifo(d / "pipe"); }, {}, 1,
                  "feedfix: cannot read pipe: not a regular file\n", {"in.mil", "pipe |"}, "pipe o.mil\n"},
        file_case{"a_device_as_source_is_refused",
                  [](const testkit::scratch_dir& d) { return testkit::make_null_device(d / "zero"); },
                  {}, 1, "feedfix: cannot read zero: not a regular file\n", {"in.mil", "zero c"}, "zero o.mil\n"},
        // Other failures are told by "Hiba" alone, as they always were.
        file_case{"a_missing_source_is_hiba_alone", nothing, {}, 1, "", {"in.mil"}, "none.mil o.mil\n"},
        file_case{"a_target_in_a_missing_folder_is_hiba_alone", nothing, {}, 1, "", {"in.mil"}, "in.mil no/o.mil\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(feedfix_files, a_fifo_as_target_gets_the_copy_and_stays_a_fifo) {
    testkit::scratch_dir d;
    write_file(d / "in.mil", program);
    ASSERT_TRUE(testkit::make_fifo(d / "pipe"));
    testkit::fifo_reader reader(d / "pipe");
    auto r = testkit::run(testkit::bin("feedfix"), d.path(), "in.mil pipe\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);
    EXPECT_EQ(reader.got(), "G01 X1 Y1\r\nG01 X2 Y2\r\n\r\n");
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"in.mil", "pipe |"}));
}

TEST(feedfix_files, a_target_link_keeps_working_and_its_file_is_replaced) {
    testkit::scratch_dir d;
    write_file(d / "in.mil", program);
    ::mkdir((d / "sub").c_str(), 0755);
    write_file(d / "sub/real.mil", "old");
    ASSERT_EQ(::symlink("sub/real.mil", (d / "l.mil").c_str()), 0);
    auto r = testkit::run(testkit::bin("feedfix"), d.path(), "in.mil l.mil\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(d / "sub/real.mil"), "G01 X1 Y1\r\nG01 X2 Y2\r\n\r\n");
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"in.mil", "l.mil -> sub/real.mil", "sub/"}));
    EXPECT_EQ(listing(d / "sub"), std::vector<std::string>{"real.mil"});
}

}  // namespace
