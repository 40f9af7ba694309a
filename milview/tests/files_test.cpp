// What milview does with the files it is given: devices, FIFOs and links
// as outputs, an output that is the program itself, inputs that are not
// files, long names and names that are not UTF-8.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

const char* program = "G00 Z200\r\nX100 Y0\r\nG01 Z-10\r\nX100 Y100\r\nG00 Z2000\r\n";

testkit::run_result milview(const testkit::scratch_dir& d, std::vector<std::string> args) {
    return testkit::run(testkit::bin("milview"), d.path(), "", {std::move(args), {}, -1});
}

using testkit::file_case;
const auto nothing = testkit::nothing_planted;

class milview_files : public ::testing::TestWithParam<file_case> {};

TEST_P(milview_files, give_the_status_the_message_and_the_folder_of_the_rule) {
    const file_case& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / "m.mil", program);
    TESTKIT_REQUIRE(c.plant(d), c.name);
    auto r = milview(d, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    EXPECT_EQ(listing(d.path()), c.after);
    EXPECT_EQ(read_file(d / "m.mil"), program);
    if (c.status == 0) {
        EXPECT_EQ(r.out.rfind("moves: ", 0), 0u) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, milview_files,
    ::testing::Values(
        file_case{"drawing_to_a_device_writes_into_it_and_leaves_it_a_device",
                  [](const testkit::scratch_dir& d) { return testkit::make_null_device(d / "null"); },
                  {"m.mil", "null"}, 0, "", {"m.mil", "null c"}},
        file_case{"drawing_through_a_link_replaces_its_target_and_keeps_the_link",
                  [](const testkit::scratch_dir& d) {
                      write_file(d / "old.svg", "old");
                      return ::symlink("old.svg", (d / "view.svg").c_str()) == 0;
                  },
                  {"m.mil", "view.svg"}, 0, "", {"m.mil", "old.svg", "view.svg -> old.svg"}},
        file_case{"drawing_through_a_link_to_the_program_is_refused",
                  [](const testkit::scratch_dir& d) { return ::symlink("m.mil", (d / "m.svg").c_str()) == 0; },
                  {"m.mil", "m.svg"}, 2, "milview: the drawing m.svg would replace the program m.mil",
                  {"m.mil", "m.svg -> m.mil"}},
        file_case{"drawing_over_a_hard_link_of_the_program_is_refused",
                  [](const testkit::scratch_dir& d) { return ::link((d / "m.mil").c_str(), (d / "h.svg").c_str()) == 0; },
                  {"m.mil", "h.svg"}, 2, "milview: the drawing h.svg would replace the program m.mil",
                  {"h.svg", "m.mil"}},
        // A character device is read once as a stream (a terminal, /dev/stdin);
        // the null device gives an empty program.
        file_case{"a_character_device_as_program_is_read_as_a_stream",
                  [](const testkit::scratch_dir& d) { return testkit::make_null_device(d / "zero"); },
                  {"zero", "z.svg"}, 0, "", {"m.mil", "z.svg", "zero c"}},
        file_case{"a_block_device_as_program_is_refused",
                  [](const testkit::scratch_dir& d) {
                      return ::mknod((d / "disk").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
                  },
                  {"disk", "z.svg"}, 1, "milview: cannot read disk: not a file, a pipe or a terminal",
                  {"disk ?", "m.mil"}},
        file_case{"a_folder_as_program_is_refused_with_the_reason",
                  [](const testkit::scratch_dir& d) { return ::mkdir((d / "dir.mil").c_str(), 0755) == 0; },
                  {"dir.mil", "d.svg"}, 1, "milview: cannot read dir.mil: Is a directory", {"dir.mil/", "m.mil"}},
        file_case{"a_missing_program_is_named_with_the_reason", nothing, {"none.mil", "n.svg"}, 1,
                  "milview: cannot open none.mil: No such file or directory", {"m.mil"}},
        file_case{"a_drawing_into_a_missing_folder_is_named_with_the_reason", nothing, {"m.mil", "no/m.svg"}, 1,
                  "milview: cannot write no/m.svg: No such file or directory", {"m.mil"}},
        file_case{"a_250_byte_drawing_name_is_legal", nothing, {"m.mil", std::string(246, 'v') + ".svg"}, 0,
                  "", {"m.mil", std::string(246, 'v') + ".svg"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(milview_files, a_fifo_as_drawing_gets_the_drawing_and_stays_a_fifo) {
    testkit::scratch_dir d;
    write_file(d / "m.mil", program);
    ASSERT_TRUE(testkit::make_fifo(d / "pipe"));
    testkit::fifo_reader reader(d / "pipe");
    auto r = milview(d, {"m.mil", "pipe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(reader.got().find("<svg "), std::string::npos);
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"m.mil", "pipe |"}));
}

TEST(milview_files, dev_stdout_as_drawing_writes_to_standard_output) {
    testkit::scratch_dir d;
    write_file(d / "m.mil", program);
    auto r = milview(d, {"m.mil", "/dev/stdout"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("<?xml", 0), 0u);
    EXPECT_NE(r.out.find("moves: "), std::string::npos);
    struct stat st;
    ASSERT_EQ(::lstat("/dev/stdout", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(milview_files, the_svg_title_is_valid_xml_whatever_the_program_is_called) {
    // Markup characters, a control byte, a lone continuation byte, a cut
    // sequence and an overlong form, beside well-formed UTF-8.
    const std::string name = "a<&\">\x01\x80\xc3(\xc0\xaf\xc3\xa9.mil";
    testkit::scratch_dir d;
    write_file(d / name, program);
    auto r = milview(d, {name, "t.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = read_file(d / "t.svg");
    size_t at = svg.find("<title>");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(svg.substr(at, svg.find("</title>") - at),
              "<title>a&lt;&amp;&quot;&gt;?\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xc3\xa9.mil");
    // An XML parser agrees.
    auto p = testkit::run("/usr/bin/env", d.path(), "",
                          {{"python3", "-c", "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])", "t.svg"},
                           {},
                           -1});
    if (p.status == 127 && !testkit::under_ci()) GTEST_SKIP() << "no python3";
    EXPECT_EQ(p.status, 0) << p.err;
}

}  // namespace
