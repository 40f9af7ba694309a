// milview FILE.mil [OUT]: draws a milling program as SVG, PNG or an
// interactive HTML page and prints a summary of its moves.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "milcode/reader.h"
#include "milview/draw.h"
#include "milview/html.h"
#include "milview/messages.h"
#include "milview/program.h"
#include "platform/cleanup.h"
#include "platform/outfile.h"

namespace {

const char usage[] =
    "Usage: milview FILE.mil [OUT]\n"
    "       milview FILE.mil --html OUT.html\n"
    "Draws the milling program FILE.mil and prints a summary of its moves.\n"
    "\n"
    "OUT ending in \".png\" gets a PNG picture, 1000 pixels on its longer side; any\n"
    "other OUT an SVG drawing at true scale. Without OUT the drawing is written to\n"
    "FILE with a final \".mil\" replaced by \".svg\" (or with \".svg\" appended).\n"
    "FILE \"-\" is standard input (OUT or --html must then be given); OUT \"-\"\n"
    "writes the SVG drawing (or the page) to standard output and the summary to\n"
    "standard error. The program is read once, so a pipe works.\n"
    "\n"
    "FILE is in the tool set's dialect (\"G29\", whole numbers of 0.01 mm) or in\n"
    "the G-code milpost writes for today's controllers (G0/G1 in mm or inches).\n"
    "\n"
    "The drawing: feed moves below Z 0 as solid lines (blue at the deepest depth,\n"
    "orange at any other depth: the hatch section), rapid moves and feed moves at\n"
    "or above Z 0 as thin dashed grey lines, plunges as red dots, the origin as a\n"
    "cross, the extent as a grey frame, and a scale bar in millimetres. Plunges\n"
    "closer together than a dot are drawn as wide as their smallest spacing in X\n"
    "or Y, so that a dithered picture stays readable.\n"
    "\n"
    "Options (before or after the names):\n"
    "  --tool-mm D      draw what a tool D mm wide removes: feed moves below Z 0\n"
    "                   as strokes D mm wide with round ends, plunges as discs D mm\n"
    "                   across, in the colour of their depth (for a V-bit, D is\n"
    "                   its width at the cut depth)\n"
    "  --html OUT.html  write an interactive page instead of the drawing: one file\n"
    "                   that needs nothing else, to pan, zoom, switch layers and\n"
    "                   step through the moves in a browser. Programs of more than\n"
    "                   10000000 moves or 256 MB are refused.\n"
    "  --feed F         time the feed moves at F mm/min instead of the program's\n"
    "  --rapid R        time the rapid moves at R mm/min (else 1000)\n"
    "\n"
    "The summary on standard output:\n"
    "  moves: N rapid, N feed, N plunge\n"
    "  cut length: L mm         XY length of the feed moves below Z 0\n"
    "  travel length: L mm      XY length of every other move\n"
    "  extent: X a..b mm, Y c..d mm\n"
    "  depths: D ...            the depths below Z 0 in mm, deepest first (the\n"
    "                           1000 deepest; the moves at others are counted)\n"
    "  time: H:MM:SS            as a GRBL controller plans the motion: 500 mm/s2,\n"
    "                           junction deviation 0.01 mm, rapids at 1000 mm/min\n"
    "\n"
    "The tool starts at X0 Y0 Z0, in rapid mode. A line that cannot be read is\n"
    "reported on standard error with its line number and skipped.\n"
    "\n"
    "Exit status: 0 done; 1 FILE cannot be read (also a line longer than 4096\n"
    "bytes or more than 1024 MB: no program) or OUT cannot be written; 2 wrong\n"
    "command line.\n";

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

int fail(const plat::message& m, std::initializer_list<std::string_view> args = {}) {
    return plat::report(stderr, "milview", m, args);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the file-size limit fails instead
    // An interrupted run leaves no temporary file.
    plat::install_cleanup_handlers(nullptr);
    std::vector<std::string> names;
    milview::drawing_style style;
    milcode::motion_limits limits;
    double feed_override = 0;
    std::string html_name;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string value;
        // "--name VALUE" or "--name=VALUE".
        auto takes = [&](const char* name) {
            size_t n = std::strlen(name);
            if (a.compare(0, n, name) != 0 || (a.size() > n && a[n] != '=')) return false;
            if (a.size() > n)
                value = a.substr(n + 1);
            else if (i + 1 < argc)
                value = argv[++i];
            return true;
        };
        // A number above 0 and at most `most`; 0 when it is none.
        auto number = [&](double most) {
            char* end = nullptr;
            double v = value.empty() ? 0 : std::strtod(value.c_str(), &end);
            return !value.empty() && !*end && v > 0 && v <= most ? v : 0;
        };
        if (options && takes("--tool-mm")) {
            style.tool = number(1000) * 100;
            if (!style.tool) return wrong_usage(milview::msg::bad_tool_width, {value});
        } else if (options && takes("--feed")) {
            feed_override = number(1e6);
            if (!feed_override) return wrong_usage(milview::msg::bad_feed, {"--feed", value});
        } else if (options && takes("--rapid")) {
            limits.rapid = number(1e6);
            if (!limits.rapid) return wrong_usage(milview::msg::bad_feed, {"--rapid", value});
        } else if (options && takes("--html")) {
            if (value.empty()) return wrong_usage(milview::msg::page_needs_name);
            html_name = value;
        } else if (options && a == "--") {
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
    bool html = !html_name.empty();
    if (html && names.size() > 1) return wrong_usage(milview::msg::page_alone);
    const std::string& in_name = names[0];
    bool from_stdin = in_name == "-";
    if (from_stdin && names.size() < 2 && !html) return wrong_usage(milview::msg::stdin_needs_out);
    std::string out_name = html                 ? html_name
                           : names.size() == 2 ? names[1]
                           : ends_with(in_name, ".mil") ? in_name.substr(0, in_name.size() - 4) + ".svg"
                                                        : in_name + ".svg";
    bool to_stdout = out_name == "-";
    bool png = !html && ends_with(out_name, ".png");
    std::string shown_in = from_stdin ? "standard input" : in_name;

    std::FILE* in = from_stdin ? stdin : std::fopen(in_name.c_str(), "rb");
    if (!in) return fail(milview::msg::cannot_open, {in_name, plat::reason(errno)});
    auto close_in = [&] {
        if (!from_stdin) std::fclose(in);
    };
    struct stat si, so;
    if (fstat(fileno(in), &si) == 0 && !S_ISREG(si.st_mode) && !S_ISFIFO(si.st_mode) && !S_ISCHR(si.st_mode)) {
        close_in();
        if (S_ISDIR(si.st_mode)) return fail(milview::msg::cannot_read, {shown_in, plat::reason(EISDIR)});
        return fail(milview::msg::not_a_file, {shown_in});
    }
    if (!to_stdout && S_ISREG(si.st_mode) && stat(out_name.c_str(), &so) == 0 && si.st_dev == so.st_dev &&
        si.st_ino == so.st_ino) {
        close_in();
        return wrong_usage(milview::msg::drawing_is_program, {out_name, in_name});
    }

    // One reading: the summary, the bad lines on standard error, and the
    // moves spooled for the drawing.
    milview::spool moves;
    if (!moves.open()) {
        int e = errno;
        close_in();
        return fail(milview::msg::no_spool, {plat::reason(e)});
    }
    // The page shows each move's line: its text is read again from the
    // start, from a copy when the input is a pipe.
    milview::page_source text;
    milview::page_moves page_moves;
    if (html) {
        if (!text.open(in) || !page_moves.open()) {
            int e = errno;
            close_in();
            if (text.too_large())
                return fail(milview::msg::page_too_large, {shown_in, std::to_string(milview::page_max_bytes)});
            return fail(milview::msg::cannot_read, {shown_in, plat::reason(e)});
        }
    }
    milview::plunge_spacing spacing;
    milview::summary s(limits);
    milcode::reader rd(html ? text.program() : in);
    milcode::event e;
    while (rd.next(e)) {
        if (feed_override > 0 && e.kind == milcode::event::move && e.mv.feed) e.mv.rate = feed_override;
        s.add(e);
        if (e.kind == milcode::event::move) {
            spacing.on_move(e.mv);
            if (html)
                page_moves.put(e.line, e.mv);
            else
                moves.put(e.mv);
        } else if (e.kind == milcode::event::bad && s.bad_lines <= reported_lines) {
            fail(milview::msg::bad_line, {shown_in, std::to_string(e.line), milcode::shown_line(e.text)});
        }
    }
    if (!html) close_in();
    if (s.bad_lines > reported_lines)
        fail(milview::msg::more_bad_lines, {shown_in, std::to_string(s.bad_lines - reported_lines)});
    if (rd.end() != milcode::read_end::done) return fail(milview::msg::unreadable, {milcode::end_message(rd, shown_in)});
    if (!moves.flush() || (html && !page_moves.flush())) return fail(milview::msg::spool_failed, {plat::reason(errno)});
    if (html && page_moves.count() > milview::page_max_moves)
        return fail(milview::msg::page_too_many_moves,
                    {shown_in, std::to_string(page_moves.count()), std::to_string(milview::page_max_moves)});
    if (style.tool <= 0) style.plunge_width = static_cast<double>(spacing.smallest());

    plat::output_options opts;
    opts.dash_is_stdout = true;
    plat::output_file out;
    if (!out.open(out_name, opts)) return fail(milview::msg::cannot_write, {out.message()});
    std::FILE* drawing = out.stream();
    errno = 0;
    std::string summary_text = s.text();
    auto status = !drawing ? milview::draw_status::write_failed
                  : html   ? milview::write_html(page_moves, text, s, style, shown_in, summary_text, drawing)
                  : png    ? milview::write_png(moves.file(), s, style, drawing)
                           : milview::write_svg(moves.file(), s, style, shown_in, drawing);
    int err = errno;
    if (status == milview::draw_status::read_failed)
        return fail(milview::msg::spool_unread, {plat::reason(err ? err : EIO)});
    if (status == milview::draw_status::write_failed) out.fail(err);
    if (!out.commit()) return fail(milview::msg::cannot_write, {out.message()});

    std::FILE* report = to_stdout ? stderr : stdout;
    if (std::fwrite(summary_text.data(), 1, summary_text.size(), report) != summary_text.size() || std::fflush(report) != 0)
        return fail(milview::msg::summary_unwritten, {plat::reason(errno)});
    return 0;
}
