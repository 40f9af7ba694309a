// The live view of the raster on a terminal. Each case runs in a child
// process whose standard output is a pseudo-terminal (or a pipe); the bytes
// that reach it are replayed on a small model of a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/raster.h"
#include "platform/tests/tmux.h"
#include "testkit/testkit.h"

namespace bgi = plat::bgi;
using tmuxkit::count;
using tmuxkit::left_half_black;
using tmuxkit::shell_quoted;

namespace {

const std::string enter_alt = "\x1b[?1049h";
const std::string leave_alt = "\x1b[?1049l";
const std::string full = "\xe2\x96\x88", upper = "\xe2\x96\x80";
// ANSI colour numbers as a terminal sees them: raster colour 15 is bright
// white, raster colour 3 cyan.
constexpr int white = 15, cyan = 6, black = 0;

struct child_result {
    std::string out;
    int status = -1;  // exit status, or 128 + signal
};

// Runs `body` in a child whose standard output is a pseudo-terminal of
// cols x rows (or a pipe when cols is 0); standard input is /dev/null, or
// the terminal too with `tty_input`.
child_result in_child(const std::function<void()>& body, int cols = 80, int rows = 24, bool tty_input = false) {
    int master = -1, slave = -1;
    int pipe_fd[2] = {-1, -1};
    if (cols > 0) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0);
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        ioctl(master, TIOCSWINSZ, &ws);
    } else {
        EXPECT_EQ(pipe(pipe_fd), 0);
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int out = cols > 0 ? slave : pipe_fd[1];
        int in = tty_input ? slave : open("/dev/null", O_RDONLY);
        dup2(out, 1);
        dup2(in, 0);
        if (master >= 0) close(master);
        if (pipe_fd[0] >= 0) close(pipe_fd[0]);
        body();
        _exit(0);
    }
    int rd = cols > 0 ? master : pipe_fd[0];
    if (cols > 0)
        close(slave);
    else
        close(pipe_fd[1]);
    // Once the child has gone the pty reads fail (EIO) and the pipe ends.
    child_result r;
    char buf[65536];
    for (;;) {
        ssize_t got = read(rd, buf, sizeof buf);
        if (got > 0)
            r.out.append(buf, static_cast<size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close(rd);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Enough of a terminal to see what the view drew: cursor positioning,
// colours, clearing, the alternate screen and two block characters.
struct terminal {
    struct cell {
        std::string glyph = " ";
        int fg = -1, bg = -1;
    };
    int cols, rows;
    std::vector<cell> alt;
    bool on_alt = false, cursor_shown = true;
    int r = 0, c = 0, fg = -1, bg = -1;

    terminal(int cols_, int rows_) : cols(cols_), rows(rows_), alt(static_cast<size_t>(cols_ * rows_)) {}
    cell& at(int row, int col) { return alt[static_cast<size_t>(row * cols + col)]; }

    void feed(const std::string& s) {
        for (size_t i = 0; i < s.size();) {
            if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
                size_t j = i + 2;
                bool priv = j < s.size() && s[j] == '?';
                if (priv) ++j;
                std::vector<int> p{0};
                while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
                    if (s[j] == ';')
                        p.push_back(0);
                    else
                        p.back() = p.back() * 10 + (s[j] - '0');
                    ++j;
                }
                char f = j < s.size() ? s[j] : 0;
                i = j + 1;
                if (priv) {
                    if (p[0] == 1049) {
                        on_alt = f == 'h';
                        if (on_alt) clear();
                    }
                    if (p[0] == 25) cursor_shown = f == 'h';
                } else if (f == 'H') {
                    r = (p[0] ? p[0] : 1) - 1;
                    c = (p.size() > 1 && p[1] ? p[1] : 1) - 1;
                } else if (f == 'J') {
                    clear();
                } else if (f == 'm') {
                    for (int n : p) {
                        if (n == 0) fg = bg = -1;
                        if (n >= 30 && n <= 37) fg = n - 30;
                        if (n >= 90 && n <= 97) fg = n - 90 + 8;
                        if (n >= 40 && n <= 47) bg = n - 40;
                        if (n >= 100 && n <= 107) bg = n - 100 + 8;
                    }
                }
                continue;
            }
            size_t len = (static_cast<unsigned char>(s[i]) & 0xE0) == 0xE0 ? 3 : 1;
            if (on_alt && r < rows && c < cols) at(r, c) = {s.substr(i, len), fg, bg};
            ++c;
            i += len;
        }
    }
    void clear() {
        for (auto& x : alt) x = cell{};
    }
};

void start_graphics() {
    int gd = bgi::DETECT, gm = 0;
    bgi::initgraph(&gd, &gm, "");
}

void fill(int x0, int y0, int x1, int y1, uint8_t colour) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) bgi::screen.px[y][x] = colour;
}

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}


// On an 80 x 24 terminal the raster becomes 64 x 48 half cells (4:3),
// centred: columns 8 to 71, all 24 rows; a half cell covers 10 x 10 pixels.
TEST(view, draws_the_raster_scaled_on_the_alternate_screen) {
    auto r = in_child([] {
        plat::init("view_test");
        start_graphics();
        fill(0, 0, 319, 239, 15);      // top-left quarter: ink to trace
        fill(320, 240, 639, 479, 3);   // bottom-right quarter: traced
        bgi::screen.px[100][400] = 15; // one pixel: the upper half of a cell
        bgi::screen.px[115][405] = 3;  // and a traced one below it
        bgi::refresh_view(true);
        _exit(0);  // still in graphics mode: the frame as it stands
    });
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out.rfind(enter_alt, 0), 0u) << "the alternate screen first";
    terminal t(80, 24);
    t.feed(r.out);
    EXPECT_TRUE(t.on_alt);
    EXPECT_FALSE(t.cursor_shown);
    for (int row : {0, 11}) {
        for (int col : {8, 39}) {
            EXPECT_EQ(t.at(row, col).glyph, full) << row << "," << col;
            EXPECT_EQ(t.at(row, col).fg, white);
        }
    }
    for (int row : {12, 23}) {
        for (int col : {40, 71}) {
            EXPECT_EQ(t.at(row, col).glyph, full) << row << "," << col;
            EXPECT_EQ(t.at(row, col).fg, cyan);
        }
        EXPECT_EQ(t.at(row, 39).glyph, " ");
        EXPECT_EQ(t.at(row, 39).bg, black);
    }
    // A single pixel still shows, in its own colour; the half below it
    // holds the traced one.
    EXPECT_EQ(t.at(5, 48).glyph, upper);
    EXPECT_EQ(t.at(5, 48).fg, white);
    EXPECT_EQ(t.at(5, 48).bg, cyan);
    EXPECT_EQ(t.at(4, 48).glyph, " ");
    EXPECT_EQ(t.at(4, 48).bg, black);
    // Nothing beside the raster.
    for (int row = 0; row < 24; ++row) {
        EXPECT_EQ(t.at(row, 7).fg, -1);
        EXPECT_EQ(t.at(row, 7).bg, -1);
        EXPECT_EQ(t.at(row, 72).bg, -1);
    }
}

TEST(view, keeps_the_shape_on_a_wide_terminal) {
    auto r = in_child(
        [] {
            plat::init("view_test");
            start_graphics();
            fill(0, 0, 639, 479, 15);
            bgi::refresh_view(true);
            _exit(0);
        },
        200, 30);
    terminal t(200, 30);
    t.feed(r.out);
    // 60 half-cell rows high, so 80 cells wide, centred.
    int first = -1, last = -1;
    for (int col = 0; col < 200; ++col)
        if (t.at(15, col).glyph == full) {
            if (first < 0) first = col;
            last = col;
        }
    EXPECT_EQ(first, 60);
    EXPECT_EQ(last, 139);
    EXPECT_EQ(t.at(0, 60).glyph, full);
    EXPECT_EQ(t.at(29, 139).glyph, full);
}

TEST(view, closegraph_gives_back_the_text_screen) {
    auto r = in_child([] {
        plat::init("view_test");
        plat::print("before\n");
        start_graphics();
        fill(0, 0, 100, 100, 15);
        bgi::closegraph();
        plat::print("after\n");
        plat::shutdown();
    });
    ASSERT_EQ(r.status, 0);
    size_t enter = r.out.find(enter_alt), leave = r.out.find(leave_alt);
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(r.out.find("before"), enter) << "text printed before graphics is on the text screen";
    EXPECT_GT(r.out.find("after"), leave);
    EXPECT_EQ(count(r.out, enter_alt), 1u);
    EXPECT_EQ(count(r.out, leave_alt), 1u);
    terminal t(80, 24);
    t.feed(r.out.substr(0, leave));
    EXPECT_EQ(t.at(0, 8).glyph, full) << "the last frame shows the raster as closegraph found it";
    t.feed(r.out.substr(leave));
    EXPECT_FALSE(t.on_alt);
    EXPECT_TRUE(t.cursor_shown);
}

struct leaving_case {
    const char* name;
    std::function<void()> leave;
    int status;
};

void PrintTo(const leaving_case& c, std::ostream* os) { *os << c.name; }

class view_leaving : public ::testing::TestWithParam<leaving_case> {};

// The program's end and the keyboard signals leave the alternate screen too,
// when the program is still in graphics mode.
TEST_P(view_leaving, in_graphics_mode_restores_the_text_screen) {
    auto leave = GetParam().leave;
    auto r = in_child(
        [leave] {
            plat::init("view_test");
            start_graphics();
            fill(0, 0, 639, 479, 15);
            bgi::refresh_view(true);
            leave();
        },
        80, 24, true);
    EXPECT_EQ(r.status, GetParam().status);
    size_t leave_at = r.out.rfind(leave_alt);
    ASSERT_NE(leave_at, std::string::npos);
    EXPECT_EQ(r.out.find(full, leave_at), std::string::npos) << "nothing drawn after leaving";
    terminal t(80, 24);
    t.feed(r.out);
    EXPECT_FALSE(t.on_alt);
    EXPECT_TRUE(t.cursor_shown);
}

INSTANTIATE_TEST_SUITE_P(
    view, view_leaving,
    ::testing::Values(leaving_case{"program_end", [] { plat::shutdown(); }, 0},
                      leaving_case{"interrupt", [] { raise(SIGINT); }, 128 + SIGINT},
                      leaving_case{"terminate", [] { raise(SIGTERM); }, 128 + SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

// On a pipe (or a file) the program's output carries nothing of the view,
// however often it is refreshed.
TEST(view, draws_nothing_when_standard_output_is_not_a_terminal) {
    auto r = in_child(
        [] {
            plat::init("view_test");
            plat::print("Pass 2\n");
            start_graphics();
            for (int i = 0; i < 200000; ++i) {
                bgi::screen.px[i % 480][i % 640] = 15;
                bgi::refresh_view(false);
            }
            bgi::refresh_view(true);
            bgi::closegraph();
            plat::print("Pass 3\n");
            plat::shutdown();
        },
        0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Pass 2\nPass 3\n");
}

struct rate_case {
    const char* name;
    int pause_us;  // between calls: 0 for a tight loop, or a window's time
};

void PrintTo(const rate_case& c, std::ostream* os) { *os << c.name; }

class view_rate : public ::testing::TestWithParam<rate_case> {};

// Called in a tight loop or seldom, the view draws a few frames a second:
// never one per call, and not none.
TEST_P(view_rate, draws_a_few_frames_a_second_while_the_raster_changes) {
    int pause = GetParam().pause_us;
    auto r = in_child([pause] {
        plat::init("view_test");
        start_graphics();
        int64_t start = now_ms(), end = start + 1500;
        while (now_ms() < end) {
            // A bar growing across the top row: every frame has news.
            auto done = static_cast<size_t>((now_ms() - start) * bgi::width / 1500);
            std::memset(bgi::screen.px[0], 15, done);
            bgi::refresh_view(false);
            if (pause) usleep(static_cast<useconds_t>(pause));
        }
        _exit(0);
    });
    ASSERT_EQ(r.status, 0);
    // Every frame that changes something ends by resetting the colours; the
    // first is the one of initgraph.
    size_t frames = count(r.out, "\x1b[0m") - 1;  // the reset in the entry
    EXPECT_GE(frames, 3u);
    EXPECT_LE(frames, 8u);
}

INSTANTIATE_TEST_SUITE_P(view, view_rate,
                         ::testing::Values(rate_case{"tight_loop", 0}, rate_case{"every_20_ms", 20000}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- pixmill in tmux, driven as a person would -------------------------

struct ink_box {
    int col0 = 1 << 20, row0 = 1 << 20, col1 = -1, row1 = -1;
};

// Where the block characters are on a captured screen (columns counted in
// characters).
ink_box find_ink(const std::string& screen) {
    ink_box b;
    int row = 0;
    size_t start = 0;
    while (start < screen.size()) {
        size_t end = screen.find('\n', start);
        if (end == std::string::npos) end = screen.size();
        int col = 0;
        for (size_t i = start; i < end; ++col) {
            bool wide = (static_cast<unsigned char>(screen[i]) & 0xE0) == 0xE0;
            std::string ch = screen.substr(i, wide ? 3 : 1);
            if (ch == full || ch == upper || ch == "\xe2\x96\x84") {
                b.col0 = std::min(b.col0, col), b.col1 = std::max(b.col1, col);
                b.row0 = std::min(b.row0, row), b.row1 = std::max(b.row1, row);
            }
            i += ch.size();
        }
        ++row;
        start = end + 1;
    }
    return b;
}

// What the test needs of its surroundings; empty when all is there.
std::string missing_for_tmux_test(const std::string& pixmill) {
    if (std::string why = tmuxkit::missing({"pixmill"}); !why.empty()) return why;
    // pixmill must get through the bitmap viewer on a pipe first.
    testkit::scratch_dir d;
    testkit::write_file(d / "pic.bmp", left_half_black(320, 240));
    testkit::write_file(d / "config.vct", "N o S F100 C10 S1.00 X200 Y200 \n");
    auto r = testkit::run(pixmill, d.path(), "pic.bmp\r\rx", {{}, {"PIXMILL_DEBUG=bitmap"}, -1});
    if (r.status != 0 || !testkit::exists(d / "m.mil") || !testkit::exists(d / "screen.png"))
        return "pixmill cannot yet run its bitmap viewer (status " + std::to_string(r.status) + ")";
    return "";
}

struct viewer_case {
    const char* name;
    const char* debug;        // PIXMILL_DEBUG
    bool key_before_graphics;  // the stroke viewer beeps and waits first
};

void PrintTo(const viewer_case& c, std::ostream* os) { *os << c.name; }

class view_pixmill : public ::testing::TestWithParam<viewer_case> {};

// pixmill on a 100 x 30 terminal: while its viewer waits for a key the
// alternate screen shows the raster, laid out afresh when the terminal is
// resized or the program continued after a stop; after the key and the end of the run the text screen is back
// with its lines, those printed in graphics mode too.
TEST_P(view_pixmill, viewer_holds_the_graphics_screen_until_its_key) {
    const auto& c = GetParam();
    std::string pixmill = testkit::bin("pixmill");
    std::string missing = missing_for_tmux_test(pixmill);
    if (!missing.empty()) {
        if (tmuxkit::in_ci()) FAIL() << missing;
        GTEST_SKIP() << missing;
    }

    testkit::scratch_dir d;
    testkit::write_file(d / "pic.bmp", left_half_black(320, 240));
    testkit::write_file(d / "config.vct", "N o S F100 C10 S1.00 X200 Y200 \n");
    tmuxkit::session t(d.path(), std::string("PIXMILL_DEBUG=") + c.debug + " " + shell_quoted(pixmill), 100, 30);
    ASSERT_TRUE(t.wait_text("Source file:")) << t.screen();
    t.keys("pic.bmp Enter");
    ASSERT_TRUE(t.wait_text("Hit any key")) << t.screen();
    EXPECT_FALSE(t.alternate());
    t.keys("Enter");
    if (c.key_before_graphics) {
        ASSERT_TRUE(t.wait_text("Pass 5")) << t.screen();
        t.keys("x");
    }
    ASSERT_TRUE(t.wait([&] { return t.alternate() && find_ink(t.screen()).col1 >= 0; }))
        << "no raster on the alternate screen:\n"
        << t.screen();
    std::string shown = t.screen();
    EXPECT_EQ(shown.find("Pass"), std::string::npos) << "the text screen is hidden";
    ink_box ink = find_ink(shown);
    // 100 x 30 cells: the raster is 80 x 60 half cells from column 10, a
    // half cell 8 x 8 pixels. The picture's left half, 160 x 240 pixels,
    // lies at the top left in both viewers.
    EXPECT_EQ(ink.col0, 10);
    EXPECT_EQ(ink.row0, 0);
    EXPECT_LE(ink.col1, 10 + 20);
    EXPECT_GE(ink.col1, 10 + 18);
    EXPECT_LE(ink.row1, 15);
    EXPECT_GE(ink.row1, 14);

    // On 120 x 40 the raster is 106 x 80 half cells from column 7.
    t.resize(120, 40);
    EXPECT_TRUE(t.wait([&] { return find_ink(t.screen()).col0 == 7; })) << t.screen();

    // Ctrl-Z gives back the text screen; continued, the program draws the
    // raster again.
    t.keys("C-z");
    EXPECT_TRUE(t.wait([&] { return !t.alternate(); }));
    tmuxkit::sh("kill -s CONT -- -" + t.format("#{pane_pid}"));
    EXPECT_TRUE(t.wait([&] { return t.alternate() && find_ink(t.screen()).col0 == 7; })) << t.screen();

    t.keys("x");
    ASSERT_TRUE(t.wait_text("STATUS=")) << t.screen();
    EXPECT_TRUE(t.wait([&] { return !t.alternate(); }));
    std::string text = t.screen();
    EXPECT_NE(text.find("STATUS=0"), std::string::npos) << text;
    EXPECT_NE(text.find("Source file:pic.bmp"), std::string::npos) << text;
    EXPECT_NE(text.find("Hit any key"), std::string::npos) << text;
    for (const char* pass : {"Pass 1", "Pass 2", "Pass 3", "Pass 4", "Pass 5", "Pass 6"})
        EXPECT_NE(text.find(pass), std::string::npos) << pass << " in\n" << text;
    EXPECT_EQ(find_ink(text).col1, -1) << "no trace of the raster on the text screen";
}

INSTANTIATE_TEST_SUITE_P(view, view_pixmill,
                         ::testing::Values(viewer_case{"bitmap_viewer", "bitmap", false},
                                           viewer_case{"stroke_viewer_returns_in_graphics_mode", "strokes",
                                                       true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
