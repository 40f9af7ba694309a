#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dosfile.h"
#include "platform/outfile.h"
#include "testkit/testkit.h"

namespace {

using testkit::exists;
using testkit::read_file;
using testkit::write_file;

struct stat lstat_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

bool write_and_commit(const std::string& name, const std::string& bytes, const plat::output_options& o = {}) {
    plat::output_file out;
    if (!out.open(name, o)) return false;
    out.write(bytes);
    return out.commit();
}

// What stands at the output's name, and what is there after the commit.
struct standing_case {
    const char* name;
    void (*plant)(const testkit::scratch_dir& d);  // makes what stands at "out"
    const char* regular_at;                         // the file that gets the bytes
    bool out_is_link;                               // "out" still a link afterwards
};

class what_stands_at_the_name : public ::testing::TestWithParam<standing_case> {};

TEST_P(what_stands_at_the_name, gets_the_bytes_at_its_final_target_atomically) {
    testkit::scratch_dir d;
    GetParam().plant(d);
    {
        plat::output_file out;
        ASSERT_TRUE(out.open(d / "out")) << out.message();
        EXPECT_FALSE(out.direct());
        ASSERT_TRUE(out.write("new bytes"));
        // Until the commit the target keeps what it had.
        EXPECT_NE(exists(d / GetParam().regular_at) ? read_file(d / GetParam().regular_at) : "", "new bytes");
        ASSERT_TRUE(out.commit()) << out.message();
    }
    EXPECT_EQ(read_file(d / GetParam().regular_at), "new bytes");
    EXPECT_TRUE(S_ISREG(lstat_of(d / GetParam().regular_at).st_mode));
    EXPECT_EQ(S_ISLNK(lstat_of(d / "out").st_mode), GetParam().out_is_link);
    // No temporary file is left.
    std::vector<std::string> expected = d.files();
    for (const auto& f : expected) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

INSTANTIATE_TEST_SUITE_P(
    table, what_stands_at_the_name,
    ::testing::Values(
        standing_case{"nothing", [](const testkit::scratch_dir&) {}, "out", false},
        standing_case{"a_regular_file", [](const testkit::scratch_dir& d) { write_file(d / "out", "old"); },
                      "out", false},
        standing_case{"a_link_to_a_file",
                      [](const testkit::scratch_dir& d) {
                          write_file(d / "real", "old");
                          ASSERT_EQ(::symlink("real", (d / "out").c_str()), 0);
                      },
                      "real", true},
        standing_case{"a_chain_of_links_into_a_folder",
                      [](const testkit::scratch_dir& d) {
                          ::mkdir((d / "sub").c_str(), 0755);
                          write_file(d / "sub/real", "old");
                          ASSERT_EQ(::symlink("sub/hop", (d / "out").c_str()), 0);
                          ASSERT_EQ(::symlink("real", (d / "sub/hop").c_str()), 0);
                      },
                      "sub/real", true},
        standing_case{"a_dangling_link",
                      [](const testkit::scratch_dir& d) { ASSERT_EQ(::symlink("made", (d / "out").c_str()), 0); },
                      "made", true},
        standing_case{"a_link_chain_that_never_ends",
                      [](const testkit::scratch_dir& d) { ASSERT_EQ(::symlink("out", (d / "out").c_str()), 0); },
                      "out", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(output_file, keeps_the_mode_of_the_file_it_replaces_and_uses_the_umask_for_a_new_one) {
    testkit::scratch_dir d;
    write_file(d / "old", "x");
    ::chmod((d / "old").c_str(), 0640);
    ASSERT_TRUE(write_and_commit(d / "old", "y"));
    EXPECT_EQ(lstat_of(d / "old").st_mode & 0777, 0640u);

    mode_t was = ::umask(027);
    bool ok = write_and_commit(d / "new", "y");
    ::umask(was);
    ASSERT_TRUE(ok);
    EXPECT_EQ(lstat_of(d / "new").st_mode & 0777, 0640u);
}

TEST(output_file, a_character_device_is_written_in_place_and_stays_a_device) {
    testkit::scratch_dir d;
    TESTKIT_REQUIRE(testkit::make_null_device(d / "null"), "make a device");
    struct stat before = lstat_of(d / "null");
    plat::output_file out;
    ASSERT_TRUE(out.open(d / "null")) << out.message();
    EXPECT_TRUE(out.direct());
    EXPECT_TRUE(out.temp().empty());
    ASSERT_TRUE(out.write("discarded"));
    ASSERT_TRUE(out.commit()) << out.message();
    struct stat after = lstat_of(d / "null");
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
}

TEST(output_file, a_failing_device_write_is_reported_with_the_system_reason) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    plat::output_file out;
    ASSERT_TRUE(out.open("/dev/full"));
    out.write(std::string(1 << 17, 'x'));
    std::FILE* f = out.stream();
    std::fputs("more", f);
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(out.error(), ENOSPC);
    EXPECT_EQ(out.message(), "cannot write /dev/full: No space left on device");
}

TEST(output_file, a_fifo_gets_the_bytes_in_order_even_when_written_at_offsets) {
    testkit::scratch_dir d;
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = read_file(d / "pipe"); });
    {
        plat::output_file out;
        plat::output_options o;
        o.positioned = true;
        ASSERT_TRUE(out.open(d / "pipe", o)) << out.message();
        EXPECT_TRUE(out.direct());
        // Written back to front, as a bottom-up picture is.
        ASSERT_TRUE(out.pwrite("world", 5, 6));
        ASSERT_TRUE(out.pwrite("hello ", 6, 0));
        ASSERT_TRUE(out.commit()) << out.message();
    }
    reader.join();
    EXPECT_EQ(got, "hello world");
    EXPECT_TRUE(S_ISFIFO(lstat_of(d / "pipe").st_mode));
}

TEST(output_file, dash_is_standard_output_only_where_the_caller_allows_it) {
    testkit::scratch_dir d;
    testkit::in_dir here(d.path());
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    int saved = ::dup(1);
    ::dup2(pipefd[1], 1);
    bool ok;
    {
        plat::output_options o;
        o.dash_is_stdout = true;
        ok = write_and_commit("-", "to stdout", o);
    }
    ::dup2(saved, 1);
    ::close(saved);
    ::close(pipefd[1]);
    char buf[64];
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    ::close(pipefd[0]);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "to stdout");
    EXPECT_FALSE(exists("-"));

    ASSERT_TRUE(write_and_commit("-", "a file"));
    EXPECT_EQ(read_file("-"), "a file");
}

TEST(output_file, refusals_name_the_file_and_give_the_reason) {
    testkit::scratch_dir d;
    ::mkdir((d / "folder").c_str(), 0755);
    struct refusal {
        std::string name;
        int err;
    };
    for (const refusal& r : {refusal{d / "folder", EISDIR}, refusal{d / "none/out", ENOENT}, refusal{"", ENOENT}}) {
        plat::output_file out;
        EXPECT_FALSE(out.open(r.name)) << r.name;
        EXPECT_EQ(out.error(), r.err) << r.name;
        EXPECT_EQ(out.message(), "cannot write " + r.name + ": " + std::strerror(r.err));
    }
    EXPECT_EQ(d.files(), std::vector<std::string>{"folder"});
}

TEST(output_file, a_failure_before_the_commit_keeps_the_old_file_and_leaves_no_temporary) {
    testkit::scratch_dir d;
    write_file(d / "out", "old");
    {
        plat::output_file out;
        ASSERT_TRUE(out.open(d / "out"));
        out.write("half");
        out.fail(ENOSPC);
        EXPECT_FALSE(out.write("more"));
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(out.message(), "cannot write " + (d / "out") + ": No space left on device");
    }
    {
        plat::output_file out;  // dropped without a commit
        ASSERT_TRUE(out.open(d / "out"));
        out.write("dropped");
    }
    EXPECT_EQ(read_file(d / "out"), "old");
    EXPECT_EQ(d.files(), std::vector<std::string>{"out"});
}

TEST(output_file, the_generated_temporary_name_fits_beside_the_longest_legal_name) {
    testkit::scratch_dir d;
    std::string name = d / std::string(255, 'n');
    plat::output_file out;
    ASSERT_TRUE(out.open(name)) << out.message();
    EXPECT_EQ(out.temp().rfind('/'), name.rfind('/'));
    ASSERT_TRUE(out.write("x"));
    ASSERT_TRUE(out.commit()) << out.message();
    EXPECT_EQ(read_file(name), "x");
}

TEST(output_file, a_fixed_temporary_name_is_made_afresh_never_through_a_planted_link) {
    testkit::scratch_dir d;
    write_file(d / "victim", "keep");
    ASSERT_EQ(::symlink("victim", (d / "m.mil.tmp").c_str()), 0);
    plat::output_options o;
    o.temp_name = d / "m.mil.tmp";
    plat::output_file out;
    ASSERT_TRUE(out.open(d / "m.mil", o)) << out.message();
    EXPECT_EQ(out.temp(), d / "m.mil.tmp");
    EXPECT_TRUE(S_ISREG(lstat_of(d / "m.mil.tmp").st_mode));
    out.write("program");
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(read_file(d / "victim"), "keep");
    EXPECT_EQ(read_file(d / "m.mil"), "program");
    EXPECT_EQ(d.files(), (std::vector<std::string>{"m.mil", "victim"}));
}

TEST(output_file, a_temporary_suffix_goes_after_the_final_target) {
    testkit::scratch_dir d;
    ::mkdir((d / "sub").c_str(), 0755);
    ASSERT_EQ(::symlink("sub/real", (d / "out").c_str()), 0);
    plat::output_options o;
    o.temp_suffix = ".tmp";
    plat::output_file out;
    ASSERT_TRUE(out.open(d / "out", o));
    EXPECT_EQ(out.temp(), d / "sub/real.tmp");
    out.write("x");
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(read_file(d / "sub/real"), "x");
    EXPECT_FALSE(exists(d / "sub/real.tmp"));
}

TEST(output_file, an_interrupted_run_leaves_no_temporary_file) {
    testkit::scratch_dir d;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        plat::install_cleanup_handlers(nullptr);
        plat::output_file out;
        if (!out.open(d / "out")) _exit(3);
        out.write("part");
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(d.files().size(), 1u);  // the temporary file
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(d.files().empty());
}

TEST(text_writer, an_output_is_dos_text_and_replaces_its_target_only_at_the_commit) {
    testkit::scratch_dir d;
    write_file(d / "prog.mil", "old");
    plat::text_writer w;
    ASSERT_TRUE(w.open_output(d / "prog.mil"));
    w.write("G00 X1\n");
    w.printf("G01 Y%d\n", 2);
    EXPECT_EQ(read_file(d / "prog.mil"), "old");
    ASSERT_TRUE(w.commit()) << w.output().message();
    EXPECT_EQ(read_file(d / "prog.mil"), "G00 X1\r\nG01 Y2\r\n");
    EXPECT_EQ(d.files(), std::vector<std::string>{"prog.mil"});
}

TEST(raw_writer, an_output_left_uncommitted_is_abandoned_and_a_failed_one_says_why) {
    testkit::scratch_dir d;
    write_file(d / "out", "old");
    {
        plat::raw_writer w;
        ASSERT_TRUE(w.open_output(d / "out"));
        w.write("dropped");
    }
    EXPECT_EQ(read_file(d / "out"), "old");
    EXPECT_EQ(d.files(), std::vector<std::string>{"out"});

    if (!exists("/dev/full")) return;
    plat::raw_writer w;
    ASSERT_TRUE(w.open_output("/dev/full"));
    w.write(std::string(1 << 17, 'x'));
    EXPECT_FALSE(w.commit());
    EXPECT_EQ(w.output().message(), "cannot write /dev/full: No space left on device");
}

}  // namespace
