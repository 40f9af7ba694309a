// boardmill's files against other runs, odd names and ended runs: a second
// run in the same folder, plot files that are the run's own outputs or
// working files, and runs killed or interrupted part-way. The real program
// in a scratch folder; every entry of the folder compared before and after.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

// Every entry of a folder: a file by its bytes, a link by its target.
using snapshot = std::map<std::string, std::string>;

snapshot snap(const std::string& dir) {
    snapshot s;
    for (auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        auto st = e.symlink_status();
        if (fs::is_symlink(st)) {
            s[name] = "<link to " + fs::read_symlink(e.path()).string() + ">";
        } else if (fs::is_directory(st)) {
            s[name] = "<directory>";
        } else {
            s[name] = read_file(e.path().string());
        }
    }
    return s;
}

const std::string keys = "top.plt\rbottom.plt\rdrill.plt\r10\r100\r6\r1\r";
const std::string top_plot = "PU;PA1000,2000;\r\nPD;PA1010,2000;\r\nPU;PA0,0;\r\n";
const std::string bottom_plot = "PU;PA3000,500;\r\nPD;PA3000,510;\r\nPU;PA0,0;\r\n";
const std::string drill_plot = "PU;PA1100,2100;\r\nPU;PA1100,2100;\r\nPU;PA1100,2100;\r\nPD;PA1100,2100;\r\nPU;PA0,0;\r\n";

void put_board(const testkit::scratch_dir& d) {
    write_file(d / "top.plt", top_plot);
    write_file(d / "bottom.plt", bottom_plot);
    write_file(d / "drill.plt", drill_plot);
}

// A board whose copper layers take a tenth of a second or so to trace:
// short random polylines over 6000 x 6000 plot units.
std::string busy_plot(uint32_t seed) {
    std::string s;
    auto next = [&](long n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<long>((seed >> 8) % static_cast<uint32_t>(n));
    };
    auto clip = [](long v) { return v < 100 ? 100 : v > 6000 ? 6000 : v; };
    for (int i = 0; i < 1200; ++i) {
        long x = 100 + next(5901), y = 100 + next(5901);
        s += "PU;PA" + std::to_string(x) + "," + std::to_string(y) + ";\r\n";
        for (int k = 0; k < 3; ++k) {
            x = clip(x + next(401) - 200);
            y = clip(y + next(401) - 200);
            s += "PD;PA" + std::to_string(x) + "," + std::to_string(y) + ";\r\n";
        }
    }
    return s + "PU;PA0,0;\r\n";
}

// A run of the real program with its standard input kept open by the test.
struct child {
    pid_t pid = -1;
    int in = -1;  // write end of the child's standard input

    child(const std::string& dir) {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        pid = fork();
        if (pid == 0) {
            dup2(p[0], 0);
            ::close(p[0]);
            ::close(p[1]);
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::string prog = testkit::bin("boardmill");
            execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(p[0]);
        in = p[1];
    }
    void type(const std::string& k) const { EXPECT_EQ(::write(in, k.data(), k.size()), static_cast<ssize_t>(k.size())); }
    // Closes the input and waits: the exit status, or 128 + signal.
    int wait() {
        if (in >= 0) ::close(in);
        in = -1;
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    ~child() {
        if (in >= 0) ::close(in);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// True once process `pid` holds a lock on the folder `dir` (from /proc/locks).
bool holds_folder_lock(pid_t pid, const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    while (std::getline(locks, line)) {
        std::istringstream f(line);
        std::string n, kind, adv, mode, owner;
        f >> n >> kind >> adv >> mode >> owner;
        if (kind == "FLOCK" && owner == std::to_string(pid) && (line + " ").find(inode) != std::string::npos) return true;
    }
    return false;
}

template <class F>
bool wait_for(F ready, int ms = 5000) {
    for (int i = 0; i < ms; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(folder_lock, a_second_run_in_the_folder_is_refused_and_the_first_finishes_unmixed) {
    testkit::scratch_dir ref;
    put_board(ref);
    ASSERT_EQ(testkit::run(testkit::bin("boardmill"), ref.path(), keys).status, 0);

    testkit::scratch_dir d;
    put_board(d);
    snapshot before = snap(d.path());
    child first(d.path());
    ASSERT_TRUE(wait_for([&] { return holds_folder_lock(first.pid, d.path()); }));
    auto second = testkit::run(testkit::bin("boardmill"), d.path(), keys);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "boardmill: another boardmill is running in this folder\n");
    EXPECT_EQ(snap(d.path()), before);
    first.type(keys);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(snap(d.path()), snap(ref.path()));
    // Once the first has ended, the folder is free again.
    EXPECT_EQ(testkit::run(testkit::bin("boardmill"), d.path(), keys).status, 0);
}

// Plots named as the run's outputs or working files, existing or not, and
// links to them: refused before anything is written.
struct same_name_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // made before the run
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string answers;                                      // the three plot names
    std::string err;
};

void PrintTo(const same_name_case& c, std::ostream* os) { *os << c.name; }

class same_name : public ::testing::TestWithParam<same_name_case> {};

TEST_P(same_name, plot_that_is_an_output_is_refused_before_anything_is_written) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    put_board(d);
    for (auto& [n, bytes] : c.files) write_file(d / n, bytes);
    for (auto& [n, target] : c.links) ASSERT_EQ(symlink(target.c_str(), (d / n).c_str()), 0);
    snapshot before = snap(d.path());
    auto r = testkit::run(testkit::bin("boardmill"), d.path(), c.answers + "10\r100\r6\r1\r");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(snap(d.path()), before);
}

std::string refusal(const std::string& plot, const std::string& out) {
    return "boardmill: the plot file " + plot + " is the same file as " + out + ", which the run writes\n";
}

INSTANTIATE_TEST_SUITE_P(
    names, same_name,
    ::testing::Values(
        same_name_case{"drill_plot_named_top_mil", {{"top.mil", drill_plot}}, {},
                       "top.plt\rbottom.plt\rtop.mil\r", refusal("top.mil", "top.mil")},
        same_name_case{"bottom_plot_named_result3_bmp", {{"result3.bmp", bottom_plot}}, {},
                       "top.plt\rresult3.bmp\rdrill.plt\r", refusal("result3.bmp", "result3.bmp")},
        same_name_case{"top_plot_named_trace_swp", {{"trace.swp", top_plot}}, {},
                       "trace.swp\rbottom.plt\rdrill.plt\r", refusal("trace.swp", "trace.swp")},
        same_name_case{"plot_at_a_working_name", {{"bottom.swp", bottom_plot}}, {},
                       "top.plt\rbottom.swp\rdrill.plt\r", refusal("bottom.swp", "bottom.swp")},
        same_name_case{"link_to_an_output", {{"result.bmp", top_plot}}, {{"board.plt", "result.bmp"}},
                       "board.plt\rbottom.plt\rdrill.plt\r", refusal("board.plt", "result.bmp")},
        same_name_case{"output_that_is_a_link_to_the_plot", {}, {{"drill.mil", "drill.plt"}},
                       "top.plt\rbottom.plt\rdrill.plt\r", refusal("drill.plt", "drill.mil")},
        same_name_case{"missing_plot_the_run_would_make", {}, {},
                       "top.plt\rbottom.plt\r./drill.mil.tmp\r", refusal("./drill.mil.tmp", "drill.mil.tmp")}),
    [](const auto& info) { return std::string(info.param.name); });

// A run ended part-way by SIGKILL (nothing removed) or by SIGINT, SIGTERM or
// SIGHUP (working files removed): an earlier program stays until the new
// one is complete, and a program is never left half-written.
struct ended_case {
    const char* name;
    int sig;
    bool working_files_go;
};

void PrintTo(const ended_case& c, std::ostream* os) { *os << c.name; }

class ended_run : public ::testing::TestWithParam<ended_case> {};

TEST_P(ended_run, keeps_the_earlier_program_until_the_new_one_is_complete) {
    const auto& c = GetParam();
    const std::string plot = busy_plot(7);
    const std::string board_keys = "top.plt\rtop.plt\rdrill.plt\r10\r100\r6\r1\r";
    testkit::scratch_dir ref;
    write_file(ref / "top.plt", plot);
    write_file(ref / "drill.plt", drill_plot);
    ASSERT_EQ(testkit::run(testkit::bin("boardmill"), ref.path(), board_keys).status, 0);
    const std::string finished = read_file(ref / "top.mil");

    testkit::scratch_dir d;
    write_file(d / "top.plt", plot);
    write_file(d / "drill.plt", drill_plot);
    write_file(d / "top.mil", "earlier top program\r\n");
    child run(d.path());
    run.type(board_keys);
    // The raw top program appears once the tracer starts.
    ASSERT_TRUE(wait_for([&] { return testkit::exists(d / "top.mil.tmp"); }));
    kill(run.pid, c.sig);
    EXPECT_EQ(run.wait(), 128 + c.sig);
    std::string top = read_file(d / "top.mil");
    EXPECT_TRUE(top == "earlier top program\r\n" || top == finished) << top.size() << " bytes";
    bool working = testkit::exists(d / "top.mil.tmp") || testkit::exists(d / "top.swp") ||
                   testkit::exists(d / "bottom.mil.tmp") || testkit::exists(d / "bottom.swp");
    if (c.working_files_go) {
        EXPECT_FALSE(working);
    } else if (working) {
        // Killed before the rename: the earlier program is untouched.
        EXPECT_EQ(top, "earlier top program\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(signals, ended_run,
                         ::testing::Values(ended_case{"sigkill", SIGKILL, false},
                                           ended_case{"sigint", SIGINT, true},
                                           ended_case{"sigterm", SIGTERM, true},
                                           ended_case{"sighup", SIGHUP, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every output name as a link: the file it leads to gets what the name
// would, and the link stays; a link to a device leaves the device as it is.
TEST(output_links, are_followed_and_the_targets_replaced) {
    testkit::scratch_dir ref;
    put_board(ref);
    ASSERT_EQ(testkit::run(testkit::bin("boardmill"), ref.path(), keys).status, 0);
    const std::vector<std::string> outputs = {"result.bmp", "result2.bmp", "result3.bmp", "trace.swp",
                                              "top.mil",    "bottom.mil",  "drill.mil"};
    testkit::scratch_dir d;
    put_board(d);
    ASSERT_EQ(mkdir((d / "keep").c_str(), 0755), 0);
    for (const auto& n : outputs) {
        write_file(d / ("keep/" + n), "earlier");
        ASSERT_EQ(symlink(("keep/" + n).c_str(), (d / n).c_str()), 0);
    }
    auto r = testkit::run(testkit::bin("boardmill"), d.path(), keys);
    EXPECT_EQ(r.status, 0);
    for (const auto& n : outputs) {
        EXPECT_EQ(snap(d.path()).at(n), "<link to keep/" + n + ">");
        EXPECT_EQ(read_file(d / ("keep/" + n)), read_file(ref / n)) << n;
    }
    EXPECT_EQ(snap(d / "keep").size(), outputs.size());

    testkit::scratch_dir dev;
    put_board(dev);
    for (const char* n : {"top.mil", "result2.bmp"}) ASSERT_EQ(symlink("/dev/null", (dev / n).c_str()), 0);
    r = testkit::run(testkit::bin("boardmill"), dev.path(), keys);
    EXPECT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(snap(dev.path()).at("top.mil"), "<link to /dev/null>");
    EXPECT_EQ(read_file(dev / "bottom.mil"), read_file(ref / "bottom.mil"));
}

// Links planted at the working names are removed, never written through:
// the files they point to stay as they were, and no working file remains.
TEST(working_files, links_planted_at_their_names_are_not_written_through) {
    testkit::scratch_dir ref;
    put_board(ref);
    ASSERT_EQ(testkit::run(testkit::bin("boardmill"), ref.path(), keys).status, 0);
    testkit::scratch_dir d;
    put_board(d);
    write_file(d / "victim", "keep me");
    const char* working[] = {"top.mil.tmp", "top.swp", "bottom.mil.tmp", "bottom.swp", "drill.mil.tmp", "drill.swp"};
    for (const char* n : working) ASSERT_EQ(symlink("victim", (d / n).c_str()), 0);
    auto r = testkit::run(testkit::bin("boardmill"), d.path(), keys);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(d / "victim"), "keep me");
    snapshot want = snap(ref.path());
    want["victim"] = "keep me";
    EXPECT_EQ(snap(d.path()), want);
}

// The bottom layer's first passes run beside the top layer's: every file,
// the output and the status are those of a run on one thread, also when the
// bottom layer fails in any of those passes.
TEST(threads, one_and_two_threads_leave_the_same_files) {
    const std::string plot = busy_plot(3);
    struct bottom_case {
        const char* name;
        std::string plot;
        int status;
    };
    const std::vector<bottom_case> bottoms = {
        {"a_board", busy_plot(11), 0},
        {"no_drawing", "PU;PA5,5;\r\nIN;IN;IN;\r\n", 1},
        {"too_short", "PD", 2},
        {"too_large", "PU;PA-2147483000,0;\r\nPD;PA2147483000,0;\r\nPU;PA0,0;\r\n", 5},
        {"raster_too_large", "PU;PA0,0;\r\nPD;PA300000000,0;\r\nPU;PA0,0;\r\n", 2},
    };
    for (const auto& [name, bottom, status] : bottoms) {
        std::vector<snapshot> runs;
        std::vector<testkit::run_result> results;
        for (const char* threads : {"BOARDMILL_THREADS=1", "BOARDMILL_THREADS=2"}) {
            testkit::scratch_dir d;
            write_file(d / "top.plt", plot);
            write_file(d / "bottom.plt", bottom);
            write_file(d / "drill.plt", drill_plot);
            testkit::run_options opt;
            opt.env = {threads};
            results.push_back(testkit::run(testkit::bin("boardmill"), d.path(), keys, opt));
            runs.push_back(snap(d.path()));
        }
        EXPECT_EQ(results[0].status, status) << name;
        EXPECT_EQ(results[1].status, status) << name;
        EXPECT_EQ(results[0].out, results[1].out) << name;
        EXPECT_EQ(results[0].err, results[1].err) << name;
        EXPECT_TRUE(runs[0] == runs[1]) << name;
    }
}

}  // namespace
