#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/cleanup.h"
#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/raster.h"
#include "platform/tty.h"

namespace plat {

namespace {

constexpr int cols = 80;
constexpr int rows = 25;

struct console_state {
    const char* name = "program";
    // Screen model.
    int col = 1, row = 1;
    char cells[rows][cols];
    // Standard output.
    std::string outbuf;
    bool out_tty = false;
    bool in_tty = false;
    bool term_mode = false;  // raw keys and ANSI console output
    // On a terminal with raw keys the terminal shows the model: sync()
    // draws the cells that changed at explicit positions, each byte as one
    // cell, and never writes the program's bytes as they are.
    bool render = false;
    char shown[rows][cols];  // what the terminal shows, by terminal row
    int tcols = cols, trows = rows;  // the terminal's size
    int top = 1;      // model row on the terminal's first row (short terminals)
    int scrolls = 0;  // model scrolls since the last sync
    int bells = 0;    // bells not yet rung
    int cur_row = 0, cur_col = 0;  // terminal cursor, 0 when not known
    bool repaint = false;          // the terminal's text screen is to be drawn afresh
    bool sounding = false;         // between sound() and nosound()
    std::string draw;
    // Keys.
    key_decoder keys;
    bool fake = false;
    bool typed_ahead = false;
    std::string fake_out;
    // Terminal settings to restore.
    bool saved = false;
    termios saved_tio{};
    termios raw_tio{};
};

console_state con;

// Set by SIGWINCH and SIGCONT: the terminal's screen is to be drawn afresh.
volatile sig_atomic_t redraw_asked = 0;

void clear_cells() { std::memset(con.cells, ' ', sizeof con.cells); }

void scroll() {
    if (con.render) ++con.scrolls;
    std::memmove(con.cells[0], con.cells[1], sizeof(con.cells[0]) * (rows - 1));
    std::memset(con.cells[rows - 1], ' ', cols);
}

void line_down() {
    if (con.row >= rows) {
        scroll();
        con.row = rows;
    } else {
        ++con.row;
    }
}

// Moves the model as DOS moved its cursor. On standard output a "\n" is a
// CR LF (text mode); at the console it is a line feed alone.
void model_put(char c, bool text_mode) {
    switch (c) {
    case '\r': con.col = 1; return;
    case '\n':
        if (text_mode) con.col = 1;
        line_down();
        return;
    case '\a':
        if (con.render) ++con.bells;
        return;
    case '\b':
        if (con.col > 1) --con.col;
        return;
    default:
        con.cells[con.row - 1][con.col - 1] = c;
        if (++con.col > cols) {
            con.col = 1;
            line_down();
        }
    }
}

void write_fd(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // nothing sensible to do about a closed output
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void emit(std::string_view s) {
    if (con.fake) {
        con.fake_out.append(s);
        return;
    }
    con.outbuf.append(s);
    if (con.outbuf.size() >= 1 << 16 || con.out_tty) flush();
}

void restore_terminal() {
    if (con.saved) {
        tcsetattr(0, TCSANOW, &con.saved_tio);
        con.saved = false;
    }
}

// What a signal must undo on the terminal before the program ends.
void restore_screen() {
    bgi::leave_view();
    restore_terminal();
}

void on_signal(int sig) {
    remove_tracked_temps();
    restore_screen();
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_resize(int) { redraw_asked = 1; }

void on_continue(int) {
    int saved_errno = errno;
    if (con.saved) {
        tcsetattr(0, TCSANOW, &con.raw_tio);
        redraw_asked = 1;
    }
    errno = saved_errno;
}

void catch_signal(int sig, void (*handler)(int)) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // poll() is still interrupted, so a wait redraws
    sigaction(sig, &sa, nullptr);
}

// Ctrl-Z: the shell gets the terminal as it gave it (line mode, the text
// screen), and the program stops; on_continue takes it back.
void on_stop(int) {
    int saved_errno = errno;
    if (con.saved) {
        bgi::leave_view();
        tcsetattr(0, TCSANOW, &con.saved_tio);
    }
    signal(SIGTSTP, SIG_DFL);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(SIGTSTP);
    // Continued here, after on_continue.
    catch_signal(SIGTSTP, on_stop);
    errno = saved_errno;
}

// Asks the terminal where its cursor stands; false when it does not answer.
bool query_cursor(int& row, int& col) {
    write_fd(1, "\x1b[6n", 4);
    std::string reply;
    for (;;) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 300) <= 0) return false;
        char c;
        if (::read(0, &c, 1) != 1) return false;
        reply += c;
        if (c == 'R') break;
        if (reply.size() > 32) return false;
    }
    size_t esc = reply.rfind("\x1b[");
    if (esc == std::string::npos) return false;
    return std::sscanf(reply.c_str() + esc, "\x1b[%d;%dR", &row, &col) == 2;
}

void cursor_to(std::string& o, int row, int col) {
    char b[32];
    std::snprintf(b, sizeof b, "\x1b[%d;%dH", row, col);
    o += b;
}

// Moves the terminal's text by k rows (up when k > 0) within the rows that
// show the model, and the record of what it shows with it. A terminal
// taller than the model keeps its rows below the model still.
void scroll_terminal(std::string& o, int k, int vr) {
    bool region = vr < con.trows;
    if (region) o += "\x1b[1;" + std::to_string(vr) + "r";
    int n = std::min(std::abs(k), vr);
    cursor_to(o, k > 0 ? vr : 1, 1);
    for (int i = 0; i < n; ++i) o += k > 0 ? "\x1b" "D" : "\x1b" "M";
    if (region) o += "\x1b[r";
    con.cur_row = 0;
    if (k > 0) {
        std::memmove(con.shown[0], con.shown[n], sizeof(con.shown[0]) * static_cast<size_t>(vr - n));
        std::memset(con.shown[vr - n], ' ', sizeof(con.shown[0]) * static_cast<size_t>(n));
    } else {
        std::memmove(con.shown[n], con.shown[0], sizeof(con.shown[0]) * static_cast<size_t>(vr - n));
        std::memset(con.shown[0], ' ', sizeof(con.shown[0]) * static_cast<size_t>(n));
    }
}

// Brings the terminal's text screen up to the model. On a terminal of 80 x
// 25 or more the model fills its top-left 80 x 25 cells; a smaller one
// shows the model's left columns and the rows around the cursor.
void paint(std::string& o) {
    int vr = std::min(con.trows, rows), vc = std::min(con.tcols, cols);
    int top = std::clamp(con.top, std::max(1, con.row - vr + 1), std::min(con.row, rows - vr + 1));
    int k = con.scrolls + (top - con.top);
    con.scrolls = 0;
    con.top = top;
    if (con.repaint) {
        o += "\x1b[0m\x1b[2J";
        std::memset(con.shown, ' ', sizeof con.shown);
        con.cur_row = 0;
        con.repaint = false;
    } else if (k != 0) {
        scroll_terminal(o, k, vr);
    }
    for (int t = 0; t < vr; ++t) {
        const char* m = con.cells[top - 1 + t];
        char* seen = con.shown[t];
        int first = 0, last = vc - 1;
        while (first < vc && m[first] == seen[first]) ++first;
        if (first == vc) continue;
        while (m[last] == seen[last]) --last;
        cursor_to(o, t + 1, first + 1);
        for (int i = first; i <= last; ++i) o += cp437_glyph(static_cast<uint8_t>(m[i]));
        std::memcpy(seen + first, m + first, static_cast<size_t>(last - first + 1));
        con.cur_row = 0;
    }
    int row = con.row - top + 1, col = std::min(con.col, vc);
    if (row != con.cur_row || col != con.cur_col) {
        cursor_to(o, row, col);
        con.cur_row = row;
        con.cur_col = col;
    }
}

void read_size() {
    if (!tty::size(con.tcols, con.trows)) {
        con.tcols = cols;
        con.trows = rows;
    }
}

// Draws what changed since the last call (render mode only): bells, a
// redraw a signal asked for, and the text screen unless the graphics view
// covers it (text printed meanwhile is drawn when the view closes).
void sync() {
    if (!con.render) return;
    if (redraw_asked) {
        redraw_asked = 0;
        read_size();
        con.repaint = true;
        if (bgi::screen.graphics) bgi::refresh_view(true);
    }
    std::string& o = con.draw;
    o.assign(static_cast<size_t>(con.bells), '\a');
    con.bells = 0;
    if (!bgi::view_shown()) paint(o);
    if (!o.empty()) write_fd(1, o.data(), o.size());
}

void vformat(std::string& s, const char* fmt, va_list ap) {
    va_list ap2;
    va_copy(ap2, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        s.assign(small, static_cast<size_t>(n));
    } else {
        s.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), fmt, ap2);
        s.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
}

// Reads the key bytes that are there (on a terminal without waiting once
// poll said so; on a pipe one blocking read). The end of input is noted in
// the decoder.
void fill_keys(bool poll_first) {
    if (con.keys.ended()) return;
    if (poll_first) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return;
    }
    char buf[256];
    ssize_t n;
    do {
        n = ::read(0, buf, con.term_mode ? sizeof buf : 1);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        con.keys.end();
        return;
    }
    for (ssize_t i = 0; i < n; ++i) con.keys.push(static_cast<uint8_t>(buf[i]));
}

// Takes over the terminal's text screen: says once when it is smaller than
// the model, and finds the model's cursor where the terminal's stands.
void start_render() {
    con.render = true;
    redraw_asked = 0;
    std::memset(con.shown, ' ', sizeof con.shown);  // the terminal's text counts as blank
    read_size();
    if (con.tcols < cols || con.trows < rows) {
        std::string note = std::string(con.name) + ": the terminal is " + std::to_string(con.tcols) + " x " +
                           std::to_string(con.trows) + "; 80 x 25 is needed, the screen is clipped\r\n";
        write_fd(1, note.data(), note.size());
    }
    int r, c;
    if (!query_cursor(r, c)) {
        // No answer: start from a clear screen, so that model and terminal agree.
        write_fd(1, "\x1b[H\x1b[2J", 7);
        r = c = 1;
    } else if (r > rows) {
        // Below the model's rows of a tall terminal: the text above moves up
        // so that the cursor's row is the model's last.
        std::string o;
        cursor_to(o, con.trows, 1);
        for (int i = rows; i < r; ++i) o += "\x1b" "D";
        cursor_to(o, rows, c);
        write_fd(1, o.data(), o.size());
        r = rows;
    }
    con.row = std::clamp(r, 1, std::min(rows, con.trows));
    con.col = std::clamp(c, 1, cols);
    con.cur_row = con.cur_col = 0;
    catch_signal(SIGWINCH, on_resize);
    catch_signal(SIGCONT, on_continue);
    catch_signal(SIGTSTP, on_stop);
}

}  // namespace

namespace tty {

bool size(int& c, int& r) {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    c = ws.ws_col;
    r = ws.ws_row;
    return true;
}

void service() {
    if (redraw_asked) sync();
}

}  // namespace tty

void init(const char* name) {
    con = console_state{};
    clear_cells();
    con.name = name;
    signal(SIGXFSZ, SIG_IGN);  // a write past the file-size limit fails instead
    // Interrupted runs remove their temporary files, on a terminal or not.
    install_cleanup_handlers(restore_screen);
    con.in_tty = isatty(0);
    con.out_tty = isatty(1);
    con.term_mode = con.in_tty && con.out_tty;
    if (con.term_mode) {
        termios t;
        if (tcgetattr(0, &t) == 0) {
            con.saved_tio = t;
            con.saved = true;
            t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
            tcsetattr(0, TCSANOW, &t);
            con.raw_tio = t;
            signal(SIGQUIT, on_signal);
            start_render();
        }
    }
}

void flush() {
    sync();
    // On a terminal the text waits while the graphics view covers the screen.
    if (con.out_tty && bgi::view_shown()) return;
    if (con.fake || con.outbuf.empty()) return;
    write_fd(1, con.outbuf.data(), con.outbuf.size());
    con.outbuf.clear();
}

void shutdown() {
    bgi::leave_view();
    flush();
    if (con.render) {
        for (int sig : {SIGWINCH, SIGCONT, SIGTSTP}) signal(sig, SIG_DFL);
        con.render = false;
    }
    restore_terminal();
}

[[noreturn]] void quit(int status) {
    flush();
    throw exit_request{status};
}

int run_program(const char* name, int (*body)()) {
    int status;
    try {
        init(name);
        status = body();
    } catch (const exit_request& e) {
        status = e.status;
    }
    shutdown();
    return status;
}

void out(std::string_view s) {
    for (char c : s) model_put(c, true);
    if (con.render)
        sync();
    else
        emit(s);
}

int print(const char* fmt, ...) {
    std::string s;
    va_list ap;
    va_start(ap, fmt);
    vformat(s, fmt, ap);
    va_end(ap);
    out(s);
    return static_cast<int>(s.size());
}

int cprintf(const char* fmt, ...) {
    std::string s;
    va_list ap;
    va_start(ap, fmt);
    vformat(s, fmt, ap);
    va_end(ap);
    for (char c : s) model_put(c, false);
    if (con.render)
        sync();
    else if (con.out_tty && !con.fake)
        emit(s);
    return static_cast<int>(s.size());
}

int wherex() { return con.col; }
int wherey() { return con.row; }

void gotoxy(int x, int y) {
    if (x < 1 || y < 1 || y > rows) return;
    if (x > cols) x = cols;  // past the right edge the row is kept
    if (con.render) {
        con.col = x;
        con.row = y;
        sync();
        return;
    }
    if (con.out_tty && !con.fake) {
        std::string s;
        char b[32];
        if (y < con.row) {
            std::snprintf(b, sizeof b, "\x1b[%dA", con.row - y);
            s += b;
        }
        for (int i = con.row; i < y; ++i) s += "\x1b" "D";
        std::snprintf(b, sizeof b, "\x1b[%dG", x);
        s += b;
        emit(s);
    }
    con.col = x;
    con.row = y;
}

rccoord _gettextposition() { return {con.row, con.col}; }
void _settextposition(int row, int col) { gotoxy(col, row); }

int getch() {
    for (;;) {
        int c = con.keys.next();
        if (c >= 0) return c;
        if (c == -2) break;
        flush();
        if (con.fake || con.keys.ended()) {
            con.keys.end();
            continue;
        }
        if (con.term_mode) {
            // Bytes held but not yet a key: an ESC that may start a
            // sequence. A short wait tells a lone ESC from a sequence.
            bool esc_wait = con.keys.pending();
            pollfd p{0, POLLIN, 0};
            int r = poll(&p, 1, esc_wait ? 60 : -1);
            if (r < 0) continue;  // a signal: draw what it asked for, wait again
            if (r == 0 && esc_wait) {
                con.keys.end();
                c = con.keys.next();
                con.keys.reopen();
                if (c >= 0) return c;
                continue;
            }
        }
        fill_keys(false);
    }
    flush();
    std::string msg = std::string(con.name) + ": keyboard input ended\n";
    write_fd(2, msg.data(), msg.size());
    quit(4);
}

bool kbhit() {
    if (con.fake) return con.typed_ahead && con.keys.pending();
    if (!con.term_mode) return false;
    if (con.keys.pending()) return true;
    fill_keys(true);
    return con.keys.pending();
}

// The loudspeaker is the terminal's bell: one ring a sound.
void sound(unsigned) { con.sounding = true; }
void nosound() {
    if (!con.sounding) return;
    con.sounding = false;
    if (con.render) {
        ++con.bells;
        sync();
    } else {
        terminal_write("\a");
    }
}

void delay(unsigned ms) {
    if (!con.term_mode || con.fake) return;
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) tty::service();
}

bool stdout_is_terminal() { return con.out_tty && !con.fake; }

void terminal_write(std::string_view s) {
    if (!stdout_is_terminal()) return;
    if (!con.render) flush();
    write_fd(1, s.data(), s.size());
}

void fake_console(std::string keys, bool typed_ahead) {
    const char* name = con.name;
    con = console_state{};
    con.name = name;
    clear_cells();
    con.fake = true;
    con.typed_ahead = typed_ahead;
    for (char c : keys) con.keys.push(static_cast<uint8_t>(c));
    con.keys.end();
}

const std::string& fake_stdout() { return con.fake_out; }

std::string screen_row(int row) {
    if (row < 1 || row > rows) return {};
    std::string s(con.cells[row - 1], cols);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace plat
