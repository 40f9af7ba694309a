// Interrupted runs of every tool: SIGINT, SIGTERM or SIGHUP (and a reader
// that goes away) in the middle of the work removes the run's temporary and
// working files, keeps the earlier finished output, gives the terminal back
// as it was and ends the process by that signal.
//
// A run is frozen (SIGSTOP) the moment the file a case is about appears in
// its folder, so that the test sees it half way however fast the tool has
// become; the case's files are checked there, then the signal is sent and
// the run continued.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/tests/tmux.h"
#include "testkit/testkit.h"

namespace {

using testkit::listing;
using testkit::read_file;
using testkit::write_file;
using tmuxkit::shell_quoted;

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A checkerboard of single pixels: every pixel a stroke of its own, so that
// the trace and the program of even a modest picture take a while.
std::string checkerboard_bmp(int w, int h) {
    size_t row = static_cast<size_t>((w + 31) / 32 * 4);
    std::string data;
    data.reserve(row * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) data.append(row, y % 2 ? '\x55' : '\xaa');
    return tmuxkit::one_bit_bmp(w, h, data);
}

// A board plot: a grid of tracks `pitch` apart over `size` plot units.
std::string grid_plot(int size, int pitch) {
    std::string s;
    for (int i = 100; i < size; i += pitch) {
        for (bool across : {true, false}) {
            auto at = [&](int a) { return across ? std::to_string(a) + "," + std::to_string(i)
                                                 : std::to_string(i) + "," + std::to_string(a); };
            s += "PU;PA" + at(100) + ";\r\nPD;PA" + at(size) + ";\r\n";
        }
    }
    return s + "PU;PA0,0;\r\n";
}

// A milling program in the tool set's dialect of `moves` feed moves.
std::string long_program(int moves) {
    std::string s = "G29 F100\r\nG00 Z200\r\nX0 Y0\r\nG00 Z0\r\nG01 Z-10\r\n";
    s.reserve(static_cast<size_t>(moves) * 14);
    for (int i = 0; i < moves; ++i)
        s.append("X").append(std::to_string(i * 7 % 5000)).append(" Y").append(std::to_string(i * 13 % 5000)).append("\r\n");
    return s + "G00 Z200\r\n";
}

// An HP-GL drawing of `strokes` short strokes.
std::string long_hpgl(int strokes) {
    std::string s = "IN;SP1;";
    for (int i = 0; i < strokes; ++i) {
        int x = i * 7 % 10000, y = i * 13 % 10000;
        s += "PU" + std::to_string(x) + "," + std::to_string(y) + ";PD" + std::to_string(x + 50) + "," +
             std::to_string(y) + ";\n";
    }
    return s;
}

// A grey PGM picture of w x h.
std::string grey_pgm(int w, int h) {
    std::string s = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    std::string row;
    for (int x = 0; x < w; ++x) row += static_cast<char>(x * 7 % 256);
    for (int y = 0; y < h; ++y) s += row;
    return s;
}

// The state letter of /proc/<pid>/stat: 'T' stopped, 'Z' ended; 0 gone.
char proc_state(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool wait_stopped(pid_t pid) {
    for (int64_t end = now_ms() + 10000; now_ms() < end; usleep(1000)) {
        char s = proc_state(pid);
        if (s == 'T' || s == 't') return true;
        if (s == 0 || s == 'Z' || s == 'X') return false;
    }
    return false;
}

// Whether `sig` waits to be delivered to `pid` (to the process or its thread).
bool pending(pid_t pid, int sig) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    for (const char* field : {"\nShdPnd:\t", "\nSigPnd:\t"}) {
        size_t at = status.find(field);
        if (at == std::string::npos) continue;
        unsigned long long mask = std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16);
        if (mask >> (sig - 1) & 1) return true;
    }
    return false;
}

// The files made in a folder from the moment the object is.
class folder_watch {
public:
    explicit folder_watch(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << std::strerror(errno);
        EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_CREATE), 0) << std::strerror(errno);
    }
    ~folder_watch() { close(fd_); }
    folder_watch(const folder_watch&) = delete;
    folder_watch& operator=(const folder_watch&) = delete;

    // Waits up to 20 s for `name` to be made (any name when empty) while
    // `running()` holds; the name made, or "" when the run ended first.
    std::string wait(const std::string& name, const std::function<bool()>& running) {
        for (int64_t end = now_ms() + 20000; now_ms() < end;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                alignas(inotify_event) char buf[8192];
                ssize_t n = read(fd_, buf, sizeof buf);
                for (ssize_t at = 0; n > 0 && at < n;) {
                    auto* e = reinterpret_cast<inotify_event*>(buf + at);
                    std::string made = e->len ? e->name : "";
                    if (!made.empty() && (name.empty() || made == name)) return made;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
                continue;
            }
            if (!running()) return "";
        }
        return "";
    }

private:
    int fd_;
};

// A tool started in `dir` with `input` on a pipe as its standard input and
// standard output on /dev/null, or on a pipe the test reads (out_pipe).
class tool_run {
public:
    tool_run(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
             const std::string& input, const std::vector<std::string>& env = {}, bool out_pipe = false) {
        int in[2], out[2] = {-1, -1};
        EXPECT_EQ(pipe(in), 0);
        if (out_pipe) {
            EXPECT_EQ(pipe(out), 0);
        }
        std::string bin = testkit::bin(program);
        std::vector<char*> argv{bin.data()};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // As a shell starts a program: every signal at its default,
            // whatever the test process set.
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            dup2(in[0], 0);
            int o = out_pipe ? out[1] : open("/dev/null", O_WRONLY);
            dup2(o, 1);
            dup2(o, 2);
            for (int fd : {in[0], in[1], out[0], out[1]})
                if (fd >= 0) close(fd);
            if (chdir(dir.c_str()) != 0) _exit(127);
            for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
            execv(bin.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        if (out_pipe) {
            close(out[1]);
            out_ = out[0];
        }
        // The keys are few: the pipe holds them all.
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(in[1]);
    }
    ~tool_run() {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        if (out_ >= 0) close(out_);
    }
    tool_run(const tool_run&) = delete;
    tool_run& operator=(const tool_run&) = delete;

    pid_t pid() const { return pid_; }
    int out() const { return out_; }
    void close_out() {
        close(out_);
        out_ = -1;
    }
    bool running() {
        if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
        return !reaped_;
    }
    // The wait status at the end.
    int finish() {
        if (!reaped_) {
            while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

std::string describe(int st) {
    if (WIFSIGNALED(st)) return std::string("ended by signal ") + strsignal(WTERMSIG(st));
    if (WIFEXITED(st)) return "exited with status " + std::to_string(WEXITSTATUS(st));
    return "wait status " + std::to_string(st);
}

bool ended_by(int st, int sig) { return WIFSIGNALED(st) && WTERMSIG(st) == sig; }

// Stops the run the moment `made` appears in `dir`, checks that `present`
// are all there (the run is where the case wants it), calls `while_stopped`,
// sends `sig` (0: none) and lets it go on; the wait status at its end.
void stop_signal_and_finish(tool_run& run, folder_watch& watch, const std::string& dir, const std::string& made,
                            const std::vector<std::string>& present, int sig, int& status,
                            const std::function<void()>& while_stopped = {}) {
    std::string got = watch.wait(made, [&] { return run.running(); });
    ASSERT_FALSE(got.empty()) << "the run ended (" << describe(run.finish()) << ") before "
                              << (made.empty() ? "any file" : made) << " appeared";
    ASSERT_EQ(kill(run.pid(), SIGSTOP), 0);
    ASSERT_TRUE(wait_stopped(run.pid())) << "the run could not be stopped";
    std::vector<std::string> all = present;
    all.push_back(got);
    for (const auto& f : all)
        ASSERT_TRUE(testkit::exists(dir + "/" + f))
            << f << " is gone: the step was over before the run could be stopped; the input is too small";
    if (while_stopped) while_stopped();
    ASSERT_EQ(kill(run.pid(), sig), 0);
    ASSERT_EQ(kill(run.pid(), SIGCONT), 0);
    status = run.finish();
}

const char* const settings = "N o S F100 C10 S1.00 X200 Y200 \n";
const std::string earlier_program = "G29 F100\r\nG00 Z200\r\nX1 Y1\r\nG00 X0 Y0\r\n";

// A pixmill job folder: the picture, the settings, an earlier program.
struct pixmill_job {
    testkit::scratch_dir d;
    std::vector<std::string> before;
    pixmill_job() {
        write_file(d / "pic.bmp", checkerboard_bmp(3000, 3000));
        write_file(d / "config.vct", settings);
        write_file(d / "m.mil", earlier_program);
        before = listing(d.path());
    }
};

struct pass_case {
    const char* name;
    const char* debug;                 // PIXMILL_DEBUG, or null
    const char* made;                  // the run is caught once this appears
    std::vector<std::string> present;  // then these are all there
    int sig;
    std::vector<std::string> outputs = {};  // made by the run and left in place
};

void PrintTo(const pass_case& c, std::ostream* os) { *os << c.name; }

// The working files of each pass; with the stroke viewer the optimising
// passes run one by one, each through a file of its own.
const pass_case pass_cases[] = {
    {"pass_2", nullptr, "swp.000", {"bitmap.000", "swp.000"}, SIGTERM},
    {"pass_6", nullptr, "m.mil.tmp", {"swp.000", "m.mil.tmp"}, SIGTERM},
    {"pass_4_of_a_viewer_run", "strokes", "swp1.000", {"swp0.000", "swp1.000"}, SIGHUP},
    // The viewer's saved screen stays.
    {"pass_6_after_the_stroke_viewer", "strokes", "m.mil.tmp", {"swp2.000", "m.mil.tmp"}, SIGINT, {"screen.png"}},
};

class pixmill_interrupted : public ::testing::TestWithParam<pass_case> {};

TEST_P(pixmill_interrupted, leaves_no_working_file_and_keeps_the_earlier_program) {
    const auto& c = GetParam();
    pixmill_job j;
    folder_watch watch(j.d.path());
    std::vector<std::string> env;
    if (c.debug) env.push_back(std::string("PIXMILL_DEBUG=") + c.debug);
    // The name, the settings as they are, and the stroke viewer's two keys.
    tool_run run("pixmill", j.d.path(), {}, "pic.bmp\r\r  ", env);
    int st = 0;
    stop_signal_and_finish(run, watch, j.d.path(), c.made, c.present, c.sig, st);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(ended_by(st, c.sig)) << describe(st);
    std::vector<std::string> want = j.before;
    want.insert(want.end(), c.outputs.begin(), c.outputs.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listing(j.d.path()), want);
    EXPECT_EQ(read_file(j.d / "m.mil"), earlier_program);
}

INSTANTIATE_TEST_SUITE_P(signals, pixmill_interrupted, ::testing::ValuesIn(pass_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that stops reading (pixmill | grep -m1 ...) ends the run at its
// next line with SIGPIPE: that too removes the working files. The reader goes
// while the run is held in pass 2.
TEST(pixmill_interrupted, by_a_reader_that_goes_away_leaves_no_working_file) {
    pixmill_job j;
    folder_watch watch(j.d.path());
    tool_run run("pixmill", j.d.path(), {}, "pic.bmp\r\r", {}, true);
    int st = 0;
    stop_signal_and_finish(run, watch, j.d.path(), "swp.000", {"bitmap.000"}, 0, st, [&] { run.close_out(); });
    if (HasFatalFailure()) return;
    EXPECT_TRUE(ended_by(st, SIGPIPE)) << describe(st);
    EXPECT_EQ(listing(j.d.path()), j.before);
    EXPECT_EQ(read_file(j.d / "m.mil"), earlier_program);
}

// Ctrl-C on the terminal, as a person would press it, in pass 2 (the live
// view on the screen) and in pass 6: the files go, the earlier program
// stays, the terminal's mode is the shell's again and the text screen is
// back.
TEST(pixmill_interrupted, by_ctrl_c_on_a_terminal_in_pass_2_and_pass_6) {
    TMUX_REQUIRE("pixmill");
    struct {
        const char* made;
        std::vector<std::string> present;
    } const passes[] = {{"swp.000", {"bitmap.000", "swp.000"}}, {"m.mil.tmp", {"swp.000", "m.mil.tmp"}}};
    for (const auto& p : passes) {
        SCOPED_TRACE(p.made);
        pixmill_job j;
        testkit::scratch_dir side;  // beside the job, so that the job's folder holds the run's files alone
        folder_watch watch(j.d.path());
        // The shell outlives the interrupt (its trap) to tell the status and
        // the terminal's mode after the run.
        std::string run = "exec " + shell_quoted(testkit::bin("pixmill"));
        std::string cmd = "trap : INT; stty -g > " + shell_quoted(side / "before") + "; sh -c " +
                          shell_quoted("echo $$ > " + shell_quoted(side / "pid") + "; " + run) +
                          "; s=$?; stty -g > " + shell_quoted(side / "after") + "; (exit $s)";
        tmuxkit::session t(j.d.path(), cmd, 80, 25);
        ASSERT_TRUE(t.wait_text("Source file:")) << t.screen();
        t.keys("pic.bmp Enter");
        ASSERT_TRUE(t.wait_text("Hit any key")) << t.screen();
        t.keys("Enter");
        pid_t pid = std::atoi(read_file(side / "pid").c_str());
        ASSERT_GT(pid, 0);
        std::string got = watch.wait(p.made, [&] { return proc_state(pid) != 0 && proc_state(pid) != 'Z'; });
        ASSERT_EQ(got, p.made) << t.screen();
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        ASSERT_TRUE(wait_stopped(pid));
        for (const auto& f : p.present)
            ASSERT_TRUE(testkit::exists(j.d / f)) << f << " is gone: the pass was over before it could be stopped";
        t.keys("C-c");
        ASSERT_TRUE(t.wait([&] { return pending(pid, SIGINT); })) << "the terminal sent no SIGINT";
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        ASSERT_TRUE(t.wait_text("STATUS=130")) << t.screen();
        EXPECT_FALSE(t.alternate()) << "the graphics screen is still up";
        EXPECT_NE(t.screen().find("Pass 2"), std::string::npos) << "the text screen is back:\n" << t.screen();
        std::string before = read_file(side / "before"), after = read_file(side / "after");
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(after, before) << "the terminal's mode is the one the shell had";
        EXPECT_EQ(listing(j.d.path()), j.before);
        EXPECT_EQ(read_file(j.d / "m.mil"), earlier_program);
    }
}

// boardmill: the raw program (.mil.tmp) while a layer is traced, and the
// post-processor's file (.swp) while it is centred. The images and
// trace.swp are the run's outputs and stay, as a finished layer's program
// does; an earlier program of a layer not finished is kept.
struct board_case {
    const char* name;
    const char* made;
    std::vector<std::string> present;
    std::vector<std::string> new_programs;  // finished before the signal
    int sig;
};

void PrintTo(const board_case& c, std::ostream* os) { *os << c.name; }

class boardmill_interrupted : public ::testing::TestWithParam<board_case> {};

TEST_P(boardmill_interrupted, leaves_no_working_file_and_keeps_the_earlier_programs) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / "board.plt", grid_plot(6000, 24));
    for (const char* p : {"top.mil", "bottom.mil", "drill.mil"}) write_file(d / p, earlier_program);
    folder_watch watch(d.path());
    tool_run run("boardmill", d.path(), {}, "board.plt\rboard.plt\rboard.plt\r10\r100\r6\r1\r");
    int st = 0;
    stop_signal_and_finish(run, watch, d.path(), c.made, c.present, c.sig, st);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(ended_by(st, c.sig)) << describe(st);
    // trace.swp stays once made; the tracer makes it just after the raw
    // program, so a run stopped at that may not have it yet.
    auto left = listing(d.path());
    auto trace = std::find(left.begin(), left.end(), "trace.swp");
    if (c.made != std::string("top.mil.tmp")) {
        EXPECT_NE(trace, left.end()) << "trace.swp stays";
    }
    if (trace != left.end()) left.erase(trace);
    EXPECT_EQ(left, (std::vector<std::string>{"board.plt", "bottom.mil", "drill.mil", "result.bmp", "result2.bmp",
                                              "result3.bmp", "top.mil"}));
    for (const char* p : {"top.mil", "bottom.mil", "drill.mil"}) {
        bool renewed = std::find(c.new_programs.begin(), c.new_programs.end(), p) != c.new_programs.end();
        EXPECT_EQ(read_file(d / p) == earlier_program, !renewed) << p;
    }
}

INSTANTIATE_TEST_SUITE_P(
    signals, boardmill_interrupted,
    ::testing::Values(board_case{"top_layer_traced", "top.mil.tmp", {"top.mil.tmp"}, {}, SIGTERM},
                      board_case{"top_layer_centred", "top.swp", {"top.mil.tmp", "top.swp"}, {}, SIGINT},
                      board_case{"bottom_layer_centred", "bottom.swp", {"bottom.mil.tmp", "bottom.swp"}, {"top.mil"},
                                 SIGHUP}),
    [](const auto& info) { return std::string(info.param.name); });

// The tools that write one output through a temporary name: interrupted
// while it is written, the temporary file goes and the earlier output stays.
struct output_case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* input;  // standard input
    bool (*plant)(const testkit::scratch_dir& d);  // the input file
    const char* output;
    const char* temp;  // the temporary name, or null for one of the tool's choosing
    int sig;
};

bool big_program(const testkit::scratch_dir& d) {
    write_file(d / "big.mil", long_program(300000));
    return true;
}
bool big_drawing(const testkit::scratch_dir& d) {
    write_file(d / "big.hpgl", long_hpgl(300000));
    return true;
}
bool big_picture(const testkit::scratch_dir& d) {
    write_file(d / "big.pgm", grey_pgm(3000, 3000));
    return true;
}
// Zeros, copied as they are: long to copy, nothing to store.
bool zeros(const testkit::scratch_dir& d) {
    int fd = open((d / "zeros.mil").c_str(), O_WRONLY | O_CREAT, 0644);
    bool ok = fd >= 0 && ftruncate(fd, off_t{256} << 20) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

void PrintTo(const output_case& c, std::ostream* os) { *os << c.name; }

class output_interrupted : public ::testing::TestWithParam<output_case> {};

TEST_P(output_interrupted, leaves_no_temporary_file_and_keeps_the_earlier_output) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    ASSERT_TRUE(c.plant(d));
    const std::string earlier = "the earlier output\n";
    write_file(d / c.output, earlier);
    auto before = listing(d.path());
    folder_watch watch(d.path());
    tool_run run(c.program, d.path(), c.args, c.input);
    int st = 0;
    std::string temp = c.temp ? c.temp : "";
    stop_signal_and_finish(run, watch, d.path(), temp, {}, c.sig, st);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(ended_by(st, c.sig)) << describe(st);
    EXPECT_EQ(listing(d.path()), before);
    EXPECT_EQ(read_file(d / c.output), earlier);
}

INSTANTIATE_TEST_SUITE_P(
    signals, output_interrupted,
    ::testing::Values(
        output_case{"feedfix", "feedfix", {}, "zeros.mil copy.mil\r", zeros, "copy.mil", "copy.mil.tmp", SIGTERM},
        output_case{"milview_svg", "milview", {"big.mil", "out.svg"}, "", big_program, "out.svg", nullptr, SIGTERM},
        output_case{"milview_png", "milview", {"big.mil", "out.png"}, "", big_program, "out.png", nullptr, SIGHUP},
        output_case{"milview_page", "milview", {"big.mil", "--html", "out.html"}, "", big_program, "out.html", nullptr,
                    SIGTERM},
        output_case{"milpost", "milpost", {"big.mil", "out.nc"}, "", big_program, "out.nc", nullptr, SIGINT},
        output_case{"plotprep", "plotprep", {"big.hpgl", "out.plt"}, "", big_drawing, "out.plt", nullptr, SIGTERM},
        output_case{"picprep", "picprep", {"big.pgm", "out.bmp"}, "", big_picture, "out.bmp", nullptr, SIGINT}),
    [](const auto& info) { return std::string(info.param.name); });

// cncjob stops its job at the signal (its steps' tools are ended by it), takes
// its half-made job folder away and then ends by that signal too, as a
// shell's loop expects of a program it started.
TEST(cncjob_interrupted, leaves_no_job_folder_and_ends_by_the_signal) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", tmuxkit::left_half_black(320, 240));
    auto before = listing(d.path());
    folder_watch watch(d.path());
    tool_run run("cncjob", d.path(), {"engrave", "pic.bmp", "--width-mm", "50", "--out", "job"}, "");
    int st = 0;
    stop_signal_and_finish(run, watch, d.path(), "", {}, SIGTERM, st);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(ended_by(st, SIGTERM)) << describe(st);
    EXPECT_EQ(listing(d.path()), before);
}

}  // namespace
