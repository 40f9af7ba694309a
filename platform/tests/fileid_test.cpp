// File identity through links, and the folder lock that keeps a second run
// of a program out of a folder in use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/fileid.h"
#include "testkit/testkit.h"

namespace {

TEST(same_file, sees_through_links_and_tells_different_files_apart) {
    testkit::scratch_dir dir;
    const std::string a = dir / "a.bmp", b = dir / "b.bmp", link = dir / "link.bmp",
                      hard = dir / "hard.bmp", missing = dir / "none.bmp";
    ::close(::open(a.c_str(), O_CREAT | O_WRONLY, 0644));
    ::close(::open(b.c_str(), O_CREAT | O_WRONLY, 0644));
    ASSERT_EQ(::symlink("a.bmp", link.c_str()), 0);
    ASSERT_EQ(::link(a.c_str(), hard.c_str()), 0);
    EXPECT_TRUE(plat::same_file(a.c_str(), link.c_str()));
    EXPECT_TRUE(plat::same_file(hard.c_str(), link.c_str()));
    EXPECT_FALSE(plat::same_file(a.c_str(), b.c_str()));
    EXPECT_FALSE(plat::same_file(missing.c_str(), missing.c_str()));
}

TEST(folder_lock, a_second_holder_in_the_same_folder_is_refused_until_the_first_ends) {
    testkit::scratch_dir dir;
    auto first = std::make_unique<plat::folder_lock>(dir.path().c_str());
    ASSERT_EQ(first->result(), plat::folder_lock::state::held);
    // Another process, as a second run would be.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        plat::folder_lock second(dir.path().c_str());
        _exit(second.result() == plat::folder_lock::state::busy ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    first.reset();
    plat::folder_lock again(dir.path().c_str());
    EXPECT_EQ(again.result(), plat::folder_lock::state::held);
    EXPECT_TRUE(dir.files().empty()) << "the lock adds no file";
}

}  // namespace
