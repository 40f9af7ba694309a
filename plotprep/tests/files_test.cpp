// What plotprep does with the files it is given: devices, FIFOs and links as
// outputs, an output that is the input, and inputs that are not files.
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

const char* drill = "M48\nINCH\n%\nX1.0Y0\nM30\n";
const char* plot = "PU;PA1000,0;\r\nPU;PA1000,0;\r\nPU;PA1000,0;\r\nPD;PA1000,0;\r\nPU;PA1000,0;\r\n";

testkit::run_result plotprep(const testkit::scratch_dir& d, std::vector<std::string> args) {
    testkit::run_options o;
    o.args = std::move(args);
    return testkit::run(testkit::bin("plotprep"), d.path(), "", o);
}

using testkit::file_case;
const auto nothing = testkit::nothing_planted;

class plotprep_files : public ::testing::TestWithParam<file_case> {};

TEST_P(plotprep_files, give_the_status_the_message_and_the_folder_of_the_rule) {
    const file_case& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / "a.drl", drill);
    TESTKIT_REQUIRE(c.plant(d), c.name);
    auto r = plotprep(d, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
        EXPECT_NE(r.err.find("moves written"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    }
    EXPECT_EQ(listing(d.path()), c.after);
    EXPECT_EQ(read_file(d / "a.drl"), drill);
}

INSTANTIATE_TEST_SUITE_P(
    table, plotprep_files,
    ::testing::Values(
        file_case{"plot_to_a_device_writes_into_it_and_leaves_it_a_device",
                  [](const testkit::scratch_dir& d) { return testkit::make_null_device(d / "null"); },
                  {"a.drl", "null"}, 0, "", {"a.drl", "null c"}},
        file_case{"plot_through_a_link_replaces_its_target_and_keeps_the_link",
                  [](const testkit::scratch_dir& d) {
                      write_file(d / "old.plt", "old");
                      return ::symlink("old.plt", (d / "drill.plt").c_str()) == 0;
                  },
                  {"a.drl", "drill.plt"}, 0, "", {"a.drl", "drill.plt -> old.plt", "old.plt"}},
        file_case{"plot_over_its_own_input_is_refused", nothing, {"a.drl", "a.drl"}, 2,
                  "plotprep: the output a.drl is the input a.drl", {"a.drl"}},
        file_case{"plot_through_a_link_to_the_input_is_refused",
                  [](const testkit::scratch_dir& d) { return ::symlink("a.drl", (d / "l.plt").c_str()) == 0; },
                  {"a.drl", "l.plt"}, 2, "plotprep: the output l.plt is the input a.drl", {"a.drl", "l.plt -> a.drl"}},
        file_case{"a_fifo_as_input_is_refused_without_waiting_for_a_writer",
                  [](const testkit::scratch_dir& d) { return testkit::make_fifo(d / "pipe"); }, {"pipe", "o.plt"}, 1,
                  "plotprep: pipe: error: cannot read pipe: not a regular file", {"a.drl", "pipe |"}},
        file_case{"a_device_as_input_is_refused",
                  [](const testkit::scratch_dir& d) { return testkit::make_null_device(d / "zero"); },
                  {"zero", "o.plt"}, 1, "plotprep: zero: error: cannot read zero: not a regular file",
                  {"a.drl", "zero c"}},
        file_case{"a_missing_input_is_named_with_the_reason", nothing, {"none.gbr", "o.plt"}, 1,
                  "plotprep: none.gbr: error: cannot open none.gbr: No such file or directory", {"a.drl"}},
        file_case{"a_plot_into_a_missing_folder_is_named_with_the_reason", nothing, {"a.drl", "no/o.plt"}, 1,
                  "plotprep: a.drl: error: cannot write no/o.plt: No such file or directory", {"a.drl"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(plotprep_files, a_fifo_as_output_gets_the_plot_and_stays_a_fifo) {
    testkit::scratch_dir d;
    write_file(d / "a.drl", drill);
    ASSERT_TRUE(testkit::make_fifo(d / "pipe"));
    testkit::fifo_reader reader(d / "pipe");
    auto r = plotprep(d, {"a.drl", "pipe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reader.got(), plot);
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"a.drl", "pipe |"}));
}

TEST(plotprep_files, dev_stdout_as_output_writes_the_plot_to_standard_output) {
    testkit::scratch_dir d;
    write_file(d / "a.drl", drill);
    auto r = plotprep(d, {"a.drl", "/dev/stdout"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plot);
    struct stat st;
    ASSERT_EQ(::lstat("/dev/stdout", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(listing(d.path()), std::vector<std::string>{"a.drl"});
}

}  // namespace
