#include "platform/tests/tmux.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "testkit/testkit.h"

namespace tmuxkit {

std::string sh(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string shell_quoted(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

std::string missing(const std::vector<std::string>& programs) {
    if (sh("tmux -V").rfind("tmux", 0) != 0) return "tmux is not installed";
    for (const auto& p : programs)
        if (access(testkit::bin(p).c_str(), X_OK) != 0) return p + " is not built";
    return "";
}

std::string one_bit_bmp(int w, int h, const std::string& data) {
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    std::string f = "BM";
    le(f, static_cast<uint32_t>(62 + data.size()), 4);
    le(f, 0, 4);
    le(f, 62, 4);
    le(f, 40, 4);
    le(f, static_cast<uint32_t>(w), 4);
    le(f, static_cast<uint32_t>(h), 4);
    le(f, 1, 2);
    le(f, 1, 2);
    le(f, 0, 4);
    le(f, static_cast<uint32_t>(data.size()), 4);
    for (int i = 0; i < 4; ++i) le(f, 0, 4);
    f += std::string("\0\0\0\0\xff\xff\xff\0", 8);
    return f + data;
}

std::string left_half_black(int w, int h) {
    int row = (w + 31) / 32 * 4;
    std::string data;
    for (int y = 0; y < h; ++y) {
        std::string r(static_cast<size_t>(row), '\xff');
        for (int x = 0; x < w / 2; ++x) r[x / 8] = static_cast<char>(r[x / 8] & ~(0x80 >> (x % 8)));
        data += r;
    }
    return one_bit_bmp(w, h, data);
}

namespace {
std::atomic<int> sessions{0};
}

// A server of its own for every session: a new server on a name just
// killed may find the old one still going away.
session::session(const std::string& dir, const std::string& command, int cols, int rows)
    : tmux_("tmux -u -f /dev/null -L cnc_term_" + std::to_string(getpid()) + "_" + std::to_string(sessions++)) {
    std::string script = command.empty()
                             ? "cd " + shell_quoted(dir) + " && PS1='$ ' exec bash --norc --noprofile -i"
                             : "cd " + shell_quoted(dir) + " && " + command + "; echo STATUS=$?; sleep 600";
    sh(tmux_ + " new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -s t " +
       shell_quoted(script));
    // A bell is flagged on the window whether or not a client looks at it.
    sh(tmux_ + " set -g monitor-bell on \\; set -g bell-action any");
    socket_ = format("#{socket_path}");
}

// The server leaves its socket behind when it is killed.
session::~session() {
    sh(tmux_ + " kill-server");
    if (!socket_.empty()) unlink(socket_.c_str());
}

void session::keys(const std::string& k) { sh(tmux_ + " send-keys -t t " + k); }

std::string session::screen(bool join) { return sh(tmux_ + " capture-pane -p " + (join ? "-J " : "") + "-t t"); }

std::string session::row(int r) {
    std::string s = screen();
    size_t at = 0;
    for (int i = 0; i < r && at != std::string::npos; ++i) {
        at = s.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos || at >= s.size()) return "";
    return s.substr(at, s.find('\n', at) - at);
}

std::string session::format(const std::string& f) {
    std::string r = sh(tmux_ + " display -p -t t " + shell_quoted(f));
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
}

void session::resize(int cols, int rows) {
    sh(tmux_ + " resize-window -t t -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

bool session::wait(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        usleep(50000);
    }
    return false;
}

bool session::wait_text(const std::string& text) {
    return wait([&] { return screen().find(text) != std::string::npos; });
}

bool session::wait_count(const std::string& text, size_t n) {
    return wait([&] { return count(screen(), text) == n; });
}

}  // namespace tmuxkit
