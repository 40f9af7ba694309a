#include "cncjob/programs.h"

#include <cstdio>
#include <cstdlib>

#include "cncjob/error.h"
#include "cncjob/jobdir.h"
#include "cncjob/proc.h"

namespace cncjob {

const std::string& toolbox::path(const std::string& name) {
    auto it = found_.find(name);
    if (it != found_.end()) return it->second;
    std::string p = find_tool(name);
    if (p.empty()) throw job_error(1, "cannot find the program " + name + " beside cncjob or on PATH");
    return found_[name] = p;
}

bool toolbox::offers(const std::string& name, const std::string& option) {
    auto it = help_.find(name);
    if (it == help_.end()) {
        proc_result r = run_tool(path(name), {"--help"}, ".", "");
        it = help_.emplace(name, r.out + r.err).first;
    }
    return it->second.find(option) != std::string::npos;
}

std::string machine::ext() const {
    if (dialect == "grbl") return ".nc";
    if (dialect == "linuxcnc") return ".ngc";
    if (dialect == "mach3") return ".tap";
    return ".mil";
}

std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string tail_lines(const std::string& out, size_t lines) {
    std::string s = out;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    size_t p = s.size();
    for (size_t n = 0; n < lines && p > 0; ++n) {
        p = s.find_last_of('\n', p - 1);
        if (p == std::string::npos) {
            p = 0;
            break;
        }
    }
    std::string t = s.substr(p == 0 ? 0 : p + 1);
    std::string clean;
    for (char c : t)
        if (c != '\r' && c != '\a') clean += c;
    return clean;
}

std::string report_lines(const program_report& p) {
    return "  " + p.name + ": " + p.what + "\n    moves " + p.moves + "; cut " + p.cut +
           (p.time.empty() ? "" : "; time " + p.time) + "\n";
}

std::string summary_time(const std::string& summary) {
    size_t i = 0;
    while (i < summary.size()) {
        size_t e = summary.find('\n', i);
        if (e == std::string::npos) e = summary.size();
        std::string line = summary.substr(i, e - i);
        i = e + 1;
        if (line.find("time") == std::string::npos) continue;
        // The first H:MM:SS on the line.
        for (size_t k = 0; k < line.size(); ++k) {
            if (!std::isdigit(static_cast<unsigned char>(line[k]))) continue;
            size_t j = k;
            while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
            if (j + 5 < line.size() + 0 && line[j] == ':' && std::isdigit(static_cast<unsigned char>(line[j + 1])) &&
                std::isdigit(static_cast<unsigned char>(line[j + 2])) && line[j + 3] == ':' &&
                std::isdigit(static_cast<unsigned char>(line[j + 4])) &&
                std::isdigit(static_cast<unsigned char>(line[j + 5])))
                return line.substr(k, j + 6 - k);
            k = j;
        }
    }
    return {};
}

namespace {

std::string field(const std::string& text, const std::string& key) {
    size_t p = text.find(key);
    if (p == std::string::npos) return {};
    p += key.size();
    size_t e = text.find('\n', p);
    std::string v = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
    while (!v.empty() && v[0] == ' ') v.erase(0, 1);
    return v;
}

}  // namespace

program_report finish_program(toolbox& tools, const machine& m, const std::string& native, const std::string& dir,
                              const std::string& name, const std::string& what, double feed, double plunge,
                              double tool_mm) {
    program_report r;
    r.name = name + m.ext();
    r.what = what;
    std::string mil = dir + "/" + name + ".mil";
    if (m.native() && native != mil) move_file(native, mil);
    std::string src = m.native() ? mil : native;
    std::vector<std::string> view = {src, dir + "/" + name + ".svg"};
    if (tool_mm > 0 && tools.offers("milview", "--tool-mm")) view.insert(view.begin(), {"--tool-mm", num(tool_mm)});
    proc_result v = run_tool(tools.path("milview"), view, ".", "");
    if (v.status != 0)
        throw job_error(1, "preview of " + name + ": milview failed (status " + std::to_string(v.status) +
                               "): " + tail_lines(v.err + v.out, 3));
    if (tools.offers("milview", "--html")) {
        // The interactive page beside the drawing, where milview makes one.
        std::vector<std::string> page = {src, "--html", dir + "/" + name + ".html"};
        if (tool_mm > 0 && tools.offers("milview", "--tool-mm")) page.insert(page.begin(), {"--tool-mm", num(tool_mm)});
        proc_result h = run_tool(tools.path("milview"), page, ".", "");
        if (h.status != 0)
            throw job_error(1, "preview page of " + name + ": milview failed (status " + std::to_string(h.status) +
                                   "): " + tail_lines(h.err + h.out, 3));
    }
    r.moves = field(v.out, "moves:");
    r.cut = field(v.out, "cut length:");
    if (m.native()) return r;
    std::vector<std::string> args = {"--dialect", m.dialect,   "--feed",     num(feed),
                                     "--plunge",  num(plunge), "--approach", m.approach};
    if (!m.spindle.empty()) args.insert(args.end(), {"--spindle", m.spindle});
    // From the source's own folder, so that the comment milpost writes
    // names the program and not the job's temporary folder.
    size_t slash = src.find_last_of('/');
    std::string src_dir = slash == std::string::npos ? "." : src.substr(0, slash);
    char* abs = ::realpath(dir.c_str(), nullptr);
    if (!abs) throw job_error(1, dir + ": cannot resolve the job folder");
    std::string out = std::string(abs) + "/" + r.name;
    std::free(abs);
    args.push_back(src.substr(slash == std::string::npos ? 0 : slash + 1));
    args.push_back(out);
    proc_result c = run_tool(tools.path("milpost"), args, src_dir, "");
    if (c.status != 0)
        throw job_error(1, "conversion of " + name + ": milpost failed (status " + std::to_string(c.status) +
                               "): " + tail_lines(c.err + c.out, 3));
    r.time = summary_time(c.err);
    return r;
}

}  // namespace cncjob
