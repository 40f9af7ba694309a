// Registered temporary files disappear when a signal ends the process;
// released ones and files never registered stay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/cleanup.h"
#include "testkit/testkit.h"

namespace {

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

void touch(const std::string& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0644)); }

class signal_cleanup : public ::testing::TestWithParam<int> {};

TEST_P(signal_cleanup, removes_tracked_files_and_keeps_the_rest) {
    testkit::scratch_dir dir;
    const std::string tracked = dir.path() + "/work.000", released = dir.path() + "/done.mil",
                      other = dir.path() + "/keep.bmp";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        plat::install_cleanup_handlers(nullptr);
        touch(tracked);
        touch(released);
        touch(other);
        plat::track_temp(tracked);
        int s = plat::track_temp(released);
        plat::release_temp(s);
        raise(GetParam());
        _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_FALSE(exists(tracked));
    EXPECT_TRUE(exists(released));
    EXPECT_TRUE(exists(other));
}

INSTANTIATE_TEST_SUITE_P(signals, signal_cleanup, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE));

TEST(temp_guard, releases_its_slot_when_it_goes_out_of_scope) {
    testkit::scratch_dir dir;
    const std::string p = dir.path() + "/m.mil.tmp";
    touch(p);
    { plat::temp_guard g(p); }
    plat::remove_tracked_temps();
    EXPECT_TRUE(exists(p));
    plat::temp_guard g(p);
    plat::remove_tracked_temps();
    EXPECT_FALSE(exists(p));
}

}  // namespace
