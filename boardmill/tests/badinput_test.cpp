// boardmill on plot files it cannot use and on outputs it cannot write: the
// real program in a scratch directory with the dialogue on standard input,
// the exact output and status, and every file of the directory compared
// before and after.
//
// The good board is the one of the whole-job test: a top plot of one move
// from (1000, 2000) to (1010, 2000) (a 64 x 41 image), a bottom plot of one
// move from (3000, 500) to (3000, 510) and a drill plot of two holes. What
// the top layer alone leaves is worked out here; what the later layers
// write is taken from a complete run of the same board, so that "earlier
// programs stay as written" means byte for byte as a good run writes them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

#include "boardmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using fixture::pixels;
using fixture::span;
using fixture::operator+;
using fixture::record;
using testkit::read_file;
using testkit::write_file;

// Every entry of a directory: a file by its bytes, a directory by a mark.
using snapshot = std::map<std::string, std::string>;
const std::string dir_mark = "<directory>";

snapshot snap(const std::string& dir) {
    snapshot s;
    for (auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        auto st = e.symlink_status();
        s[name] = fs::is_directory(st) ? dir_mark : fs::is_fifo(st) ? "<fifo>" : read_file(e.path().string());
    }
    return s;
}

const std::string keys = "top.plt\rbottom.plt\rdrill.plt\r10\r100\r6\r1\r";
const std::string loading = "\r\npass 1 ..";
const std::string bounds = "\r\npass 2 ..";
const std::string copper = "\r\npass 1 ..\r\npass 2 ..\r\npass 3 ..\r\npass 4 ..\r\npass 5 ..";
const std::string no_file = "\r\nA file nem megnyithato!\r\n";
const std::string no_memory = "\r\nNincs eleg memoria!\r\n";
const std::string no_drawing = "\r\nA file nem tartalmaz rajzot!\r\n";
const std::string no_target = "\r\nA cel file nem megnyithato!\r\n";
const std::string not_written = "\r\nA cel file nem megnyithato!\r\n";
const std::string too_large = "\r\nTul nagy koordinata!\r\n";

const std::string top_plot = "PU;PA1000,2000;\r\nPD;PA1010,2000;\r\nPU;PA0,0;\r\n";
const std::string bottom_plot = "PU;PA3000,500;\r\nPD;PA3000,510;\r\nPU;PA0,0;\r\n";
const std::string drill_plot =
    "PU;PA1100,2100;\r\nPU;PA1100,2100;\r\nPU;PA1100,2100;\r\nPD;PA1100,2100;\r\n"
    "PU;PA900,1950;\r\nPU;PA900,1950;\r\nPU;PA900,1950;\r\nPD;PA900,1950;\r\nPU;PA0,0;\r\n";

// The top layer's files, stage by stage. Pass 3 draws (21..30, 20); the
// edge rule along rows leaves (20, 20) and (31, 20), along columns the
// rows 19 and 21 over columns 21..30; the outline is traced from (21, 19)
// with corners (30, 19), (31, 20), (21, 21) and the end (20, 20), and the
// raw program's centre (25, 20) puts (20, 19) at X -12 Y -2 and so on.
snapshot top_pass3() { return {{"result.bmp", fixture::image(64, 41, span(21, 30, 20))}}; }

snapshot top_pass4() {
    return {{"result.bmp", fixture::image(64, 41, {{20, 20}, {31, 20}})},
            {"result2.bmp", fixture::image(64, 41, span(21, 30, 19) + span(21, 30, 21))}};
}

snapshot top_pass5() {
    snapshot s = top_pass4();
    s["result3.bmp"] = fixture::image(64, 41, pixels{{20, 20}, {31, 20}} + span(21, 30, 19) + span(21, 30, 21));
    return s;
}

snapshot top_traced() {
    snapshot s = top_pass5();
    s["trace.swp"] =
        record(9, 1, 0, 1, 30, 19) + record(1, 1, 1, 0, 31, 20) + record(9, 2, 4, 3, 21, 21) + record(9, 2, 4, 5, 20, 20);
    return s;
}

const std::string top_mil =
    "G29\r\nG00 Z200\r\nG00 X-10 Y-2\r\nG00 Z0\r\nG01 Z-10\r\n"
    "G01 X12 Y-2\r\nG01 X15 Y0\r\nG01 X-10 Y2\r\nG01 X-12 Y0\r\nG00 Z2000\r\nG00 X0 Y0\r\n";

snapshot top_done() {
    snapshot s = top_traced();
    s["top.mil"] = top_mil;
    return s;
}

// The files of a complete run of the good board, plot files included.
const snapshot& complete_run() {
    static const snapshot s = [] {
        testkit::scratch_dir d;
        write_file(d / "top.plt", top_plot);
        write_file(d / "bottom.plt", bottom_plot);
        write_file(d / "drill.plt", drill_plot);
        auto r = testkit::run(testkit::bin("boardmill"), d.path(), keys);
        if (r.status != 0) throw std::runtime_error("the good board did not run: " + r.out);
        return snap(d.path());
    }();
    return s;
}

// Of the complete run, the files named.
snapshot from_complete_run(std::initializer_list<const char*> names) {
    snapshot s;
    for (const char* n : names) s[n] = complete_run().at(n);
    return s;
}

snapshot bottom_traced() {
    snapshot s = from_complete_run({"result.bmp", "result2.bmp", "result3.bmp", "trace.swp"});
    s["top.mil"] = top_mil;
    return s;
}

snapshot bottom_done() {
    snapshot s = bottom_traced();
    s["bottom.mil"] = complete_run().at("bottom.mil");
    return s;
}

snapshot join(snapshot a, const snapshot& b) {
    for (auto& [k, v] : b) a[k] = v;
    return a;
}

// ---------------------------------------------------------------- plot files

// A plot file that is a named pipe: opening it for reading would wait for
// a writer that never comes.
const std::string named_pipe = "<named pipe>";

struct plot_case {
    const char* name;
    std::optional<std::string> top;  // the top plot; none: a missing plot
    std::optional<std::string> bottom;
    std::optional<std::string> drill;
    std::string out;
    int status;
    std::function<snapshot()> written;  // the files the run adds
};

void PrintTo(const plot_case& c, std::ostream* os) { *os << c.name; }

class plot_files : public ::testing::TestWithParam<plot_case> {};

TEST_P(plot_files, end_with_the_message_and_status_and_only_the_files_of_earlier_layers) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    for (auto [name, plot] : {std::pair{"top.plt", &c.top}, {"bottom.plt", &c.bottom}, {"drill.plt", &c.drill}}) {
        if (!*plot) continue;
        if (**plot == named_pipe)
            ASSERT_EQ(mkfifo((d / name).c_str(), 0644), 0);
        else
            write_file(d / name, **plot);
    }
    snapshot before = snap(d.path());
    // A run that would hang is ended by the timeout (status 124).
    testkit::run_options opt;
    opt.args = {"5", testkit::bin("boardmill")};
    auto r = testkit::run("/usr/bin/timeout", d.path(), keys, opt);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snap(d.path()), join(before, c.written()));
}

snapshot nothing() { return {}; }

// Random bytes in which no line starts a move: neither "P" nor "p" occurs.
std::string garbage(size_t n) {
    std::mt19937 gen(7);
    std::string s;
    while (s.size() < n) {
        char c = static_cast<char>(gen() & 255);
        if (c != 'P' && c != 'p') s += c;
    }
    return s;
}

const std::string no_drawing_out = loading + bounds + no_drawing;

INSTANTIATE_TEST_SUITE_P(
    plots, plot_files,
    ::testing::Values(
        plot_case{"top_missing", std::nullopt, bottom_plot, drill_plot, no_file, 1, nothing},
        plot_case{"bottom_missing", top_plot, std::nullopt, drill_plot, copper + no_file, 1, top_done},
        plot_case{"drill_missing", top_plot, bottom_plot, std::nullopt, copper + copper + no_file, 1, bottom_done},
        plot_case{"top_a_named_pipe", named_pipe, bottom_plot, drill_plot, no_file, 1, nothing},
        plot_case{"bottom_a_named_pipe", top_plot, named_pipe, drill_plot, copper + no_file, 1, top_done},
        plot_case{"drill_a_named_pipe", top_plot, bottom_plot, named_pipe, copper + copper + no_file, 1, bottom_done},
        // Too short for the array's first guess (fewer than 10 bytes).
        plot_case{"top_empty", std::string(), bottom_plot, drill_plot, no_memory, 2, nothing},
        plot_case{"top_of_nine_bytes", "PD;PA1,1\r", bottom_plot, drill_plot, no_memory, 2, nothing},
        plot_case{"top_of_binary_garbage", garbage(4096), bottom_plot, drill_plot, no_drawing_out, 1, nothing},
        plot_case{"top_of_nul_bytes", std::string(4096, '\0'), bottom_plot, drill_plot, no_drawing_out, 1, nothing},
        plot_case{"top_of_lines_of_thousands_of_characters",
                  std::string(5000, 'A') + "\r\n" + std::string(7000, ';') + "\n", bottom_plot, drill_plot,
                  no_drawing_out, 1, nothing},
        plot_case{"top_without_a_move", "IN;\r\nSP1;\r\nPA100,100;\r\n", bottom_plot, drill_plot, no_drawing_out, 1,
                  nothing},
        // The last move of a plot is never used: one move is no drawing.
        plot_case{"top_with_a_single_move", "PD;PA100,100;\r\n", bottom_plot, drill_plot, no_drawing_out, 1, nothing},
        // A drill layer without a move has no hole: the program is closed.
        plot_case{"drill_of_binary_garbage", top_plot, bottom_plot, garbage(4096), copper + copper + loading, 0,
                  [] {
                      snapshot s = bottom_done();
                      s["drill.mil"] = "G29\r\nG00 Z2000\r\nG00 X0 Y0\r\n";
                      return s;
                  }},
        plot_case{"drill_of_nine_bytes", top_plot, bottom_plot, "PD;PA1,1\r", copper + copper + no_memory, 2,
                  bottom_done},
        plot_case{"bottom_with_a_single_move", top_plot, "PD;PA100,100;\r\n", drill_plot,
                  copper + no_drawing_out, 1, top_done},
        // x at the top of the 32-bit range: the bounds keep their start
        // value 1000000 as the minimum, a width of about 2^31 pixels.
        plot_case{"top_at_the_largest_x", "PU;PA2147483647,0;\r\nPD;PA2147483647,10;\r\nPU;PA0,0;\r\n", bottom_plot,
                  drill_plot, loading + bounds + no_memory, 2, nothing},
        plot_case{"top_at_the_largest_y", "PU;PA0,2147483647;\r\nPD;PA10,2147483647;\r\nPU;PA0,0;\r\n", bottom_plot,
                  drill_plot, loading + bounds + no_memory, 2, nothing},
        // The image's origin would lie 20 units below the smallest x: not
        // a 32-bit plot coordinate.
        plot_case{"top_at_the_smallest_x", "PU;PA-2147483648,0;\r\nPD;PA-2147483648,10;\r\nPU;PA0,0;\r\n",
                  bottom_plot, drill_plot, loading + bounds + too_large, 5, nothing},
        // 0x7fffffff wraps nothing; 99999999999 wraps to 1215752191.
        plot_case{"top_of_hexadecimal_and_wrapping_limits",
                  "PU;PA0x7fffffff,99999999999;\r\nPD;PA0,0;\r\nPU;PA0,0;\r\n", bottom_plot, drill_plot,
                  loading + bounds + no_memory, 2, nothing},
        plot_case{"top_raster_too_large", "PU;PA0,0;\r\nPD;PA300000000,0;\r\nPU;PA0,0;\r\n", bottom_plot, drill_plot,
                  loading + bounds + no_memory, 2, nothing}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes a plot may hold around its moves change nothing: NUL and other
// control bytes inside the lines, lines of thousands of characters,
// garbage lines, LF line ends.
struct noise_case {
    const char* name;
    std::string top;
};

void PrintTo(const noise_case& c, std::ostream* os) { *os << c.name; }

class plot_noise : public ::testing::TestWithParam<noise_case> {};

TEST_P(plot_noise, gives_the_files_of_the_clean_board) {
    testkit::scratch_dir d;
    write_file(d / "top.plt", GetParam().top);
    write_file(d / "bottom.plt", bottom_plot);
    write_file(d / "drill.plt", drill_plot);
    auto r = testkit::run(testkit::bin("boardmill"), d.path(), keys);
    EXPECT_EQ(r.out, copper + copper + loading);
    EXPECT_EQ(r.status, 0);
    snapshot want = complete_run();
    want["top.plt"] = GetParam().top;
    EXPECT_EQ(snap(d.path()), want);
}

INSTANTIATE_TEST_SUITE_P(
    plots, plot_noise,
    ::testing::Values(
        noise_case{"nul_and_control_bytes_in_the_lines",
                   "PU;\0PA1000,\x01\x02"s + "2000;\r\n\0\0\0PD;PA10\t10,2000;\r\nPU;PA0,0;\x7f\r\n"s},
        // The rest of a long line comes in pieces of 79 that are no moves.
        noise_case{"long_lines_behind_the_moves",
                   "PU;PA1000,2000;" + std::string(5000, 'x') + "\r\nPD;PA1010,2000;" + std::string(3000, ' ') +
                       "\r\n" + std::string(20000, 'Z') + "\r\nPU;PA0,0;\r\n"},
        noise_case{"garbage_lines_between_the_moves",
                   garbage(3000) + "\r\nPU;PA1000,2000;\r\n" + garbage(100) + "\r\nPD;PA1010,2000;\r\nPU;PA0,0;\r\n"},
        noise_case{"lf_line_ends", "PU;PA1000,2000;\nPD;PA1010,2000;\nPU;PA0,0;\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(plot_start, a_first_move_pen_down_draws_from_the_image_corner_and_the_job_runs_to_the_end) {
    // The pen starts at image pixel (0, 0): the line from there gives set
    // pixels on the image's first row and column, where the edge rule has
    // no pixel before them and the tracer probes outside the image. The
    // programs' exact lines are the tracer tests' business; here the run
    // must end well and write the files of a good run, nothing else.
    testkit::scratch_dir d;
    const std::string plot = "PD;PA1000,1000;\r\nPD;PA1010,1000;\r\nPU;PA0,0;\r\n";
    write_file(d / "board.plt", plot);
    auto r = testkit::run(testkit::bin("boardmill"), d.path(), "board.plt\rboard.plt\rboard.plt\r10\r100\r6\r1\r");
    EXPECT_EQ(r.out, copper + copper + loading);
    EXPECT_EQ(r.status, 0);
    snapshot after = snap(d.path());
    std::vector<std::string> names;
    for (auto& [k, v] : after) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"board.plt", "bottom.mil", "drill.mil", "result.bmp", "result2.bmp",
                                               "result3.bmp", "top.mil", "trace.swp"}));
    EXPECT_EQ(after["board.plt"], plot);
    EXPECT_EQ(after["drill.mil"], "G29\r\nG00 Z2000\r\nG00 X0 Y0\r\n");
    for (const char* p : {"top.mil", "bottom.mil"}) {
        const std::string& m = after[p];
        EXPECT_EQ(m.substr(0, 5), "G29\r\n") << p;
        EXPECT_GT(m.size(), 27u) << p << ": the outline is traced";
        EXPECT_EQ(m.substr(m.size() - 22), "G00 Z2000\r\nG00 X0 Y0\r\n") << p;
    }
}

// ---------------------------------------------------------------- faults

struct blocked_case {
    const char* name;
    const char* blocked;  // a directory stands at this name
    std::string out;
    std::function<snapshot()> written;  // besides the plots and the directory
};

void PrintTo(const blocked_case& c, std::ostream* os) { *os << c.name; }

class blocked_output : public ::testing::TestWithParam<blocked_case> {};

// Status 3 and its message; the program being written is removed, and the
// programs of earlier layers stay as a good run writes them.
TEST_P(blocked_output, ends_with_status_3_leaving_no_half_written_program) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / "top.plt", top_plot);
    write_file(d / "bottom.plt", bottom_plot);
    write_file(d / "drill.plt", drill_plot);
    ASSERT_EQ(mkdir((d / c.blocked).c_str(), 0755), 0);
    snapshot before = snap(d.path());
    auto r = testkit::run(testkit::bin("boardmill"), d.path(), keys);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(snap(d.path()), join(before, c.written()));
}

INSTANTIATE_TEST_SUITE_P(
    outputs, blocked_output,
    ::testing::Values(
        blocked_case{"result_bmp", "result.bmp", loading + bounds + "\r\npass 3 .." + no_target, nothing},
        blocked_case{"result2_bmp", "result2.bmp", loading + bounds + "\r\npass 3 ..\r\npass 4 .." + no_target,
                     top_pass3},
        blocked_case{"result3_bmp", "result3.bmp", copper + no_target, top_pass4},
        blocked_case{"top_mil", "top.mil", copper + no_target, top_pass5},
        blocked_case{"trace_swp", "trace.swp", copper + no_target, top_pass5},
        blocked_case{"top_swp", "top.swp", copper + no_target, top_traced},
        blocked_case{"bottom_mil", "bottom.mil", copper + copper + no_target,
                     [] {
                         snapshot s = bottom_traced();
                         s["trace.swp"] = top_traced().at("trace.swp");
                         return s;
                     }},
        blocked_case{"bottom_swp", "bottom.swp", copper + copper + no_target, bottom_traced},
        blocked_case{"drill_mil", "drill.mil", copper + copper + loading + no_target, bottom_done},
        blocked_case{"drill_swp", "drill.swp", copper + copper + loading + no_target, bottom_done}),
    [](const auto& info) { return std::string(info.param.name); });

// A named pipe standing at an output name (here "result.bmp"; every image
// and program is created the same way) is refused, not waited on.
TEST(board_fault, a_named_pipe_at_an_output_name_ends_with_status_3) {
    testkit::scratch_dir d;
    write_file(d / "top.plt", top_plot);
    write_file(d / "bottom.plt", bottom_plot);
    write_file(d / "drill.plt", drill_plot);
    ASSERT_EQ(mkfifo((d / "result.bmp").c_str(), 0644), 0);
    snapshot before = snap(d.path());
    testkit::run_options opt;
    opt.args = {"5", testkit::bin("boardmill")};
    auto r = testkit::run("/usr/bin/timeout", d.path(), keys, opt);
    EXPECT_EQ(r.out, loading + bounds + "\r\npass 3 .." + no_target);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(snap(d.path()), before);
}

// Holes enough for a drilling program of about 70 kB.
std::string many_holes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        std::string p = "PA" + std::to_string(1000 + i % 40 * 10) + "," + std::to_string(2000 + i / 40 * 10) + ";\r\n";
        s += "PU;" + p + "PU;" + p + "PU;" + p + "PD;" + p;
    }
    return s + "PU;PA0,0;\r\n";
}

// Short dashes 10 units apart: an outline chain each, a top program far
// longer than its image.
std::string many_dashes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        int x = 1000 + i % 50 * 10, y = 2000 + i / 50 * 10;
        s += "PU;PA" + std::to_string(x) + "," + std::to_string(y) + ";\r\nPD;PA" + std::to_string(x + 2) + "," +
             std::to_string(y) + ";\r\n";
    }
    return s + "PU;PA0,0;\r\n";
}

struct limit_case {
    const char* name;
    std::string top, bottom, drill;
    long limit;  // bytes a file may grow to
    std::string out;
    std::string err;
    std::vector<const char*> kept;  // files that stay, as a run without the limit writes them
};

void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name; }

class file_size_limit : public ::testing::TestWithParam<limit_case> {};

TEST_P(file_size_limit, a_write_failing_part_way_removes_the_program_being_written) {
    const auto& c = GetParam();
    auto setup = [&](const testkit::scratch_dir& d) {
        write_file(d / "top.plt", c.top);
        write_file(d / "bottom.plt", c.bottom);
        write_file(d / "drill.plt", c.drill);
    };
    testkit::scratch_dir ref;
    setup(ref);
    ASSERT_EQ(testkit::run(testkit::bin("boardmill"), ref.path(), keys).status, 0);
    snapshot unlimited = snap(ref.path());

    testkit::scratch_dir d;
    setup(d);
    snapshot want = snap(d.path());
    for (const char* k : c.kept) want[k] = unlimited.at(k);
    testkit::run_options opt;
    opt.file_size_limit = c.limit;
    auto r = testkit::run(testkit::bin("boardmill"), d.path(), keys, opt);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(snap(d.path()), want);
}

INSTANTIATE_TEST_SUITE_P(
    limits, file_size_limit,
    ::testing::Values(
        // The same plot for the bottom layer: the images of the run
        // without the limit are the top layer's too.
        limit_case{"top_program", many_dashes(2500), many_dashes(2500), drill_plot, 100000, copper + not_written,
                   "boardmill: cannot write top.mil.tmp: File too large\n", {"result.bmp", "result2.bmp", "result3.bmp"}},
        limit_case{"drilling_program", top_plot, bottom_plot, many_holes(1000), 8192,
                   copper + copper + loading + not_written, "boardmill: cannot write drill.mil.tmp: File too large\n",
                   {"top.mil", "bottom.mil", "result.bmp", "result2.bmp", "result3.bmp", "trace.swp"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(board_unprivileged, a_tree_it_cannot_write_ends_at_the_first_image) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    // A copy of the program and the plots in a tree user 65534 may enter
    // and read but not write.
    testkit::foreign_tree t("boardmill");
    t.put("top.plt", top_plot);
    t.put("bottom.plt", bottom_plot);
    t.put("drill.plt", drill_plot);
    snapshot before = snap(t.work());
    auto r = t.run(keys);
    EXPECT_EQ(r.out, loading + bounds + "\r\npass 3 .." + no_target);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(snap(t.work()), before);
}

}  // namespace
