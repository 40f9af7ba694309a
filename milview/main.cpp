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
#include "milview/outfile.h"
#include "milview/program.h"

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

int wrong_usage(const std::string& why) {
    std::fprintf(stderr, "milview: %s\nTry 'milview --help'.\n", why.c_str());
    return 2;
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
        std::fprintf(stderr, "milview: %s:%llu: cannot read \"%s\"\n", file,
                     static_cast<unsigned long long>(number), shown.c_str());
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
            return wrong_usage("unknown option '" + a + "'");
        } else {
            names.push_back(a);
        }
    }
    if (names.empty()) return wrong_usage("no milling program given");
    if (names.size() > 2) return wrong_usage("too many arguments");
    const std::string& in_name = names[0];
    std::string out_name = names.size() == 2 ? names[1]
                           : ends_with(in_name, ".mil") ? in_name.substr(0, in_name.size() - 4) + ".svg"
                                                        : in_name + ".svg";
    bool png = ends_with(out_name, ".png");

    std::FILE* in = std::fopen(in_name.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "milview: cannot open %s: %s\n", in_name.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat si, so;
    if (fstat(fileno(in), &si) == 0 && stat(out_name.c_str(), &so) == 0 && si.st_dev == so.st_dev &&
        si.st_ino == so.st_ino) {
        std::fclose(in);
        return wrong_usage("the drawing " + out_name + " would replace the program itself");
    }

    first_reading r{{}, in_name.c_str()};
    bool read_ok = milview::read_program(in, r);
    if (r.s.bad_lines > reported_lines)
        std::fprintf(stderr, "milview: %s: %llu more lines could not be read\n", in_name.c_str(),
                     static_cast<unsigned long long>(r.s.bad_lines - reported_lines));
    if (!read_ok) {
        std::fprintf(stderr, "milview: cannot read %s: %s\n", in_name.c_str(), std::strerror(errno));
        std::fclose(in);
        return 1;
    }

    milview::output_file out;
    if (!out.open(out_name)) {
        std::fprintf(stderr, "milview: cannot write %s: %s\n", out_name.c_str(), std::strerror(errno));
        std::fclose(in);
        return 1;
    }
    errno = 0;
    auto status = png ? milview::write_png(in, r.s, out.stream())
                      : milview::write_svg(in, r.s, in_name, out.stream());
    int e = errno;
    std::fclose(in);
    if (status == milview::draw_status::read_failed) {
        std::fprintf(stderr, "milview: cannot read %s: %s\n", in_name.c_str(), std::strerror(e ? e : EIO));
        return 1;
    }
    if (status == milview::draw_status::write_failed || !out.commit()) {
        if (status == milview::draw_status::write_failed) errno = e ? e : EIO;
        std::fprintf(stderr, "milview: cannot write %s: %s\n", out_name.c_str(), std::strerror(errno));
        return 1;
    }

    std::string text = r.s.text();
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "milview: cannot write the summary: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
