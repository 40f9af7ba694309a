// Helpers for the job tests: running cncjob, reading programs back.
#pragma once

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace jobs {

// A move of a program in the tool set's dialect, in 0.01 mm.
struct move {
    bool rapid;
    long x, y, z;
};

inline std::vector<move> moves(const std::string& mil) {
    std::vector<move> m;
    long x = 0, y = 0, z = 0;
    bool rapid = true;
    size_t i = 0;
    while (i < mil.size()) {
        size_t e = mil.find('\n', i);
        if (e == std::string::npos) e = mil.size();
        std::string l = mil.substr(i, e - i);
        i = e + 1;
        if (l.rfind("G00", 0) == 0) rapid = true;
        if (l.rfind("G01", 0) == 0) rapid = false;
        bool any = false;
        for (char c : {'X', 'Y', 'Z'}) {
            size_t p = l.find(c);
            if (p == std::string::npos) continue;
            long v = std::strtol(l.c_str() + p + 1, nullptr, 10);
            (c == 'X' ? x : c == 'Y' ? y : z) = v;
            any = true;
        }
        if (any) m.push_back({rapid, x, y, z});
    }
    return m;
}

// Where a feed move goes down from the surface or above: one plunge.
inline std::vector<std::pair<long, long>> plunges(const std::string& mil) {
    std::vector<std::pair<long, long>> p;
    long z = 1;
    for (const move& m : moves(mil)) {
        if (!m.rapid && m.z < 0 && z >= 0) p.push_back({m.x, m.y});
        z = m.z;
    }
    return p;
}

inline testkit::run_result cncjob(const std::string& dir, const std::vector<std::string>& args) {
    testkit::run_options o;
    o.args = args;
    return testkit::run(testkit::bin("cncjob"), dir, "", o);
}

inline bool have_milpost() { return testkit::exists(testkit::bin("milpost")); }

// True in CI, where a missing client fails its test instead of skipping it.
inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

}  // namespace jobs
