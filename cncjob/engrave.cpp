// cncjob engrave: a picture to an engraving program whose dots are the
// tool's size, through picprep and pixmill.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cncjob/commands.h"
#include "cncjob/error.h"
#include "cncjob/jobdir.h"
#include "cncjob/proc.h"

namespace cncjob {

namespace {

const char* const engrave_help =
    "usage: cncjob engrave [options] PICTURE\n"
    "\n"
    "Makes an engraving program from a PNG, JPEG, PNM or BMP picture: the\n"
    "picture is resized so that one pixel is one tool width, made one-bit\n"
    "(thresholded when it is two-tone, such as a logo or text; dithered when it\n"
    "is a photo) and traced by pixmill.\n"
    "\n"
    "Size (one of them is needed; at most 655.35 mm):\n"
    "  --width-mm W, --height-mm H\n"
    "  --tool-mm D           the engraving bit's width (default 0.2): the pixel pitch\n"
    "  --pixel-mm P          another pitch (below the tool: a warning, dots merge)\n"
    "Engraving:\n"
    "  --mode edge|surface   outlines or every pixel (default surface)\n"
    "  --hatch STEP          edge mode: hatch the areas every STEP pixels\n"
    "  --invert, --mirror    negative; mirrored left to right\n"
    "  --depth-mm D          cut depth (default 0.1)\n"
    "  --hatch-depth-mm D    hatch depth (default the depth)\n"
    "  --feed F, --plunge P  mm/min (defaults 300, 60)\n"
    "  --window N            pixmill's window size in pixels (default the largest)\n"
    "Tone (default: chosen from the picture):\n"
    "  --threshold N|auto    black where grey < N; auto: Otsu's threshold\n"
    "  --dither fs|atkinson  error diffusion\n"
    "Output:\n"
    "  --out DIR, --dialect grbl|linuxcnc|mach3|native, --spindle RPM,\n"
    "  --approach MM         as for cncjob board\n"
    "\n"
    "Exit status: 0 done; 1 bad input or a step failed; 2 wrong command line, or\n"
    "the output folder exists and was not written by cncjob.\n";

// The share of black pixels that picprep reports, in percent.
double black_share(const std::string& err) {
    size_t p = err.find("black:");
    if (p == std::string::npos) return -1;
    return std::strtod(err.c_str() + p + 6, nullptr);
}

std::string line_of(const std::string& text, const std::string& key) {
    size_t p = text.find(key);
    if (p == std::string::npos) return {};
    size_t e = text.find('\n', p);
    return text.substr(p + key.size(), e == std::string::npos ? std::string::npos : e - p - key.size());
}

std::string base_name(std::string p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

std::string fixed2(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

}  // namespace

int engrave_command(const std::vector<std::string>& args, std::string& report) {
    options o(args,
              {"width-mm", "height-mm", "tool-mm", "pixel-mm", "mode", "hatch", "depth-mm", "hatch-depth-mm", "feed",
               "plunge", "window", "threshold", "dither", "out", "dialect", "spindle", "approach"},
              {"help", "invert", "mirror"});
    if (o.has("help")) {
        report = engrave_help;
        return 0;
    }
    machine m = machine_options(o);
    if (o.operands().size() != 1) throw job_error(2, "name one picture (cncjob engrave --help)");
    const std::string picture = o.operands()[0];
    if (o.has("width-mm") == o.has("height-mm")) throw job_error(2, "give --width-mm or --height-mm (one of them)");
    bool by_width = o.has("width-mm");
    double size = by_width ? o.number("width-mm", 0, 0.01, 655.35) : o.number("height-mm", 0, 0.01, 655.35);
    double tool = o.number("tool-mm", 0.2, 0.01, 20);
    double pitch = o.number("pixel-mm", tool, 0.01, 20);
    // pixmill's scale is the pitch in 0.01 mm: 1, or 2 and more.
    long scale100 = std::lround(pitch * 10000);  // hundredths of the scale
    if (scale100 != 100 && scale100 < 200)
        throw job_error(2, "the pixel pitch must be 0.01 mm or at least 0.02 mm, not " + num(pitch));
    std::string scale = fixed2(scale100 / 100.0);
    std::string mode = o.text("mode", "surface");
    if (mode != "edge" && mode != "surface") throw job_error(2, "--mode takes edge or surface, not '" + mode + "'");
    bool edge = mode == "edge";
    long hatch = o.whole("hatch", 0, 1, 1000);
    if (o.has("hatch") && !edge) throw job_error(2, "--hatch needs --mode edge");
    long depth = std::lround(o.number("depth-mm", 0.1, 0.01, 10) * 100);
    long hdepth = std::lround(o.number("hatch-depth-mm", depth / 100.0, 0.01, 10) * 100);
    if (o.has("hatch") && hdepth > depth) throw job_error(2, "--hatch-depth-mm must not exceed --depth-mm");
    double feed = o.number("feed", 300, 1, 60000), plunge = o.number("plunge", 60, 1, 60000);
    long window = o.whole("window", 632, 16, 632);
    long wx = window / 8 * 8, wy = std::min(472L, wx);
    std::string tone_opt;
    if (o.has("threshold") && o.has("dither")) throw job_error(2, "give --threshold or --dither, not both");
    if (o.has("threshold")) tone_opt = "threshold";
    if (o.has("dither")) tone_opt = "dither";

    std::vector<std::string> notes;
    if (pitch < tool - 1e-9)
        notes.push_back("the pixel pitch " + num(pitch) + " mm is below the tool width " + num(tool) +
                        " mm: neighbouring dots will merge");
    for (const auto& n : notes) std::fprintf(stderr, "cncjob engrave: warning: %s\n", n.c_str());

    std::string name = base_name(picture);
    if (size_t d = name.find('.'); d != std::string::npos && d > 0) name.erase(d);
    job_dir jd(o.text("out", name + "-job"));
    std::string work = jd / ".work";
    if (::mkdir(work.c_str(), 0755) != 0) throw job_error(1, work + ": cannot create");
    toolbox tools;
    std::vector<std::string> sizing = {by_width ? "--width-mm" : "--height-mm", num(size), "--scale", scale};
    auto picprep = [&](std::vector<std::string> extra, const std::string& outp) {
        std::vector<std::string> a = {picture, outp};
        a.insert(a.end(), sizing.begin(), sizing.end());
        a.insert(a.end(), extra.begin(), extra.end());
        proc_result r = run_tool(tools.path("picprep"), a, ".", "");
        if (r.status != 0)
            throw job_error(1, "preparing the picture " + picture + ": picprep failed (status " +
                                   std::to_string(r.status) + "): " + tail_lines(r.err, 2));
        return r;
    };

    // Two-tone or photo: the shares of grey within a quarter of black and of
    // white, after resizing.
    std::vector<std::string> tone;
    std::string tone_text;
    if (tone_opt.empty()) {
        double dark = black_share(picprep({"--threshold", "64"}, work + "/probe.bmp").err);
        double not_light = black_share(picprep({"--threshold", "192"}, work + "/probe.bmp").err);
        double two = dark + (100 - not_light);
        if (two >= 95) {
            tone = {"--threshold", "auto"};
            tone_text = "two-tone (" + fixed2(two) + " % of the pixels near black or white): thresholded";
        } else {
            tone = {"--dither", "fs"};
            tone_text = "photo (" + fixed2(two) + " % of the pixels near black or white): dithered";
        }
    } else {
        tone = {"--" + tone_opt, o.text(tone_opt, "")};
        tone_text = "--" + tone_opt + " " + o.text(tone_opt, "") + " as asked";
    }
    if (o.has("invert")) tone.push_back("--invert");
    proc_result prep = picprep(tone, work + "/picture.bmp");
    std::string out_line = line_of(prep.err, "output:");
    if (size_t c = out_line.find(".bmp, "); c != std::string::npos) out_line.erase(0, c + 4);

    // pixmill's settings for this job, also answered in its dialogue so that
    // every value is the one asked whatever config.vct held.
    char cfg[160];
    long f100 = std::max(1L, std::lround(feed * 100 / 60));  // 0.01 mm/s
    std::snprintf(cfg, sizeof cfg, "N %c %c F%ld C%ld S%s X%ld Y%ld ", o.has("mirror") ? 'M' : 'o', edge ? 'E' : 'S',
                  f100, depth, scale.c_str(), wx, wy);
    std::string config = cfg;
    if (edge && hatch) config += "H Q" + std::to_string(hdepth) + " L" + std::to_string(hatch) + " D8";
    config += "\n";
    write_text(work + "/config.vct", config);
    std::string keys = "picture.bmp\r ";
    keys += "N\r";
    keys += o.has("mirror") ? "M\r" : "o\r";
    keys += edge ? "E\r" : "S\r";
    if (edge) keys += hatch ? "H\r" : "P\r";
    keys += std::to_string(f100) + "\r" + std::to_string(depth) + "\r" + scale + "\r";
    if (edge && hatch) keys += std::to_string(hdepth) + "\r" + std::to_string(hatch) + "\r";
    keys += std::to_string(wx) + "\r" + std::to_string(wy) + "\r\r";
    proc_result px = run_tool(tools.path("pixmill"), {}, work, keys);
    if (px.status != 0)
        throw job_error(1, "engraving: pixmill failed (status " + std::to_string(px.status) +
                               "): " + tail_lines(px.out + px.err, 2));
    check_interrupt();
    move_file(work + "/picture.bmp", jd / "picture.bmp");
    move_file(work + "/m.mil", jd / "m.mil");
    move_file(work + "/config.vct", jd / "config.vct");
    program_report pr = finish_program(tools, m, jd / "m.mil", jd.path(), m.native() ? "m" : "engrave",
                                       std::string(edge ? "edge" : "surface") + " engraving, " + num(tool) +
                                           " mm bit, " + num(depth / 100.0) + " mm deep",
                                       feed, plunge, tool);

    std::string text = std::string(summary_mark) + ": engrave\n";
    text += "Picture: " + picture + "\n";
    text += "Engraved as: picture.bmp," + out_line + "\n";
    text += "Pixel pitch: " + num(pitch) + " mm (pixmill scale " + scale + "), bit " + num(tool) + " mm\n";
    text += "Tone: " + tone_text + "\n";
    text += "Origin: X0 Y0 is the picture's lower left corner" + std::string(o.has("mirror") ? " (mirrored)" : "") +
            "; zero Z on the surface.\n";
    text += "Programs (" + m.dialect + "):\n";
    text += report_lines(pr);
    if (!m.native()) text += "Native program as pixmill wrote it: m.mil\n";
    for (const auto& n : notes) text += "Warning: " + n + "\n";
    jd.finish(text);
    report = text;
    return 0;
}

}  // namespace cncjob
