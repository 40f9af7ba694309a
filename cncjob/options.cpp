#include "cncjob/options.h"

#include <cmath>
#include <cstdlib>

#include "cncjob/error.h"

namespace cncjob {

options::options(const std::vector<std::string>& args, const std::set<std::string>& valued,
                 const std::set<std::string>& flags) {
    bool opts = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (opts && a == "--") {
            opts = false;
            continue;
        }
        if (opts && a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::string name = a.substr(2), value;
            size_t eq = name.find('=');
            bool inline_value = eq != std::string::npos;
            if (inline_value) {
                value = name.substr(eq + 1);
                name.erase(eq);
            }
            if (flags.count(name)) {
                if (inline_value) throw job_error(2, "--" + name + " takes no value");
                values_.insert({name, ""});
                continue;
            }
            if (!valued.count(name)) throw job_error(2, "unknown option --" + name);
            if (!inline_value) {
                if (i + 1 >= args.size()) throw job_error(2, "--" + name + " needs a value");
                value = args[++i];
            }
            values_.insert({name, value});
            continue;
        }
        if (opts && a.size() > 1 && a[0] == '-') throw job_error(2, "unknown option " + a);
        operands_.push_back(a);
    }
}

std::string options::text(const std::string& name, const std::string& fallback) const {
    auto r = values_.equal_range(name);
    if (r.first == r.second) return fallback;
    return std::prev(r.second)->second;  // the last one given counts
}

std::vector<std::string> options::all(const std::string& name) const {
    std::vector<std::string> v;
    auto r = values_.equal_range(name);
    for (auto it = r.first; it != r.second; ++it) v.push_back(it->second);
    return v;
}

double options::number(const std::string& name, double fallback, double lo, double hi) const {
    if (!has(name)) return fallback;
    std::string v = text(name, "");
    char* end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !std::isfinite(d) || d < lo || d > hi) {
        char buf[128];
        std::snprintf(buf, sizeof buf, " needs a number from %g to %g, not '", lo, hi);
        throw job_error(2, "--" + name + buf + v + "'");
    }
    return d;
}

long options::whole(const std::string& name, long fallback, long lo, long hi) const {
    if (!has(name)) return fallback;
    std::string v = text(name, "");
    char* end = nullptr;
    long d = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || d < lo || d > hi)
        throw job_error(2, "--" + name + " needs a whole number from " + std::to_string(lo) + " to " +
                               std::to_string(hi) + ", not '" + v + "'");
    return d;
}

}  // namespace cncjob
