// An interrupted terminal session gives the terminal back as it found it:
// the real programs run on a pseudo-terminal, are stopped by a signal while
// they wait for a key in raw mode, and the terminal's settings are compared
// with those from before the start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "testkit/testkit.h"

namespace {

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct session_case {
    const char* program;
    int sig;
    const char* sig_name;
    const char* waiting_for;  // shown once the program waits for its first key
};

void PrintTo(const session_case& c, std::ostream* os) { *os << c.program << " " << c.sig_name; }

class interrupted_session : public ::testing::TestWithParam<session_case> {};

TEST_P(interrupted_session, restores_the_terminal_mode) {
    const auto& c = GetParam();
    const std::string program = testkit::bin(c.program);
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
    testkit::scratch_dir dir;

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    ASSERT_TRUE(before.c_lflag & ECHO);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        close(slave);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    // Answer the cursor query, and read on until the program waits for its
    // first key in raw mode.
    std::string shown;
    bool answered = false, raw = false;
    for (int64_t end = now_ms() + 10000; now_ms() < end;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) shown.append(buf, static_cast<size_t>(n));
        }
        if (!answered && shown.find("\x1b[6n") != std::string::npos) {
            ASSERT_EQ(write(master, "\x1b[3;1R", 6), 6);
            answered = true;
        }
        termios now;
        ASSERT_EQ(tcgetattr(slave, &now), 0);
        raw = !(now.c_lflag & ICANON) && !(now.c_lflag & ECHO);
        if (raw && shown.find(c.waiting_for) != std::string::npos) break;
    }
    ASSERT_TRUE(raw) << "the program did not set raw mode; it showed: " << shown;
    ASSERT_NE(shown.find(c.waiting_for), std::string::npos) << shown;

    ASSERT_EQ(kill(pid, c.sig), 0);
    int st = 0;
    // The pty is drained meanwhile, so that no write of the program blocks.
    for (;;) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) break;
        ASSERT_EQ(w, 0);
        pollfd p{master, POLLIN, 0};
        char buf[4096];
        if (poll(&p, 1, 20) > 0 && read(master, buf, sizeof buf) < 0) usleep(1000);
    }
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << "status " << st << ": ended by the signal";

    termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    close(slave);
    close(master);
}

INSTANTIATE_TEST_SUITE_P(
    programs, interrupted_session,
    ::testing::Values(session_case{"boardmill", SIGINT, "SIGINT", "A Top file neve:"},
                      session_case{"boardmill", SIGTERM, "SIGTERM", "A Top file neve:"},
                      session_case{"boardmill", SIGHUP, "SIGHUP", "A Top file neve:"},
                      session_case{"pixmill", SIGINT, "SIGINT", "Source file:"},
                      session_case{"pixmill", SIGTERM, "SIGTERM", "Source file:"},
                      session_case{"pixmill", SIGHUP, "SIGHUP", "Source file:"}),
    [](const auto& info) {
        return std::string(info.param.program) + "_" + info.param.sig_name;
    });

}  // namespace
