// feedfix on names and files it must refuse, and on targets it cannot write:
// the real program in a scratch directory, the exact output and status, and
// every file of the directory compared before and after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

const std::string prompts = "Forr\xc3\xa1s: C\xc3\xa9l: ";
const std::string hiba = prompts + "Hiba\n";

// Every entry of a directory: a file by its bytes, a link by its target, a
// directory by a mark; nested directories with their contents.
using snapshot = std::map<std::string, std::string>;

void take(const fs::path& dir, const std::string& prefix, snapshot& s) {
    for (auto& e : fs::directory_iterator(dir)) {
        std::string name = prefix + e.path().filename().string();
        auto st = e.symlink_status();
        if (fs::is_symlink(st)) {
            s[name] = "-> " + fs::read_symlink(e.path()).string();
        } else if (fs::is_directory(st)) {
            s[name + "/"] = "";
            take(e.path(), name + "/", s);
        } else if (fs::is_fifo(st)) {
            s[name] = "<fifo>";
        } else {
            s[name] = read_file(e.path().string());
        }
    }
}

snapshot snap(const std::string& dir) {
    snapshot s;
    take(dir, "", s);
    return s;
}

const std::string program = "G00 X1 Y1\r\nG01 X2 Y2\r\n";
const std::string old_target = "G00 Z2000\r\n";

struct refusal {
    const char* name;
    std::function<void(const testkit::scratch_dir&)> setup;  // beside in.mil and out.mil
    std::string names;                                       // standard input
};

void PrintTo(const refusal& c, std::ostream* os) { *os << c.name; }

class feedfix_refuses : public ::testing::TestWithParam<refusal> {};

// "Hiba", status 1, and not one byte of the directory changed.
TEST_P(feedfix_refuses, prints_hiba_and_changes_nothing) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / "in.mil", program);
    write_file(d / "out.mil", old_target);
    c.setup(d);
    snapshot before = snap(d.path());
    // A source that would block the program is ended by the timeout
    // (status 124) instead of hanging the test.
    testkit::run_options opt;
    opt.args = {"5", testkit::bin("feedfix")};
    auto r = testkit::run("/usr/bin/timeout", d.path(), c.names, opt);
    EXPECT_EQ(r.out, hiba);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snap(d.path()), before);
}

void none(const testkit::scratch_dir&) {}
void a_directory(const testkit::scratch_dir& d) { ASSERT_EQ(mkdir((d / "dir").c_str(), 0755), 0); }

INSTANTIATE_TEST_SUITE_P(
    names, feedfix_refuses,
    ::testing::Values(
        refusal{"onto_itself", none, "in.mil in.mil\n"},
        refusal{"onto_itself_through_a_link",
                [](const testkit::scratch_dir& d) { ASSERT_EQ(symlink("in.mil", (d / "link.mil").c_str()), 0); },
                "in.mil link.mil\n"},
        refusal{"onto_itself_through_a_hard_link",
                [](const testkit::scratch_dir& d) { ASSERT_EQ(link((d / "in.mil").c_str(), (d / "hard.mil").c_str()), 0); },
                "hard.mil in.mil\n"},
        refusal{"onto_a_directory", a_directory, "in.mil dir\n"},
        refusal{"from_a_directory", a_directory, "dir out.mil\n"},
        refusal{"from_a_missing_file", none, "nothere.mil out.mil\n"},
        refusal{"into_a_missing_directory", none, "in.mil nodir/out.mil\n"},
        // Opening a pipe for reading waits for a writer that never comes.
        refusal{"from_a_named_pipe",
                [](const testkit::scratch_dir& d) { ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0644), 0); },
                "pipe out.mil\n"},
        // The copy is written to "<target>.tmp": were that the source, it
        // would be emptied before it is read.
        refusal{"from_the_targets_temporary_name",
                [](const testkit::scratch_dir& d) { write_file(d / "out.mil.tmp", program); }, "out.mil.tmp out.mil\n"},
        refusal{"from_a_link_to_the_targets_temporary_name",
                [](const testkit::scratch_dir& d) { ASSERT_EQ(symlink("in.mil", (d / "out.mil.tmp").c_str()), 0); },
                "in.mil out.mil\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(feedfix_temporary_name, a_file_linked_there_is_not_overwritten) {
    // A stale "out.mil.tmp" that is a link (symbolic or hard) to another
    // file: the copy goes to a fresh file, the linked one keeps its bytes.
    testkit::scratch_dir d;
    write_file(d / "in.mil", program);
    write_file(d / "keep.mil", old_target);
    for (bool hard : {false, true}) {
        if (hard)
            ASSERT_EQ(link((d / "keep.mil").c_str(), (d / "out.mil.tmp").c_str()), 0);
        else
            ASSERT_EQ(symlink("keep.mil", (d / "out.mil.tmp").c_str()), 0);
        auto r = testkit::run(testkit::bin("feedfix"), d.path(), "in.mil out.mil\n");
        EXPECT_EQ(r.status, 0) << hard;
        EXPECT_EQ(r.out, prompts) << hard;
        EXPECT_EQ(snap(d.path()), (snapshot{{"in.mil", program},
                                            {"keep.mil", old_target},
                                            {"out.mil", "G01 X1 Y1\r\nG01 X2 Y2\r\n\r\n"}}))
            << hard;
        fs::remove(d / "out.mil");
    }
}

// ---------------------------------------------------------------- faults

std::string big_program() {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "G00 X" + std::to_string(i) + " Y1\r\n";
    return s;
}

TEST(feedfix_fault, a_directory_at_the_temporary_name_keeps_the_old_target) {
    testkit::scratch_dir d;
    write_file(d / "in.mil", program);
    write_file(d / "out.mil", old_target);
    ASSERT_EQ(mkdir((d / "out.mil.tmp").c_str(), 0755), 0);
    snapshot before = snap(d.path());
    auto r = testkit::run(testkit::bin("feedfix"), d.path(), "in.mil out.mil\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, hiba);
    EXPECT_EQ(snap(d.path()), before);
}

TEST(feedfix_fault, a_write_failing_part_way_leaves_no_target) {
    // Without an earlier target nothing may appear: no short "out.mil"
    // and no temporary file.
    testkit::scratch_dir d;
    write_file(d / "in.mil", big_program());
    snapshot before = snap(d.path());
    testkit::run_options opt;
    opt.file_size_limit = 100000;  // the copy needs about 300 kB
    auto r = testkit::run(testkit::bin("feedfix"), d.path(), "in.mil out.mil\n", opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, hiba);
    EXPECT_EQ(snap(d.path()), before);
}

TEST(feedfix_fault, an_unwritable_directory_for_another_user_keeps_the_old_target) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    testkit::foreign_tree t("feedfix");
    t.put("in.mil", program);
    t.put("out.mil", old_target);
    snapshot before = snap(t.work());
    auto r = t.run("in.mil out.mil\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, hiba);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snap(t.work()), before);
}

}  // namespace
