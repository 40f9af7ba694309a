// Programs on a real terminal for the tests: a private tmux server per
// session, keys sent and the screen read back as a person would see it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tmuxkit {

// Standard output of a shell command (standard error dropped).
std::string sh(const std::string& cmd);
std::string shell_quoted(const std::string& s);

// Why the tmux tests cannot run here: "" when they can. Each of `programs`
// must be built.
std::string missing(const std::vector<std::string>& programs);

// How often `what` occurs in `s`.
size_t count(const std::string& s, const std::string& what);

inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// Skips the test when tmux or one of the programs is missing; with
// CI=true it fails instead.
#define TMUX_REQUIRE(...)                                            \
    do {                                                             \
        std::string why_missing = tmuxkit::missing({__VA_ARGS__});   \
        if (!why_missing.empty()) {                                  \
            if (tmuxkit::in_ci()) FAIL() << why_missing;             \
            GTEST_SKIP() << why_missing;                             \
        }                                                            \
    } while (0)

// A one-bit BMP of w x h (black 0, white 1) with the pixel rows `data`:
// bottom-up, each padded to 4 bytes.
std::string one_bit_bmp(int w, int h, const std::string& data);
// One whose left half is black: ink with normal polarity.
std::string left_half_black(int w, int h);

class session {
public:
    // Runs the shell command `command` in `dir` on a cols x rows terminal;
    // once it ends the pane shows "STATUS=<exit status>". An empty command
    // gives an interactive shell with the prompt "$ ".
    session(const std::string& dir, const std::string& command, int cols, int rows);
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Keys as tmux send-keys names them ("Enter", "Left", "C-z", "abc").
    void keys(const std::string& k);
    // The screen, a line a row; with `join`, rows the terminal wrapped are
    // joined into their line.
    std::string screen(bool join = false);
    // Row `row` (from 0) of the screen.
    std::string row(int row);
    // A tmux format such as "#{cursor_x}" for the pane.
    std::string format(const std::string& f);
    bool alternate() { return format("#{alternate_on}") == "1"; }
    bool bell() { return format("#{window_bell_flag}") == "1"; }
    void resize(int cols, int rows);
    // Waits up to 20 s for `done`.
    bool wait(const std::function<bool()>& done);
    bool wait_text(const std::string& text);
    // Waits for `text` to be on the screen exactly n times.
    bool wait_count(const std::string& text, size_t n);

private:
    std::string tmux_, socket_;
};

}  // namespace tmuxkit
