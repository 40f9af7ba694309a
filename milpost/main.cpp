// milpost [options] IN [OUT]: writes a milling program of the tool set as
// G-code for GRBL, LinuxCNC or Mach3, and a summary of it.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "milcode/summary.h"
#include "milpost/convert.h"
#include "milpost/messages.h"
#include "platform/cleanup.h"
#include "platform/fileid.h"
#include "platform/message.h"
#include "platform/outfile.h"

namespace {

const char usage[] =
    "Usage: milpost [options] IN [OUT]\n"
    "Writes the milling program IN (the tool set's dialect: \"G29\", whole numbers\n"
    "of 0.01 mm) as G-code for a today's controller: millimetres, absolute, every\n"
    "move of IN in order, one a line, its values exactly.\n"
    "\n"
    "Without OUT the program is written to IN with a final \".mil\" (any case)\n"
    "replaced by \".nc\" (GRBL), \".ngc\" (LinuxCNC) or \".tap\" (Mach3), or with that\n"
    "appended. OUT \"-\" is standard output. Options may stand anywhere.\n"
    "\n"
    "  --dialect grbl|linuxcnc|mach3  the controller (default grbl)\n"
    "  --feed MM_PER_MIN        feed of the cutting moves (default: from \"G29 F\",\n"
    "                           in 0.01 mm/s); a program without one needs it\n"
    "  --plunge MM_PER_MIN      feed of feed moves straight down (default: --feed)\n"
    "  --spindle RPM            spindle on clockwise before the first move, off at\n"
    "                           the end (default: no spindle words)\n"
    "  --dwell SECONDS          wait for the spindle to spin up (default 2)\n"
    "  --approach MM            a rapid down that ends below Z = MM goes rapidly to\n"
    "                           Z = MM only, then at the plunge feed (default 0:\n"
    "                           as written)\n"
    "  --area WxH               refuse a program wider or taller than W x H mm\n"
    "  --rapid MM_PER_MIN       rapid speed, for the time estimate (default 1000)\n"
    "  --accel MM_PER_S2        acceleration, for the estimate (default 500)\n"
    "  --junction-deviation MM  GRBL's cornering setting, for the estimate\n"
    "                           (default 0.01)\n"
    "  --help                   this text\n"
    "\n"
    "Feeds are from 0 (not included) to 60000 mm/min. The summary on standard\n"
    "error gives the moves (rapid, feed, plunge), the cut and travel lengths, the\n"
    "extent, the depths and the machining time as a GRBL controller plans it.\n"
    "\n"
    "Exit status: 0 done; 1 IN cannot be read, has a line that cannot be read,\n"
    "does not fit --area, or OUT cannot be written (nothing is left at OUT);\n"
    "2 wrong command line, or no usable feed.\n";

int fail(const plat::message& m, std::initializer_list<std::string_view> args = {}) {
    return plat::report(stderr, "milpost", m, args);
}

int wrong_usage(const plat::message& m, std::initializer_list<std::string_view> args = {}) {
    fail(m, args);
    std::fputs("Try 'milpost --help'.\n", stderr);
    return m.status;
}

// A decimal number of at most `decimals` places, as whole thousandths
// (hundredths when `decimals` is 2). No sign, no exponent.
bool parse_decimal(const std::string& s, int decimals, int64_t& out) {
    int64_t whole = 0, frac = 0;
    int fdigits = 0, wdigits = 0;
    bool point = false;
    for (char c : s) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            if (point) {
                // Zeros beyond the places change nothing ("0.500" is 0.5).
                if (++fdigits > decimals) {
                    if (c != '0') return false;
                    continue;
                }
                frac = frac * 10 + (c - '0');
            } else {
                if (++wdigits > 12) return false;
                whole = whole * 10 + (c - '0');
            }
        } else {
            return false;
        }
    }
    if (wdigits + fdigits == 0) return false;
    for (int i = fdigits; i < decimals; ++i) frac *= 10;
    int64_t scale = decimals == 2 ? 100 : 1000;
    out = whole * scale + frac;
    return true;
}

std::string replaced_extension(const std::string& in, const char* ext) {
    size_t n = in.size();
    if (n >= 4 && in[n - 4] == '.' && (in[n - 3] | 0x20) == 'm' && (in[n - 2] | 0x20) == 'i' &&
        (in[n - 1] | 0x20) == 'l')
        return in.substr(0, n - 4) + ext;
    return in + ext;
}

}  // namespace

int main(int argc, char** argv) {
    plat::install_cleanup_handlers(nullptr);
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the file-size limit fails instead
    std::signal(SIGPIPE, SIG_IGN);  // a closed standard output is a write error

    milpost::settings s;
    std::vector<std::string> names;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!options || a == "-" || a.empty() || a[0] != '-') {
            names.push_back(a);
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        std::string name = a, value;
        bool has_value = false;
        if (size_t eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        static const char* const known[] = {"--dialect", "--feed",  "--plunge", "--spindle",
                                            "--dwell",   "--approach", "--area", "--rapid",
                                            "--accel",   "--junction-deviation"};
        bool is_known = false;
        for (const char* k : known) is_known = is_known || name == k;
        if (!is_known) return wrong_usage(milpost::msg::unknown_option, {a});
        if (!has_value) {
            if (i + 1 >= argc) return wrong_usage(milpost::msg::needs_value, {name});
            value = argv[++i];
        }
        auto bad = [&](const char* why) { return wrong_usage(milpost::msg::bad_value, {name, value, why}); };
        int64_t v = 0;
        if (name == "--dialect") {
            if (value == "grbl")
                s.dialect = milpost::dialect::grbl;
            else if (value == "linuxcnc")
                s.dialect = milpost::dialect::linuxcnc;
            else if (value == "mach3")
                s.dialect = milpost::dialect::mach3;
            else
                return bad("not grbl, linuxcnc or mach3");
        } else if (name == "--area") {
            size_t x = value.find_first_of("xX");
            if (x == std::string::npos || !parse_decimal(value.substr(0, x), 3, s.area_w) ||
                !parse_decimal(value.substr(x + 1), 3, s.area_h) || s.area_w == 0 || s.area_h == 0)
                return bad("not a width and a height in mm, such as 300x200");
        } else if (name == "--approach") {
            if (!parse_decimal(value, 2, v)) return bad("not a height in mm of at most 2 decimals");
            if (v > 100000) return bad("above 1000 mm");
            s.approach = v;
        } else {
            if (!parse_decimal(value, 3, v)) return bad("not a number of at most 3 decimals");
            if (name == "--feed" || name == "--plunge") {
                if (v == 0 || v > milpost::max_feed) return bad("not above 0 and at most 60000 mm/min");
                (name == "--feed" ? s.feed : s.plunge) = v;
            } else if (name == "--spindle") {
                if (v == 0 || v > int64_t{1000000} * 1000) return bad("not above 0 and at most 1000000 rpm");
                s.spindle = v;
            } else if (name == "--dwell") {
                if (v > 3600 * 1000) return bad("above 3600 s");
                s.dwell = v;
            } else if (name == "--rapid") {
                if (v == 0 || v > int64_t{1000000} * 1000) return bad("not above 0 and at most 1000000 mm/min");
                s.limits.rapid = static_cast<double>(v) / 1000;
            } else if (name == "--accel") {
                if (v == 0 || v > int64_t{1000000} * 1000) return bad("not above 0 and at most 1000000 mm/s2");
                s.limits.accel = static_cast<double>(v) / 1000;
            } else {
                if (v > 100 * 1000) return bad("above 100 mm");
                s.limits.junction_deviation = static_cast<double>(v) / 1000;
            }
        }
    }
    if (names.empty()) return wrong_usage(milpost::msg::no_program);
    if (names.size() > 2) return wrong_usage(milpost::msg::too_many_names);
    const std::string& in_name = names[0];
    const char* ext = s.dialect == milpost::dialect::grbl       ? ".nc"
                      : s.dialect == milpost::dialect::linuxcnc ? ".ngc"
                                                                : ".tap";
    bool from_stdin = in_name == "-";
    if (from_stdin && names.size() < 2) return wrong_usage(milpost::msg::stdin_needs_out);
    std::string out_name = names.size() == 2 ? names[1] : replaced_extension(in_name, ext);
    std::string shown_in = from_stdin ? "standard input" : in_name;

    // The source is read once, so a pipe or a terminal will do.
    std::FILE* in = from_stdin ? stdin : std::fopen(in_name.c_str(), "rb");
    if (!in) return fail(milpost::msg::cannot_open, {in_name, plat::reason(errno)});
    auto close_in = [&] {
        if (!from_stdin) std::fclose(in);
    };
    struct stat st;
    if (fstat(fileno(in), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
        close_in();
        if (S_ISDIR(st.st_mode)) return fail(milpost::msg::cannot_read, {shown_in, plat::reason(EISDIR)});
        return fail(milpost::msg::not_a_file, {shown_in});
    }
    if (!from_stdin && out_name != "-" && S_ISREG(st.st_mode) && plat::same_file(in_name.c_str(), out_name.c_str())) {
        close_in();
        return wrong_usage(milpost::msg::program_is_source, {out_name, in_name});
    }

    plat::output_options opts;
    opts.dash_is_stdout = true;
    plat::output_file out;
    if (!out.open(out_name, opts)) {
        close_in();
        return fail(milpost::msg::cannot_write, {out.message()});
    }
    milcode::summary sum(s.limits);
    auto result = milpost::convert(in, shown_in, s, out.stream(), sum);
    close_in();
    if (result.status != 0) {
        out.abandon();
        return plat::report(stderr, "milpost", {result.status, "{}"}, {result.message});
    }
    if (!out.commit()) return fail(milpost::msg::cannot_write, {out.message()});
    std::string text = sum.text();
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 0;
}
