// milview FILE.mil [OUT]: draws a milling program as SVG or PNG and prints a
// summary of its moves.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "milview/draw.h"
#include "milview/messages.h"
#include "milview/program.h"
#include "platform/outfile.h"

namespace {

const char usage[] =
    "Usage: milview FILE.mil [OUT]\n"
    "Draws the milling program FILE.mil and prints a summary of its moves.\n"
    "\n"
    "OUT ending in \".png\" gets a PNG picture, 1000 pixels on its longer side; any\n"
    "other OUT an SVG drawing at true scale. Without OUT the drawing is written to\n"
    "FILE with a final \".mil\" replaced by \".svg\" (or with \".svg\" appended).\n"
    "\n"
    "The drawing: feed moves below Z 0 as solid lines (blue at the deepest depth,\n"
    "orange at any other depth: the hatch section), rapid moves and feed moves at\n"
    "or above Z 0 as thin dashed grey lines, plunges as red dots, the origin as a\n"
    "cross, the extent as a grey frame, and a scale bar in millimetres.\n"
    "\n"
    "The summary on standard output:\n"
    "  moves: N rapid, N feed, N plunge\n"
    "  cut length: L mm         XY length of the feed moves below Z 0\n"
    "  travel length: L mm      XY length of every other move\n"
    "  extent: X a..b mm, Y c..d mm\n"
    "  depths: D ...            the depths below Z 0 in mm, deepest first\n"
    "\n"
    "The tool starts at X0 Y0 Z0, in rapid mode. A line that cannot be read is\n"
    "reported on standard error with its line number and skipped.\n"
    "\n"
    "Exit status: 0 done; 1 FILE cannot be read or OUT cannot be written;\n"
    "2 wrong command line.\n";

constexpr uint64_t reported_lines = 50;  // then only a count

bool ends_with(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

int wrong_usage(const plat::message& m, std::initializer_list<std::string_view> args = {}) {
    plat::report(stderr, "milview", m, args);
    std::fputs("Try 'milview --help'.\n", stderr);
    return m.status;
}

// The summary, and the bad lines on standard error.
struct first_reading {
    milview::summary s;
    const char* file;
    void on_move(const milview::move& mv) { s.on_move(mv); }
    void on_bad(uint64_t number, std::string_view text) {
        if (s.bad_lines++ >= reported_lines) return;
        while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        std::string shown;
        for (char c : text.substr(0, 60)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
        if (text.size() > 60) shown += "...";
        plat::report(stderr, "milview", milview::msg::bad_line, {file, std::to_string(number), shown});
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the file-size limit fails instead
    std::vector<std::string> names;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            std::fputs(usage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (options && a.size() > 1 && a[0] == '-') {
            return wrong_usage(milview::msg::unknown_option, {a});
        } else {
            names.push_back(a);
        }
    }
    if (names.empty()) return wrong_usage(milview::msg::no_program);
    if (names.size() > 2) return wrong_usage(milview::msg::too_many_names);
    const std::string& in_name = names[0];
    std::string out_name = names.size() == 2 ? names[1]
                           : ends_with(in_name, ".mil") ? in_name.substr(0, in_name.size() - 4) + ".svg"
                                                        : in_name + ".svg";
    bool png = ends_with(out_name, ".png");

    std::FILE* in = std::fopen(in_name.c_str(), "rb");
    if (!in) return plat::report(stderr, "milview", milview::msg::cannot_open, {in_name, plat::reason(errno)});
    struct stat si, so;
    if (fstat(fileno(in), &si) == 0 && !S_ISREG(si.st_mode) && !S_ISFIFO(si.st_mode)) {
        std::fclose(in);
        if (S_ISDIR(si.st_mode))
            return plat::report(stderr, "milview", milview::msg::cannot_read, {in_name, plat::reason(EISDIR)});
        return plat::report(stderr, "milview", milview::msg::not_a_file, {in_name});
    }
    if (stat(out_name.c_str(), &so) == 0 && si.st_dev == so.st_dev && si.st_ino == so.st_ino) {
        std::fclose(in);
        return wrong_usage(milview::msg::drawing_is_program, {out_name, in_name});
    }

    first_reading r{{}, in_name.c_str()};
    bool read_ok = milview::read_program(in, r);
    if (r.s.bad_lines > reported_lines)
        plat::report(stderr, "milview", milview::msg::more_bad_lines,
                     {in_name, std::to_string(r.s.bad_lines - reported_lines)});
    if (!read_ok) {
        int e = errno;
        std::fclose(in);
        return plat::report(stderr, "milview", milview::msg::cannot_read, {in_name, plat::reason(e)});
    }

    plat::output_file out;
    if (!out.open(out_name)) {
        std::fclose(in);
        return plat::report(stderr, "milview", milview::msg::cannot_write, {out.message()});
    }
    errno = 0;
    std::FILE* drawing = out.stream();
    auto status = !drawing ? milview::draw_status::write_failed
                  : png    ? milview::write_png(in, r.s, drawing)
                           : milview::write_svg(in, r.s, in_name, drawing);
    int e = errno;
    std::fclose(in);
    if (status == milview::draw_status::read_failed)
        return plat::report(stderr, "milview", milview::msg::cannot_read, {in_name, plat::reason(e)});
    if (status == milview::draw_status::write_failed) out.fail(e);
    if (!out.commit()) return plat::report(stderr, "milview", milview::msg::cannot_write, {out.message()});

    std::string text = r.s.text();
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        return plat::report(stderr, "milview", milview::msg::summary_unwritten, {plat::reason(errno)});
    }
    return 0;
}
