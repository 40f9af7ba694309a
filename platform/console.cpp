#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/cleanup.h"
#include "platform/keys.h"
#include "platform/raster.h"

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
    // Keys.
    key_decoder keys;
    bool fake = false;
    bool typed_ahead = false;
    std::string fake_out;
    // Terminal settings to restore.
    bool saved = false;
    termios saved_tio{};
};

console_state con;

void clear_cells() { std::memset(con.cells, ' ', sizeof con.cells); }

void scroll() {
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
    case '\a': return;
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

}  // namespace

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
            signal(SIGQUIT, on_signal);
            int r, c;
            if (query_cursor(r, c)) {
                con.row = r < 1 ? 1 : (r > rows ? rows : r);
                con.col = c < 1 ? 1 : (c > cols ? cols : c);
            }
        }
    }
}

void flush() {
    if (con.fake || con.outbuf.empty()) return;
    write_fd(1, con.outbuf.data(), con.outbuf.size());
    con.outbuf.clear();
}

void shutdown() {
    bgi::leave_view();
    flush();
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
    if (con.out_tty && !con.fake) {
        emit(s);
    }
    return static_cast<int>(s.size());
}

int wherex() { return con.col; }
int wherey() { return con.row; }

void gotoxy(int x, int y) {
    if (x < 1 || y < 1 || y > rows) return;
    if (x > cols) x = cols;  // past the right edge the row is kept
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

void sound(unsigned) {}
void nosound() {}
void delay(unsigned ms) {
    if (con.term_mode && !con.fake) usleep(ms * 1000u);
}

bool stdout_is_terminal() { return con.out_tty && !con.fake; }

void terminal_write(std::string_view s) {
    if (!stdout_is_terminal()) return;
    flush();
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
