// milview FILE.mil [OUT]: draws a milling program as SVG, PNG or an
// interactive HTML page and prints a summary of its moves.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "milview/draw.h"
#include "milview/html.h"
#include "milview/outfile.h"
#include "milview/program.h"

namespace {

const char usage[] =
    "Usage: milview FILE.mil [OUT]\n"
    "       milview FILE.mil --html OUT.html\n"
    "Draws the milling program FILE.mil and prints a summary of its moves.\n"
    "\n"
    "OUT ending in \".png\" gets a PNG picture, 1000 pixels on its longer side; any\n"
    "other OUT an SVG drawing at true scale. Without OUT the drawing is written to\n"
    "FILE with a final \".mil\" replaced by \".svg\" (or with \".svg\" appended).\n"
    "\n"
    "The drawing: feed moves below Z 0 as solid lines (blue at the deepest depth,\n"
    "orange at any other depth: the hatch section), rapid moves and feed moves at\n"
    "or above Z 0 as thin dashed grey lines, plunges as red dots, the origin as a\n"
    "cross, the extent as a grey frame, and a scale bar in millimetres. Plunges\n"
    "closer together than a dot are drawn as wide as their smallest spacing in X\n"
    "or Y, so that a dithered picture stays readable.\n"
    "\n"
    "Options (before or after the names):\n"
    "  --tool-mm D     draw what a tool D mm wide removes: feed moves below Z 0 as\n"
    "                  strokes D mm wide with round ends, plunges as discs D mm\n"
    "                  across, in the colour of their depth (for a V-bit, D is\n"
    "                  its width at the cut depth)\n"
    "  --html OUT.html write an interactive page instead of the drawing: one file\n"
    "                  that needs nothing else, to pan, zoom, switch layers and\n"
    "                  step through the moves in a browser. Programs of more than\n"
    "                  10000000 moves or 256 MB are refused.\n"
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
    milview::plunge_spacing spacing{};
    void on_move(const milview::move& mv) {
        s.on_move(mv);
        spacing.on_move(mv);
    }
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
    milview::drawing_style style;
    std::string html_name;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string value;
        // "--name VALUE" or "--name=VALUE".
        auto takes = [&](const char* name) {
            size_t n = std::strlen(name);
            if (a.compare(0, n, name) != 0 || (a.size() > n && a[n] != '=')) return false;
            if (a.size() > n) {
                value = a.substr(n + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                value.clear();
                return true;
            }
            return true;
        };
        if (options && takes("--tool-mm")) {
            char* end = nullptr;
            double mm = value.empty() ? 0 : std::strtod(value.c_str(), &end);
            if (value.empty() || *end || !(mm > 0) || mm > 1000)
                return wrong_usage("--tool-mm needs a width in mm above 0 and at most 1000, not '" + value + "'");
            style.tool = mm * 100;
        } else if (options && takes("--html")) {
            if (value.empty()) return wrong_usage("--html needs the name of the page to write");
            html_name = value;
        } else if (options && a == "--") {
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
    if (!html_name.empty() && names.size() > 1) return wrong_usage("--html writes the page alone: give no OUT");
    const std::string& in_name = names[0];
    std::string out_name = !html_name.empty()     ? html_name
                           : names.size() == 2     ? names[1]
                           : ends_with(in_name, ".mil") ? in_name.substr(0, in_name.size() - 4) + ".svg"
                                                        : in_name + ".svg";
    bool png = html_name.empty() && ends_with(out_name, ".png");

    std::FILE* in = std::fopen(in_name.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "milview: cannot open %s: %s\n", in_name.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat si {}, so {};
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

    if (!html_name.empty()) {
        uint64_t moves = r.s.rapid + r.s.feed + r.s.plunge;
        if (moves > milview::page_max_moves || static_cast<uint64_t>(si.st_size) > milview::page_max_bytes) {
            std::fprintf(stderr,
                         "milview: %s is too large for a page (%llu moves, %llu bytes; at most %llu moves and "
                         "%llu bytes)\n",
                         in_name.c_str(), static_cast<unsigned long long>(moves),
                         static_cast<unsigned long long>(si.st_size),
                         static_cast<unsigned long long>(milview::page_max_moves),
                         static_cast<unsigned long long>(milview::page_max_bytes));
            std::fclose(in);
            return 1;
        }
    }
    if (style.tool <= 0) style.plunge_width = static_cast<double>(r.spacing.smallest());

    milview::output_file out;
    if (!out.open(out_name)) {
        std::fprintf(stderr, "milview: cannot write %s: %s\n", out_name.c_str(), std::strerror(errno));
        std::fclose(in);
        return 1;
    }
    errno = 0;
    std::string text = r.s.text();
    auto status = !html_name.empty() ? milview::write_html(in, r.s, style, in_name, text, out.stream())
                  : png              ? milview::write_png(in, r.s, style, out.stream())
                                     : milview::write_svg(in, r.s, style, in_name, out.stream());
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

    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "milview: cannot write the summary: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
