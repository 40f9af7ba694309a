// The conversions as real controllers read them: LinuxCNC's interpreter
// (rs274 -g prints the canonical machine calls it makes), the gcode-toolpath
// library of a widely used CNC front end, and GRBL 1.1's documented rules.
// Every demo program and a set of generated ones, for each dialect.
//
// A missing rs274 or node package skips its checks, and fails them when
// CI=true.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "milcode/reader.h"
#include "testkit/testkit.h"

namespace {

using testkit::read_file;
using testkit::write_file;

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string p = dir + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

#define REQUIRE_CLIENT(path, what)                                                        \
    do {                                                                                  \
        if ((path).empty()) {                                                             \
            if (in_ci()) FAIL() << what << " is missing (scripts/setup installs it)";     \
            GTEST_SKIP() << what << " is missing (scripts/setup installs it)";            \
        }                                                                                 \
    } while (0)

// One conversion to check: the source, how it was converted, the result.
struct job {
    std::string source;  // path of the .mil
    std::string output;  // path of the conversion
    std::string dialect;
    double feed = 0;     // --feed, 0 for the program's own
    double plunge = 0;   // --plunge, 0 for the cutting feed
    double spindle = 0;  // --spindle, 0 for none
    double dwell = 2;
    int64_t approach = 0;  // --approach in 0.01 mm
    std::string summary;   // what milpost printed
};

std::vector<std::string> args_of(const job& j) {
    std::vector<std::string> a{"--dialect", j.dialect, j.source, j.output};
    auto num = [](double v) {
        char b[40];
        std::snprintf(b, sizeof b, "%.3f", v);
        return std::string(b);
    };
    if (j.feed) a.insert(a.end(), {"--feed", num(j.feed)});
    if (j.plunge) a.insert(a.end(), {"--plunge", num(j.plunge)});
    if (j.spindle) a.insert(a.end(), {"--spindle", num(j.spindle), "--dwell", num(j.dwell)});
    if (j.approach) a.insert(a.end(), {"--approach", num(static_cast<double>(j.approach) / 100)});
    return a;
}

// A machine call as the interpreter reports it: T a rapid, F a feed move,
// with the end point in mm to four decimals and the feed in force.
struct call {
    char kind;
    std::string x, y, z;
    std::string feed;  // mm/min to four decimals
    bool operator==(const call& o) const {
        return kind == o.kind && x == o.x && y == o.y && z == o.z && (kind == 'T' || feed == o.feed);
    }
};

std::ostream& operator<<(std::ostream& os, const call& c) {
    return os << c.kind << "(" << c.x << ", " << c.y << ", " << c.z << ") F" << c.feed;
}

std::string mm4(int64_t hundredths) {
    char b[48];
    uint64_t u = hundredths < 0 ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
    std::snprintf(b, sizeof b, "%s%llu.%02llu00", hundredths < 0 ? "-" : "", static_cast<unsigned long long>(u / 100),
                  static_cast<unsigned long long>(u % 100));
    return b;
}

std::vector<milcode::move> source_moves(const std::string& path) {
    std::vector<milcode::move> r;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return r;
    milcode::reader rd(f, true);
    milcode::event e;
    while (rd.next(e))
        if (e.kind == milcode::event::move) r.push_back(e.mv);
    std::fclose(f);
    return r;
}

// The source's moves as the machine must make them, from the first lift
// at (0, 0, lift): each source move to the axes its line gives, in mm
// exactly; feed moves straight down at the plunge feed, the others at the
// cutting feed; a rapid straight down past the approach height as a rapid
// to it and a plunge.
std::vector<call> expected_calls(const job& j, const std::vector<milcode::move>& moves, int64_t lift) {
    std::vector<call> r;
    milcode::position at{0, 0, lift};
    for (const auto& mv : moves) {
        milcode::position to = at;
        if (mv.axes & milcode::axis_x) to.x = mv.to.x;
        if (mv.axes & milcode::axis_y) to.y = mv.to.y;
        if (mv.axes & milcode::axis_z) to.z = mv.to.z;
        auto f4 = [](double v) {
            char b[48];
            std::snprintf(b, sizeof b, "%.4f", v);
            return std::string(b);
        };
        std::string cut = f4(j.feed ? j.feed : mv.rate);
        std::string plunge = j.plunge ? f4(j.plunge) : cut;
        bool down = to.x == at.x && to.y == at.y && to.z < at.z;
        std::string x = mm4(to.x), y = mm4(to.y);
        if (!mv.feed && down && j.approach && to.z < j.approach) {
            if (at.z > j.approach) r.push_back({'T', x, y, mm4(j.approach), ""});
            r.push_back({'F', x, y, mm4(to.z), plunge});
        } else {
            r.push_back({mv.feed ? 'F' : 'T', x, y, mm4(to.z), down ? plunge : cut});
        }
        at = to;
    }
    return r;
}

// The height of the first lift, in 0.01 mm, from its "G0 Z" line.
int64_t first_lift(const std::string& conversion) {
    size_t at = conversion.find("\nG0 Z");
    return at == std::string::npos ? -1 : std::llround(std::atof(conversion.c_str() + at + 5) * 100);
}

struct canon {
    std::vector<call> moves;
    std::vector<std::string> others;  // the spindle and dwell calls, in order, with the move count before them
    bool ended = false;
};

// Reads rs274's canonical calls.
canon parse_canon(const std::string& text) {
    canon c;
    std::string feed;
    bool resetting = false;
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t at = line.find("N..... ");
        if (at == std::string::npos) continue;
        std::string callname = line.substr(at + 7);
        std::string name = callname.substr(0, callname.find('('));
        std::string args = callname.substr(callname.find('(') + 1);
        args = args.substr(0, args.rfind(')'));
        std::vector<std::string> v;
        std::stringstream as(args);
        std::string a;
        while (std::getline(as, a, ',')) v.push_back(a.substr(a.find_first_not_of(' ')));
        if (name == "SET_FEED_RATE") {
            feed = v[0];
        } else if (name == "STRAIGHT_TRAVERSE" || name == "STRAIGHT_FEED") {
            c.moves.push_back({name == "STRAIGHT_FEED" ? 'F' : 'T', v[0], v[1], v[2], feed});
        } else if (name == "SET_G5X_OFFSET" && !c.moves.empty()) {
            resetting = true;  // the program end resets the machine, the spindle too
        } else if (name == "SET_SPINDLE_SPEED" || name == "START_SPINDLE_CLOCKWISE" || name == "DWELL" ||
                   name == "STOP_SPINDLE_TURNING") {
            if (!resetting) c.others.push_back(std::to_string(c.moves.size()) + " " + callname);
        } else if (name == "PROGRAM_END") {
            c.ended = true;
        } else if (name.rfind("ARC", 0) == 0 || name.rfind("STRAIGHT", 0) == 0) {
            c.moves.push_back({'?', name, "", "", ""});
        }
    }
    return c;
}

// GRBL 1.1's documented rules for one program; the violations found.
std::vector<std::string> grbl_violations(const std::string& text) {
    static const std::map<std::string, int> g_group = {
        {"0", 1},    {"1", 1},    {"2", 1},    {"3", 1},    {"38.2", 1}, {"38.3", 1}, {"38.4", 1}, {"38.5", 1},
        {"80", 1},   {"4", 0},    {"10", 0},   {"28", 0},   {"28.1", 0}, {"30", 0},   {"30.1", 0}, {"53", 0},
        {"92", 0},   {"92.1", 0}, {"17", 2},   {"18", 2},   {"19", 2},   {"90", 3},   {"91", 3},   {"91.1", 4},
        {"93", 5},   {"94", 5},   {"20", 6},   {"21", 6},   {"40", 7},   {"43.1", 8}, {"49", 8},   {"54", 9},
        {"55", 9},   {"56", 9},   {"57", 9},   {"58", 9},   {"59", 9},   {"61", 10}};
    static const std::map<std::string, int> m_group = {{"0", 1}, {"1", 1}, {"2", 1}, {"30", 1}, {"3", 2},
                                                       {"4", 2}, {"5", 2}, {"7", 3}, {"8", 3},  {"9", 3}};
    std::vector<std::string> bad;
    bool feed_set = false;
    bool g1_mode = false;
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            bad.push_back("the last line has no line end");
            nl = text.size();
        }
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string where = "line " + std::to_string(number) + " \"" + line + "\": ";
        if (line.size() > 79) bad.push_back(where + "longer than 79 characters");
        std::string code;
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (c == '(') {
                size_t close = line.find(')', i);
                if (close == std::string::npos || line.find('(', i + 1) < close) {
                    bad.push_back(where + "bad comment");
                    break;
                }
                i = close;
            } else if (c == ';') {
                break;
            } else if (c != ' ') {
                code += c;
            }
        }
        std::map<int, int> groups_g, groups_m;
        std::map<char, int> letters;
        bool motion_word = false, g1 = false, g4 = false, axes = false, has_p = false;
        size_t i = 0;
        while (i < code.size()) {
            char letter = code[i++];
            size_t n0 = i;
            if (i < code.size() && (code[i] == '-' || code[i] == '+')) ++i;
            while (i < code.size() && (std::isdigit(static_cast<unsigned char>(code[i])) || code[i] == '.')) ++i;
            std::string value = code.substr(n0, i - n0);
            if (value.empty() || value == "-" || value == "+" || value == ".") {
                bad.push_back(where + "a word without a number");
                break;
            }
            if (letter == 'G' || letter == 'M') {
                std::string v = value;
                while (v.size() > 1 && v[0] == '0' && v[1] != '.') v.erase(0, 1);
                const auto& table = letter == 'G' ? g_group : m_group;
                auto it = table.find(v);
                if (it == table.end()) {
                    bad.push_back(where + "unsupported " + letter + v);
                    continue;
                }
                auto& groups = letter == 'G' ? groups_g : groups_m;
                if (groups[it->second]++) bad.push_back(where + "two words of one modal group");
                if (letter == 'G' && it->second == 1) {
                    motion_word = true;
                    g1 = v == "1";
                }
                if (letter == 'G' && v == "4") g4 = true;
            } else if (std::strchr("FIJKLNPRSTXYZ", letter)) {
                if (letters[letter]++) bad.push_back(where + "repeated word " + letter);
                if (letter == 'F' && std::atof(value.c_str()) > 0) feed_set = true;
                if (letter == 'X' || letter == 'Y' || letter == 'Z') axes = true;
                if (letter == 'P') has_p = true;
            } else {
                bad.push_back(where + "unsupported word " + letter);
            }
        }
        if (motion_word) g1_mode = g1;
        if (g1_mode && axes && !feed_set) bad.push_back(where + "a feed move before any feed");
        if (g4 && !has_p) bad.push_back(where + "a dwell without P");
    }
    return bad;
}

const std::vector<std::string> dialects = {"grbl", "linuxcnc", "mach3"};

std::string source_dir() { return MILPOST_SOURCE_DIR; }

class milpost_clients : public ::testing::Test {
protected:
    // The demo's programs and generated ones, converted for each dialect.
    static void SetUpTestSuite() {
        dir_ = new testkit::scratch_dir;
        jobs_ = new std::vector<job>;
        std::string demo = *dir_ / "demo";
        auto r = testkit::run("/bin/bash", source_dir(), "",
                              {{source_dir() + "/scripts/demo"},
                               {"DEMO_BIN=" + testkit::bin("").substr(0, testkit::bin("").size() - 1),
                                "DEMO_OUT=" + demo},
                               -1});
        demo_status_ = r.status;
        demo_err_ = r.err;
        std::vector<std::string> programs;
        for (const char* p : {"picture/m.mil", "picture/m_feed.mil", "board/top.mil", "board/bottom.mil",
                              "board/drill.mil"})
            programs.push_back(demo + "/" + p);
        std::mt19937 rng(13);
        for (int k = 0; k < 12; ++k) {
            std::string p = *dir_ / ("gen" + std::to_string(k) + ".mil");
            write_file(p, generated(rng, k));
            programs.push_back(p);
        }
        int n = 0;
        for (const auto& p : programs) {
            bool has_feed = read_file(p).rfind("G29 F", 0) == 0;
            for (const auto& d : dialects) {
                for (int variant = 0; variant < 2; ++variant) {
                    job j;
                    j.source = p;
                    j.dialect = d;
                    j.output = *dir_ / ("out" + std::to_string(n++) + "." + d);
                    if (!has_feed || variant) j.feed = variant ? 412.5 : 300;
                    if (variant) {
                        j.plunge = 75.25;
                        j.spindle = 12000;
                        j.dwell = 1.5;
                        j.approach = 50;
                    }
                    auto c = testkit::run(testkit::bin("milpost"), dir_->path(), "", {args_of(j), {}, -1});
                    if (c.status != 0) failures_.push_back(j.output + ": " + c.err);
                    j.summary = c.err;
                    jobs_->push_back(j);
                }
            }
        }
    }

    static void TearDownTestSuite() {
        delete jobs_;
        delete dir_;
    }

    // Pixmill's modal lines and boardmill's G word on every line, lifts,
    // plunges, rises inside the work, F changes, long numbers.
    static std::string generated(std::mt19937& rng, int k) {
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        auto coord = [&]() {
            int64_t v = pick(20) == 0 ? static_cast<int64_t>(rng() % 2000000000) - 1000000000 : pick(40000) - 20000;
            return std::to_string(v);
        };
        std::string s = k % 3 == 0 ? "G29\r\n" : "G29 F" + std::to_string(1 + pick(2000)) + "\r\n";
        bool bare = k % 2 == 1;
        for (int i = 0; i < 150; ++i) {
            switch (pick(9)) {
            case 0: s += "G00 Z" + std::to_string(50 + pick(500)) + "\r\n"; break;
            case 1: s += bare ? "X" + coord() + " Y" + coord() + "\r\n" : "G00 X" + coord() + " Y" + coord() + "\r\n"; break;
            case 2: s += "G00 Z0\r\n"; break;
            case 3: s += "G01 Z-" + std::to_string(1 + pick(300)) + "\r\n"; break;
            case 4: s += bare ? "X" + coord() + " Y" + coord() + "\r\n" : "G01 X" + coord() + " Y" + coord() + "\r\n"; break;
            case 5: s += "G1 X" + coord() + " Z-" + std::to_string(pick(100)) + "\r\n"; break;
            case 6: s += k % 3 ? "F" + std::to_string(1 + pick(5000)) + "\r\n" : "G0 Y" + coord() + "\r\n"; break;
            case 7: s += "G01Y" + coord() + "\r\n"; break;
            default: s += "G00 Z-" + std::to_string(pick(50)) + "\r\n"; break;  // a rapid into the work
            }
        }
        return s + "G00 Z2000\r\nG00 X0 Y0\r\n";
    }

    void SetUp() override {
        ASSERT_EQ(demo_status_, 0) << demo_err_;
        ASSERT_TRUE(failures_.empty()) << failures_[0];
    }

    static testkit::scratch_dir* dir_;
    static std::vector<job>* jobs_;
    static int demo_status_;
    static std::string demo_err_;
    static std::vector<std::string> failures_;
};

testkit::scratch_dir* milpost_clients::dir_ = nullptr;
std::vector<job>* milpost_clients::jobs_ = nullptr;
int milpost_clients::demo_status_ = 0;
std::string milpost_clients::demo_err_;
std::vector<std::string> milpost_clients::failures_;

TEST_F(milpost_clients, linuxcnc_runs_every_conversion_and_moves_exactly_as_the_source) {
    std::string rs274 = on_path("rs274");
    REQUIRE_CLIENT(rs274, "LinuxCNC's rs274 (package linuxcnc-uspace)");
    for (const auto& j : *jobs_) {
        std::string canon_file = j.output + ".canon";
        // rs274 keeps a tool table at $HOME/.tool.mmap, truncated at each start:
        // runs at the same time must each have their own.
        auto r = testkit::run(rs274, dir_->path(), "", {{"-g", j.output, canon_file}, {"HOME=" + dir_->path()}, -1});
        ASSERT_EQ(r.status, 0) << j.output << ": " << r.out << r.err;
        EXPECT_EQ(r.out + r.err, "executing\n") << j.output;
        canon c = parse_canon(read_file(canon_file));
        EXPECT_TRUE(c.ended) << j.output;
        auto source = source_moves(j.source);
        ASSERT_FALSE(c.moves.empty()) << j.output;
        // First the lift from the origin, then the source's moves.
        EXPECT_EQ(c.moves[0].kind, 'T') << j.output;
        EXPECT_EQ(c.moves[0].x + c.moves[0].y, "0.00000.0000") << j.output;
        EXPECT_GT(std::atof(c.moves[0].z.c_str()), 0) << j.output;
        std::vector<call> got(c.moves.begin() + 1, c.moves.end());
        auto want = expected_calls(j, source, first_lift(read_file(j.output)));
        ASSERT_EQ(got.size(), want.size()) << j.output;
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << j.output << " move " << i + 1;
        if (j.spindle) {
            std::ostringstream on;
            on << "1 SET_SPINDLE_SPEED(0, " << std::fixed;
            on.precision(4);
            on << j.spindle << ")";
            ASSERT_EQ(c.others.size(), 4u) << j.output;
            EXPECT_EQ(c.others[0], on.str());
            EXPECT_EQ(c.others[1], "1 START_SPINDLE_CLOCKWISE(0)");
            EXPECT_EQ(c.others[2], "1 DWELL(1.5000)");
            EXPECT_EQ(c.others[3], std::to_string(c.moves.size()) + " STOP_SPINDLE_TURNING(0)");
        } else {
            EXPECT_TRUE(c.others.empty()) << j.output << ": " << c.others[0];
        }
    }
}

TEST_F(milpost_clients, gcode_toolpath_reads_every_conversion_with_no_unknown_command) {
    std::string node = on_path("node");
    std::string lib = source_dir() + "/milpost/tests/node/node_modules/gcode-toolpath/package.json";
    if (!testkit::exists(lib)) node.clear();
    REQUIRE_CLIENT(node, "node with the npm package gcode-toolpath (npm install in milpost/tests/node)");
    std::vector<std::string> args{source_dir() + "/milpost/tests/node/read_toolpath.js"};
    for (const auto& j : *jobs_) args.push_back(j.output);
    auto r = testkit::run(node, dir_->path(), "", {args, {}, -1});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::string>> seen;
    std::string current;
    std::stringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("file ", 0) == 0)
            current = line.substr(5);
        else
            seen[current].push_back(line);
    }
    for (const auto& j : *jobs_) {
        const auto& got = seen[j.output];
        auto want = expected_calls(j, source_moves(j.source), first_lift(read_file(j.output)));
        ASSERT_EQ(got.size(), want.size() + 1) << j.output;  // and the first lift
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].rfind("unknown", 0), std::string::npos) << j.output << ": " << got[i];
            if (i == 0) continue;
            const call& w = want[i - 1];
            double x, y, z;
            char motion[8];
            ASSERT_EQ(std::sscanf(got[i].c_str(), "move %7s %lf %lf %lf", motion, &x, &y, &z), 4) << got[i];
            EXPECT_EQ(motion, std::string(w.kind == 'F' ? "G1" : "G0")) << j.output << " move " << i;
            EXPECT_DOUBLE_EQ(x, std::atof(w.x.c_str())) << j.output << " move " << i;
            EXPECT_DOUBLE_EQ(y, std::atof(w.y.c_str())) << j.output << " move " << i;
            EXPECT_DOUBLE_EQ(z, std::atof(w.z.c_str())) << j.output << " move " << i;
        }
    }
}

TEST_F(milpost_clients, every_conversion_follows_grbls_documented_rules) {
    for (const auto& j : *jobs_) {
        auto bad = grbl_violations(read_file(j.output));
        EXPECT_TRUE(bad.empty()) << j.output << ": " << bad[0];
    }
}

// A file name that begins with one of LinuxCNC's comment commands (LOGOPEN
// would open a file on the machine, PRINT and MSG talk to the operator)
// stays a plain comment.
TEST(milpost_linuxcnc, file_name_never_becomes_a_comment_command) {
    std::string rs274 = on_path("rs274");
    REQUIRE_CLIENT(rs274, "LinuxCNC's rs274 (package linuxcnc-uspace)");
    for (std::string name : {"LOGOPEN,trap.mil", "msg,hello.mil", "print,x.mil", "debug,y.mil"}) {
        testkit::scratch_dir d;
        write_file(d / name, "G29 F100\nG00 Z200\nG01 Z-10\n");
        auto c = testkit::run(testkit::bin("milpost"), d.path(), "", {{"--dialect", "linuxcnc", name, "p.ngc"}, {}, -1});
        ASSERT_EQ(c.status, 0) << c.err;
        auto r = testkit::run(rs274, d.path(), "", {{"-g", "p.ngc", "canon.txt"}, {}, -1});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::string canon = read_file(d / "canon.txt");
        EXPECT_NE(canon.find("COMMENT(\"milpost for LinuxCNC: " + name + "\")"), std::string::npos) << canon;
        for (const char* call : {"LOGOPEN(", "MESSAGE(", "PRINT(", "DEBUG("})
            EXPECT_EQ(canon.find(std::string("N..... ") + call), std::string::npos) << name << ": " << call;
        std::vector<std::string> files{"canon.txt", name, "p.ngc"};
        std::sort(files.begin(), files.end());
        EXPECT_EQ(d.files(), files);  // no log file
    }
}

std::string line_starting(const std::string& text, const std::string& head) {
    size_t at = text.rfind("\n" + head);
    at = text.rfind(head, 0) == 0 ? 0 : at == std::string::npos ? at : at + 1;
    return at == std::string::npos ? "(no " + head + ")" : text.substr(at, text.find('\n', at) - at);
}

// milview previews the very file that goes to the machine: its summary of
// a conversion is milpost's own, time included, and gives the source's cut
// length and extent.
TEST_F(milpost_clients, milview_reads_every_conversion_as_milpost_wrote_it) {
    std::map<std::string, std::string> of_source;
    for (const auto& j : *jobs_) {
        auto conv = testkit::run(testkit::bin("milview"), dir_->path(), "", {{j.output, "-"}, {}, -1});
        ASSERT_EQ(conv.status, 0) << j.output << ": " << conv.err;
        EXPECT_EQ(conv.err, j.summary) << j.output;
        if (!of_source.count(j.source))
            of_source[j.source] = testkit::run(testkit::bin("milview"), dir_->path(), "", {{j.source, "-"}, {}, -1}).err;
        for (const char* head : {"cut length: ", "extent: "})
            EXPECT_EQ(line_starting(conv.err, head), line_starting(of_source[j.source], head)) << j.output;
    }
}

// The checker itself finds each kind of fault.
TEST(grbl_rules, catch_each_kind_of_fault) {
    struct {
        const char* program;
        const char* fault;
    } cases[] = {
        {"G29\n", "unsupported G29"},
        {"G0 X1 M6\n", "unsupported M6"},
        {"G1 X1\n", "a feed move before any feed"},
        {"G1 X1 F0\n", "a feed move before any feed"},
        {"G0 G1 X1 F5\n", "two words of one modal group"},
        {"G0 X1 X2\n", "repeated word X"},
        {"G0 X1 Q2\n", "unsupported word Q"},
        {"G4\n", "a dwell without P"},
        {"G0 X1.00000000000000000000000000000000000000000000000000000000000000000000000000000\n",
         "longer than 79 characters"},
        {"G0 X1", "no line end"},
    };
    for (const auto& c : cases) {
        auto bad = grbl_violations(c.program);
        ASSERT_FALSE(bad.empty()) << c.program;
        EXPECT_NE(bad[0].find(c.fault), std::string::npos) << bad[0];
    }
    EXPECT_TRUE(grbl_violations("(a; b)\nG21 G90 G94 G17\nG1 X1 F5 ; c\nY2\nM3 S100\nG4 P2\nM5\nM30\n").empty());
}

}  // namespace
