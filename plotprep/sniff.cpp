// Telling the format by content: Gerber by its parameters or D-codes,
// Excellon by its M48 header or its tool definitions and coordinate lines,
// HP-GL by its two-letter commands.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "plotprep/diag.h"
#include "plotprep/run.h"
#include "plotprep/source.h"

namespace plotprep {

namespace {

constexpr size_t sample_size = 1 << 16;

bool digit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == '\r' || c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else if (c != ' ' && c != '\t') {
            cur.push_back(c);
        }
    }
    out.push_back(cur);
    return out;
}

bool gerber_dcodes(const std::string& s) {
    // D01*, D02*, D03* or an aperture selection such as G54D10* / D10*.
    for (size_t p = s.find('D'); p != std::string::npos; p = s.find('D', p + 1)) {
        size_t q = p + 1;
        while (q < s.size() && digit(s[q])) ++q;
        if (q > p + 1 && q < s.size() && s[q] == '*') return true;
    }
    return false;
}

bool excellon(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        if (l.empty() || l[0] == ';') continue;
        if (l == "M48") return true;
        break;
    }
    bool tool = false, xy = false;
    for (const std::string& l : lines) {
        if (l.size() >= 3 && l[0] == 'T' && digit(l[1])) {
            size_t q = 1;
            while (q < l.size() && digit(l[q])) ++q;
            if (l.find('C', q) != std::string::npos) tool = true;
        }
        if (l.size() >= 2 && (l[0] == 'X' || l[0] == 'Y') &&
            (digit(l[1]) || l[1] == '-' || l[1] == '+' || l[1] == '.') && l.find('*') == std::string::npos)
            xy = true;
    }
    return tool && xy;
}

bool hpgl(const std::string& s) {
    static const char* known[] = {"IN", "DF", "PU", "PD", "PA", "PR", "SP", "IP", "SC", "PS", "BP", "VS",
                                  "PT", "LT", "CO", "PG", "RO", "PM", "CI", "AA", "AR", "LB", "DT", "SI"};
    size_t i = 0, commands = 0, hits = 0;
    while (i < s.size() && commands < 8) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == ',') {
            ++i;
            continue;
        }
        if (c == 27) {
            // A plotter control sequence (ESC . x ... ':'), or a printer's
            // up to its final upper-case letter.
            ++i;
            if (i < s.size() && s[i] == '.') {
                i += 2;
                while (i < s.size() && !std::isalpha(static_cast<unsigned char>(s[i])) && s[i] != ':') ++i;
                if (i < s.size() && s[i] == ':') ++i;
            } else {
                while (i < s.size() && !(s[i] >= 'A' && s[i] <= 'Z')) ++i;
                ++i;
            }
            continue;
        }
        auto up = [](char ch) { return static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch); };
        if (i + 1 < s.size() && std::isalpha(static_cast<unsigned char>(c)) &&
            std::isalpha(static_cast<unsigned char>(s[i + 1]))) {
            std::string m{up(c), up(s[i + 1])};
            ++commands;
            bool is_known = false;
            for (const char* k : known)
                if (m == k) is_known = true;
            if (!is_known && commands == 1) return false;
            if (is_known) ++hits;
            i += 2;
            if (m == "LB" || m == "DT") break;  // text follows; enough has been seen
            // Parameters: numbers, separators.
            while (i < s.size() && !std::isalpha(static_cast<unsigned char>(s[i])) && s[i] != ';' && s[i] != '\n') {
                char p = s[i];
                if (!(digit(p) || p == '.' || p == '-' || p == '+' || p == ',' || p == ' ' || p == '\t' || p == '\r'))
                    return hits > 0 && commands > 1;
                ++i;
            }
            continue;
        }
        return false;
    }
    return hits > 0;
}

}  // namespace

format sniff(const std::string& path) {
    source src(path);
    std::string s;
    for (int c = src.get(); c >= 0 && s.size() < sample_size; c = src.get()) s.push_back(static_cast<char>(c));
    for (const char* p : {"%FS", "%MO", "%AD", "%AM"})
        if (s.find(p) != std::string::npos) return format::gerber;
    std::vector<std::string> lines = lines_of(s);
    if (excellon(lines)) return format::excellon;
    if (hpgl(s)) return format::hpgl;
    if (gerber_dcodes(s)) return format::gerber;
    return format::unknown;
}

}  // namespace plotprep
