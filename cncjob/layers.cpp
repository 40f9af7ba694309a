#include "cncjob/layers.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "cncjob/error.h"
#include "cncjob/jobdir.h"

namespace cncjob {

namespace {

constexpr size_t head_bytes = 64 * 1024;  // enough for any header and its comments

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> t;
    std::string cur;
    for (char c : lower(text)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            cur += c;
        } else if (!cur.empty()) {
            t.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) t.push_back(cur);
    return t;
}

bool has(const std::vector<std::string>& t, std::initializer_list<const char*> words) {
    for (const auto& w : t)
        for (const char* x : words)
            if (w == x) return true;
    return false;
}

bool pair_of(const std::vector<std::string>& t, const char* a, const char* b) {
    for (size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i] == a && t[i + 1] == b) return true;
    return false;
}

// Layers that are drawn but never milled: masks, legends, paste, drawings.
bool other_words(const std::vector<std::string>& t) {
    return has(t,
               {"mask",    "soldermask", "silk", "silks",     "silkscreen", "paste", "pastemask", "legend", "overlay",
                "fab",     "assembly",   "assy", "courtyard", "crtyd",      "adhes", "adhesive",  "cream",  "keepout",
                "dwgs",    "cmts",       "eco1", "eco2",      "margin",     "user",  "pnp",       "bom",    "drawing",
                "stencil", "gto",        "gbo",  "gts",       "gbs",        "gtp",   "gbp",       "gta",    "gba",
                "plc",     "pls",        "stc",  "sts",       "crc",        "crs",   "smt",       "smb",    "sst",
                "ssb",     "ast",        "asb",  "spt",       "spb",        "gd1",   "gg1"});
}

// Files of a CAD project that are not plots at all.
bool project_words(const std::vector<std::string>& t) {
    return has(t, {"map",    "ps",  "pdf", "png", "svg",    "pcb",    "kicad", "brd", "sch", "pro", "md",
                   "readme", "rpt", "gpi", "job", "gbrjob", "extrep", "apr",   "lst", "reb", "dri"});
}

// A layer told by words; `names` allows the words that only file names use.
layer by_words(const std::vector<std::string>& t, bool names) {
    if (other_words(t) || (names && !t.empty() && project_words({t.back()}))) return layer::other;
    bool top = pair_of(t, "f", "cu") ||
               has(t, {"top", "toplayer", "front", "component", "componentside", "cmp", "gtl", "copper1"});
    bool bottom =
        pair_of(t, "b", "cu") || has(t, {"bottom", "bottomlayer", "back", "bot", "solder", "solderside", "sol", "gbl"});
    bool outline = pair_of(t, "edge", "cuts") ||
                   has(t, {"outline", "boardoutline", "boardoutlinelayer", "contour", "profile", "dimension", "edge",
                           "gko", "gml", "gm1", "gm", "border", "outlines", "edges"});
    bool drill = has(t, {"drill", "drills", "drl", "drd", "xln", "exc", "ncd", "pth", "npth", "plated", "unplated",
                         "through", "holes", "nc", "cnc", "tap"});
    if (!names) {
        // Comments mention many things; only an unambiguous copper word counts.
        drill = false;
    }
    int n = top + bottom + outline + drill;
    if (n != 1) {
        // "Edge_Cuts", "BoardOutline" and drill words win over a side word
        // in the same name ("Drill_PTH_Through" never is copper).
        if (outline && !drill) return layer::outline;
        if (drill && !outline) return layer::drill;
        return layer::none;
    }
    if (top) return layer::top;
    if (bottom) return layer::bottom;
    if (outline) return layer::outline;
    return layer::drill;
}

// The value of a FileFunction attribute, empty when there is none.
std::string file_function(const std::string& head) {
    size_t p = head.find("TF.FileFunction,");
    if (p == std::string::npos) return {};
    p += 16;
    size_t e = head.find_first_of("*\r\n", p);
    return head.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

layer by_attribute(const std::string& f) {
    std::vector<std::string> parts;
    size_t s = 0;
    for (;;) {
        size_t c = f.find(',', s);
        parts.push_back(lower(f.substr(s, c == std::string::npos ? std::string::npos : c - s)));
        if (c == std::string::npos) break;
        s = c + 1;
    }
    if (parts[0] == "copper") {
        if (parts.size() > 2 && parts[2] == "top") return layer::top;
        if (parts.size() > 2 && parts[2] == "bot") return layer::bottom;
        return layer::other;  // an inner layer
    }
    if (parts[0] == "profile") return layer::outline;
    if (parts[0] == "plated" || parts[0] == "nonplated") return layer::drill;
    return layer::other;
}

// The text of the comments and layer names a file gives itself.
std::string comment_text(const std::string& head, content c) {
    std::string out;
    size_t i = 0;
    while (i < head.size()) {
        size_t e = head.find_first_of("\r\n", i);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(i, e - i);
        i = e + 1;
        if (c == content::gerber) {
            for (const char* key : {"G04", "%LN", "%IN", "%TF.", "G4 "}) {
                size_t k = line.find(key);
                if (k != std::string::npos) out += line.substr(k + std::strlen(key)) + " ";
            }
        } else if (c == content::excellon) {
            size_t k = line.find(';');
            if (k != std::string::npos) out += line.substr(k + 1) + " ";
        }
    }
    return out;
}

bool starts_line(const std::string& head, const char* what) {
    size_t n = std::strlen(what);
    for (size_t i = 0; i < head.size();) {
        size_t k = i;
        while (k < head.size() && (head[k] == ' ' || head[k] == '\t')) ++k;
        if (head.compare(k, n, what) == 0) return true;
        size_t e = head.find('\n', i);
        if (e == std::string::npos) break;
        i = e + 1;
    }
    return false;
}

std::string base_name(const std::string& p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

const char* layer_name(layer l) {
    switch (l) {
        case layer::top:
            return "top copper";
        case layer::bottom:
            return "bottom copper";
        case layer::outline:
            return "outline";
        case layer::drill:
            return "drill";
        default:
            return "none";
    }
}

content sniff_content(const std::string& head) {
    if (head.find('\0') != std::string::npos) return content::unknown;
    if (head.find("%FS") != std::string::npos || head.find("%MO") != std::string::npos) return content::gerber;
    if (starts_line(head, "M48")) return content::excellon;
    // A header-less drill file: tool selections with sizes and coordinates.
    bool tool = false, xy = false;
    for (size_t i = 0; i + 1 < head.size(); ++i) {
        bool line_start = i == 0 || head[i - 1] == '\n' || head[i - 1] == '\r';
        if (!line_start) continue;
        if (head[i] == 'T' && head[i + 1] >= '0' && head[i + 1] <= '9') tool = true;
        if ((head[i] == 'X' || head[i] == 'Y') &&
            (std::isdigit(static_cast<unsigned char>(head[i + 1])) || head[i + 1] == '-' || head[i + 1] == '+'))
            xy = true;
    }
    bool gerber_words = head.find("D01") != std::string::npos || head.find("D02") != std::string::npos ||
                        head.find("D03") != std::string::npos;
    if (tool && xy && !gerber_words) return content::excellon;
    if (gerber_words && head.find('*') != std::string::npos) return content::gerber;
    // HP-GL: pen commands ended by ";" or followed by coordinates.
    std::string up = head.substr(0, 4096);
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (const char* cmd : {"IN;", "PU;", "PD;"})
        if (up.find(cmd) != std::string::npos) return content::hpgl;
    for (size_t p = up.find("PA"); p != std::string::npos; p = up.find("PA", p + 2)) {
        size_t k = p + 2;
        while (k < up.size() && up[k] == ' ') ++k;
        if (k < up.size() && (std::isdigit(static_cast<unsigned char>(up[k])) || up[k] == '-')) return content::hpgl;
    }
    return content::unknown;
}

layer classify(const std::string& path, const std::string& head, std::string& how) {
    content c = sniff_content(head);
    if (c == content::unknown) {
        how = "not a Gerber, Excellon or HP-GL file";
        return layer::none;
    }
    std::string f = file_function(head);
    if (!f.empty()) {
        layer l = by_attribute(f);
        how = l == layer::other ? "X2 attribute " + f + ": not milled" : "X2 attribute " + f;
        if (l == layer::drill && c != content::excellon) {
            how = "X2 attribute " + f + ", but a Gerber drawing of the holes, not an Excellon file";
            return layer::other;
        }
        return l;
    }
    layer l = by_words(tokens(base_name(path)), true);
    std::string src = "name";
    if (l == layer::none) {
        l = by_words(tokens(comment_text(head, c)), false);
        src = "comment";
    }
    if (l == layer::none && c == content::excellon) {
        how = "Excellon drill file";
        return layer::drill;
    }
    if (l == layer::other) {
        how = src + ": not a layer that is milled";
        return l;
    }
    if (l == layer::drill && c != content::excellon) {
        how = src + " says drill, but the file is not an Excellon file";
        return layer::other;
    }
    if (l != layer::drill && l != layer::none && c == content::excellon) {
        how = "Excellon drill file";
        return layer::drill;
    }
    if (l == layer::none) {
        how = "neither its name nor its comments tell the layer";
        return l;
    }
    how = src;
    return l;
}

board_files find_layers(const std::vector<std::string>& inputs, const hand_layers& hand) {
    std::vector<std::string> files;
    for (const auto& in : inputs) {
        if (is_dir(in)) {
            DIR* d = ::opendir(in.c_str());
            if (!d)
                throw job_error(1, "finding the layers: " + in + ": cannot read the folder: " + std::strerror(errno));
            std::vector<std::string> names;
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n[0] != '.' && is_file(in + "/" + n)) names.push_back(n);
            }
            ::closedir(d);
            std::sort(names.begin(), names.end());
            std::string dir = in;
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            for (const auto& n : names) files.push_back(dir + "/" + n);
        } else {
            files.push_back(in);
        }
    }
    board_files b;
    auto claim = [&](std::string& slot, const std::string& path, layer l) {
        if (!slot.empty() && slot != path)
            throw job_error(1, "finding the layers: " + slot + " and " + path + " both claim the " + layer_name(l) +
                                   " layer; name the right one with --" +
                                   (l == layer::top      ? "top"
                                    : l == layer::bottom ? "bottom"
                                                         : "outline"));
        slot = path;
    };
    auto readable = [](const std::string& p) {
        std::FILE* f = std::fopen(p.c_str(), "rb");
        if (!f) throw job_error(1, "finding the layers: " + p + ": cannot read: " + std::strerror(errno));
        std::string head(head_bytes, '\0');
        head.resize(std::fread(head.data(), 1, head_bytes, f));
        bool bad = std::ferror(f);
        std::fclose(f);
        if (bad) throw job_error(1, "finding the layers: " + p + ": cannot read");
        return head;
    };
    std::set<std::string> by_hand;
    auto hand_one = [&](const std::string& p, layer l, std::string& slot) {
        if (p.empty()) return;
        readable(p);
        slot = p;
        by_hand.insert(p);
        b.files.push_back({p, l, "named by hand"});
    };
    hand_one(hand.top, layer::top, b.top);
    hand_one(hand.bottom, layer::bottom, b.bottom);
    hand_one(hand.outline, layer::outline, b.outline);
    for (const auto& d : hand.drills) {
        readable(d);
        b.drills.push_back(d);
        by_hand.insert(d);
        b.files.push_back({d, layer::drill, "named by hand"});
    }
    for (const auto& p : files) {
        if (by_hand.count(p)) continue;
        std::string head = readable(p);
        placed_file pf{p, layer::none, {}};
        pf.what = classify(p, head, pf.how);
        // A layer named by hand is not looked for among the others.
        bool taken =
            (pf.what == layer::top && !hand.top.empty()) || (pf.what == layer::bottom && !hand.bottom.empty()) ||
            (pf.what == layer::outline && !hand.outline.empty()) || (pf.what == layer::drill && !hand.drills.empty());
        if (taken) {
            pf.how = std::string(layer_name(pf.what)) + " layer named by hand instead";
            pf.what = layer::none;
        }
        switch (pf.what) {
            case layer::top:
                claim(b.top, p, layer::top);
                break;
            case layer::bottom:
                claim(b.bottom, p, layer::bottom);
                break;
            case layer::outline:
                claim(b.outline, p, layer::outline);
                break;
            case layer::drill:
                b.drills.push_back(p);
                break;
            default:
                break;
        }
        b.files.push_back(pf);
    }
    return b;
}

}  // namespace cncjob
