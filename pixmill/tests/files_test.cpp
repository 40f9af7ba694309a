// pixmill and the files of its folder: one run at a time, a source that is
// one of the run's own files, links planted at working names, failures and
// interrupting signals part-way (no working file is ever left behind, an
// earlier program stays as it was).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pixmill/tests/fixture.h"
#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;

const std::string prompt = "\nSource file:";
const std::string settings_line = "N o S F100 C10 S1.00 X200 Y200 \r\n";

// A 32 x 8 picture with one ink pixel at (5, 3), and its program.
const std::string lone =
    pixmill_fixture::bmp(32, 8, [](uint32_t x, uint32_t r) { return !(x == 5 && r == 3); });
const std::string lone_mil =
    testkit::crlf("G29 F100\nG00 Z200\nX5 Y3\nG00 Z0\nG01 Z-10\nG00 Z200\nG00 Z2000\nG00 X0 Y0\n");

// Every file of a folder with its bytes ("-> target" for a link).
std::map<std::string, std::string> snapshot(const testkit::scratch_dir& d) {
    std::map<std::string, std::string> s;
    for (const auto& name : d.files()) {
        std::string path = d / name;
        struct stat st;
        lstat(path.c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            char t[256] = {};
            ssize_t n = readlink(path.c_str(), t, sizeof t - 1);
            s[name] = "-> " + std::string(t, n > 0 ? static_cast<size_t>(n) : 0);
        } else {
            s[name] = S_ISREG(st.st_mode) ? read_file(path) : "<other>";
        }
    }
    return s;
}

// pixmill running beside the test: keys written when the test chooses,
// standard output read as it comes.
class live_run {
public:
    explicit live_run(const std::string& dir) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 2);
            for (int fd : {in[0], in[1], out[0], out[1], null}) ::close(fd);
            // As from a terminal, whatever the test runner ignores.
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::string prog = testkit::bin("pixmill");
            execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    live_run(const live_run&) = delete;
    live_run& operator=(const live_run&) = delete;
    ~live_run() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) ::close(in_);
        ::close(out_);
    }

    void keys(const std::string& k) {
        if (::write(in_, k.data(), k.size()) != static_cast<ssize_t>(k.size())) throw std::runtime_error("write");
    }
    void end_keys() {
        ::close(in_);
        in_ = -1;
    }
    // Reads standard output until it holds `text` (true) or 20 s pass.
    bool wait_for(const std::string& text) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (out.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char b[4096];
            ssize_t n = ::read(out_, b, sizeof b);
            if (n <= 0) return out.find(text) != std::string::npos;
            out.append(b, static_cast<size_t>(n));
        }
        return true;
    }
    void signal(int sig) { kill(pid_, sig); }
    // The exit status, or 128 + the signal that ended the run.
    int wait() {
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
    }

    std::string out;

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

// ------------------------------------------------------------ one at a time

TEST(pixmill_folder, a_second_run_in_the_folder_is_refused_before_it_prints) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", lone);
    write_file(d / "config.vct", settings_line);
    live_run first(d.path());
    first.keys("pic.bmp\r");
    ASSERT_TRUE(first.wait_for("in case of reconfig\n"));  // waiting at its summary
    auto before = snapshot(d);

    auto second = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "pixmill: another pixmill is running in this folder\n");
    EXPECT_EQ(snapshot(d), before);

    // Another folder is not held up.
    testkit::scratch_dir other;
    write_file(other / "pic.bmp", lone);
    auto elsewhere = testkit::run(testkit::bin("pixmill"), other.path(), "pic.bmp\r\r");
    EXPECT_EQ(elsewhere.status, 0);
    EXPECT_EQ(read_file(other / "m.mil"), lone_mil);

    first.keys("\r");
    first.end_keys();
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(read_file(d / "m.mil"), lone_mil);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "m.mil", "pic.bmp"}));

    // Once the first has ended the folder is free again.
    auto after = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r");
    EXPECT_EQ(after.status, 0);
}

// ------------------------------------------------------- its own files

struct same_case {
    const char* name;
    std::string source;                          // the name typed
    std::vector<std::pair<std::string, std::string>> links;  // link name -> target
    std::vector<std::pair<std::string, std::string>> hard;   // hard link name -> file
    std::string other;                           // the run's file it is
};

void PrintTo(const same_case& c, std::ostream* os) { *os << c.name; }

class pixmill_same_file : public ::testing::TestWithParam<same_case> {};

TEST_P(pixmill_same_file, a_source_that_is_one_of_the_runs_files_is_refused_before_anything_is_written) {
    const auto& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / c.source, lone);
    for (auto& [name, target] : c.links) ASSERT_EQ(symlink(target.c_str(), (d / name).c_str()), 0);
    for (auto& [name, file] : c.hard) ASSERT_EQ(link((d / file).c_str(), (d / name).c_str()), 0);
    auto before = snapshot(d);
    auto r = testkit::run(testkit::bin("pixmill"), d.path(), c.source + "\r\r");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(r.err, "pixmill: " + c.source + " is the same file as " + c.other + ", which the run writes\n");
    EXPECT_EQ(snapshot(d), before);
}

INSTANTIATE_TEST_SUITE_P(
    names, pixmill_same_file,
    ::testing::Values(same_case{"settings", "config.vct", {}, {}, "config.vct"},
                      same_case{"settings_temporary", "config.vct.tmp", {}, {}, "config.vct.tmp"},
                      same_case{"working_bitmap", "bitmap.000", {}, {}, "bitmap.000"},
                      same_case{"first_strokes", "swp.000", {}, {}, "swp.000"},
                      same_case{"pass_3_strokes", "swp0.000", {}, {}, "swp0.000"},
                      same_case{"pass_4_strokes", "swp1.000", {}, {}, "swp1.000"},
                      same_case{"pass_5_strokes", "swp2.000", {}, {}, "swp2.000"},
                      same_case{"program_temporary", "m.mil.tmp", {}, {}, "m.mil.tmp"},
                      same_case{"program", "m.mil", {}, {}, "m.mil"},
                      same_case{"viewer_screen", "screen.png", {}, {}, "screen.png"},
                      same_case{"program_linked_to_the_source", "pic.bmp", {{"m.mil", "pic.bmp"}}, {}, "m.mil"},
                      same_case{"source_linked_to_the_bitmap", "in.bmp", {{"bitmap.000", "in.bmp"}}, {}, "bitmap.000"},
                      same_case{"hard_link_at_a_stroke_file", "pic.bmp", {}, {{"swp1.000", "pic.bmp"}}, "swp1.000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(pixmill_same_file, other_files_of_the_folder_and_a_link_to_the_source_are_fine) {
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", lone);
    ASSERT_EQ(symlink("pic.bmp", (d / "link.bmp").c_str()), 0);
    write_file(d / "m.mil", "earlier");
    auto r = testkit::run(testkit::bin("pixmill"), d.path(), "link.bmp\r\r");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d / "m.mil"), lone_mil);
    EXPECT_EQ(read_file(d / "pic.bmp"), lone);
}

// ------------------------------------------------------- planted links

TEST(pixmill_working_files, a_link_planted_at_a_working_name_is_never_written_through) {
    for (const char* name :
         {"bitmap.000", "swp.000", "swp0.000", "swp1.000", "swp2.000", "m.mil.tmp", "config.vct.tmp"}) {
        testkit::scratch_dir d;
        write_file(d / "pic.bmp", lone);
        write_file(d / "target.txt", "keep");
        ASSERT_EQ(symlink("target.txt", (d / name).c_str()), 0);
        // And one dangling: nothing may be created where it points.
        testkit::scratch_dir elsewhere;
        auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r");
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(read_file(d / "target.txt"), "keep") << name;
        EXPECT_EQ(read_file(d / "m.mil"), lone_mil) << name;
        EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "m.mil", "pic.bmp", "target.txt"})) << name;

        testkit::scratch_dir e;
        write_file(e / "pic.bmp", lone);
        std::string away = elsewhere / "made.txt";
        ASSERT_EQ(symlink(away.c_str(), (e / name).c_str()), 0);
        r = testkit::run(testkit::bin("pixmill"), e.path(), "pic.bmp\r\r");
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_FALSE(testkit::exists(away)) << name;
        EXPECT_EQ(e.files(), (std::vector<std::string>{"config.vct", "m.mil", "pic.bmp"})) << name;
    }
}

// ------------------------------------------------------- failures part-way

// An ink-heavy picture: every other pixel of every other row.
std::string dotted(uint32_t w, uint32_t h) {
    return pixmill_fixture::bmp(w, h, [](uint32_t x, uint32_t r) { return (x | r) & 1; });
}

TEST(pixmill_working_files, a_full_disk_in_pass_2_leaves_neither_bitmap_nor_strokes) {
    // 256 x 256: an 8 KB bitmap, but about 16000 stroke lines.
    testkit::scratch_dir d;
    write_file(d / "pic.bmp", dotted(256, 256));
    write_file(d / "config.vct", settings_line);
    write_file(d / "m.mil", "earlier");
    testkit::run_options opt;
    opt.file_size_limit = 20000;
    auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r", opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Pass 2\n\nUnsuccesful temporary file open\n\a"), std::string::npos);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "m.mil", "pic.bmp"}));
    EXPECT_EQ(read_file(d / "m.mil"), "earlier");
}

// ------------------------------------------------------------- signals

// A dithered picture of w x h whose passes take long enough to be caught.
std::string dithered(uint32_t w, uint32_t h) {
    uint32_t seed = 12345;
    std::string pic = pixmill_fixture::bmp_header(w, static_cast<int32_t>(h), pixmill_fixture::row_bytes(w) * h);
    std::string data(size_t{pixmill_fixture::row_bytes(w)} * h, '\0');
    for (auto& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return pic + data;
}

TEST(pixmill_signals, an_interrupt_in_pass_2_or_6_leaves_no_working_file_and_the_earlier_program) {
    const std::string pic = dithered(3200, 2400);
    struct {
        const char* pass;
        int sig;
    } cases[] = {{"Pass 2\n", SIGINT}, {"Pass 2\n", SIGTERM}, {"Pass 6\n", SIGINT}, {"Pass 6\n", SIGTERM}};
    for (auto& c : cases) {
        testkit::scratch_dir d;
        write_file(d / "pic.bmp", pic);
        write_file(d / "config.vct", settings_line);
        write_file(d / "m.mil", "earlier");
        live_run run(d.path());
        run.keys("pic.bmp\r\r");
        ASSERT_TRUE(run.wait_for(c.pass)) << c.pass;
        run.signal(c.sig);
        EXPECT_EQ(run.wait(), 128 + c.sig) << c.pass << " " << c.sig;
        EXPECT_EQ(d.files(), (std::vector<std::string>{"config.vct", "m.mil", "pic.bmp"})) << c.pass << " " << c.sig;
        EXPECT_TRUE(read_file(d / "m.mil") == "earlier") << c.pass << " " << c.sig;
    }
}

}  // namespace

namespace {

// ------------------------------------------------------------- threads

TEST(pixmill_threads, every_thread_count_gives_the_same_run) {
    // 300 x 180 in windows of 64 x 40: partial last windows both ways;
    // outlines with the hatch run, and an out-of-range scale.
    const std::string pic = dithered(300, 180);
    for (const char* config : {"N o E F100 C10 S1.00 X64 Y40 H Q5 L3 D8\r\n", "I M S F100 C10 S2.50 X64 Y40 \r\n",
                               "N o E F100 C10 S400 X64 Y40 \r\n"}) {
        std::string out, mil;
        int status = -1;
        // Empty: the default, as many threads as the machine has cores.
        for (const char* threads : {"1", "2", "9", ""}) {
            testkit::scratch_dir d;
            write_file(d / "pic.bmp", pic);
            write_file(d / "config.vct", config);
            testkit::run_options opt;
            if (*threads) opt.env = {std::string("PIXMILL_THREADS=") + threads};
            auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r", opt);
            std::string m = testkit::exists(d / "m.mil") ? read_file(d / "m.mil") : "<none>";
            if (status < 0) {
                status = r.status;
                out = r.out;
                mil = m;
            }
            EXPECT_EQ(r.status, status) << config << threads;
            EXPECT_TRUE(r.out == out) << config << threads;
            EXPECT_TRUE(m == mil) << config << threads;
            std::vector<std::string> left{"config.vct", "pic.bmp"};
            if (status == 0) left.insert(left.begin() + 1, "m.mil");
            EXPECT_EQ(d.files(), left) << config << threads;
        }
    }
}

}  // namespace

namespace {

TEST(pixmill_threads, a_hatch_run_starting_at_the_origin_skips_that_first_point_on_any_thread_count) {
    // All ink, one 32 x 16 window: no outline (the window's border is not
    // background), and hatch row 0 (1 x 16 mod 4 = 0) starts at (0, 0),
    // the first point of the program: skipped, as a first (0, 0) always is.
    const std::string pic = pixmill_fixture::bmp(32, 16, [](uint32_t, uint32_t) { return false; });
    const std::string expect = testkit::crlf(
        "G29 F100\nG00 Z200\nG00 Z0\nG01 Z-5\nX1 Y0\nX31 Y0\nG00 Z200\n");
    for (const char* threads : {"1", "2", "9"}) {
        testkit::scratch_dir d;
        write_file(d / "pic.bmp", pic);
        write_file(d / "config.vct", "N o E F100 C10 S1.00 X32 Y16 H Q5 L4 D8\r\n");
        testkit::run_options opt;
        opt.env = {std::string("PIXMILL_THREADS=") + threads};
        auto r = testkit::run(testkit::bin("pixmill"), d.path(), "pic.bmp\r\r", opt);
        ASSERT_EQ(r.status, 0) << threads;
        std::string mil = read_file(d / "m.mil");
        EXPECT_EQ(mil.substr(0, expect.size()), expect) << threads;
        EXPECT_EQ(mil.find("X0 Y0\r\n"), mil.size() - std::string("X0 Y0\r\n").size()) << threads;  // the trailer's only
    }
}

}  // namespace
