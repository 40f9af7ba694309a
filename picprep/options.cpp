// Command-line parsing: GNU-style long options ("--opt value" or
// "--opt=value", anywhere among the two file names; "--" ends them).
#include "picprep/options.h"

namespace picprep {

const char* const help_text =
    "usage: picprep [options] INPUT OUTPUT.bmp\n"
    "\n"
    "Turns a PNG, JPEG, PNM (PBM, PGM, PPM) or BMP picture into the one-bit BMP\n"
    "that pixmill reads: 1 bit per pixel, uncompressed, bottom-up, black where\n"
    "the tool cuts. Run pixmill with normal polarity (\"N\") on it.\n"
    "\n"
    "Size (without these the size in pixels stays):\n"
    "  --width-mm W       make the picture W mm wide; the height keeps the aspect\n"
    "  --height-mm H      make the picture H mm high; the width keeps the aspect\n"
    "  --scale S          pixmill's scale: one pixel is S x 0.01 mm; S is 1, or 2\n"
    "                     or more with at most two decimals (default 1)\n"
    "Tone (after sizing):\n"
    "  --threshold N      black where grey < N (0-255)\n"
    "  --threshold auto   Otsu's threshold t: black where grey <= t\n"
    "  --dither fs        Floyd-Steinberg error diffusion\n"
    "  --dither atkinson  Atkinson error diffusion\n"
    "  --invert           grey becomes 255 - grey before the tone step\n"
    "                     default: auto for pictures of at most 16 grey values,\n"
    "                     else fs\n"
    "Limits:\n"
    "  --max-mp N         refuse input or output pictures of more than N\n"
    "                     megapixels (default 400); given, it also lifts the\n"
    "                     bound on the work a small file may ask for (about\n"
    "                     400 million steps for each megabyte of the file)\n"
    "  -h, --help         this text\n"
    "\n"
    "Grey is worked out from the stored values; gamma, colour profiles and the\n"
    "EXIF orientation of JPEG photos are ignored. Transparent pixels count as\n"
    "white. The summary goes to standard error.\n"
    "\n"
    "Exit status: 0 done, 1 the picture could not be read or written,\n"
    "2 a wrong command line. CNC_THREADS=n in the environment: at most n\n"
    "threads (default one a core).\n";

std::optional<decimal> parse_decimal(const std::string& s) {
    decimal d;
    bool point = false, digit = false;
    int significant = 0;
    for (char c : s) {
        if (c == '.') {
            if (point) return std::nullopt;
            point = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
            if (d.mant == 0 && c == '0' && !point) continue;
            if (++significant > 18) return std::nullopt;
            d.mant = d.mant * 10 + static_cast<uint64_t>(c - '0');
            if (point) ++d.decimals;
        } else {
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    return d;
}

namespace {

uint64_t pow10(int n) {
    uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

decimal positive(const std::string& opt, const std::string& v) {
    auto d = parse_decimal(v);
    if (!d || d->mant == 0) throw usage_error(opt + " needs a number above 0, not '" + v + "'");
    return *d;
}

uint32_t scale_value(const std::string& v) {
    auto d = parse_decimal(v);
    const std::string bad = "--scale takes 1, or 2 or more with at most two decimals, not '" + v + "'";
    if (!d) throw usage_error(bad);
    // Trailing zeros beyond the second decimal change nothing.
    while (d->decimals > 2) {
        if (d->mant % 10 != 0) throw usage_error(bad);
        d->mant /= 10;
        --d->decimals;
    }
    if (d->mant > 1'000'000'000) throw usage_error("--scale " + v + " is too large");
    uint64_t s = d->mant * pow10(2 - d->decimals);
    if (s > UINT32_MAX) throw usage_error("--scale " + v + " is too large");
    if (s != 100 && s < 200) throw usage_error(bad);
    return static_cast<uint32_t>(s);
}

}  // namespace

options parse_options(const std::vector<std::string>& args) {
    options o;
    std::vector<std::string> names;
    bool threshold_given = false, dither_given = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            names.insert(names.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (a.size() < 2 || a[0] != '-') {
            names.push_back(a);
            continue;
        }
        if (a == "-h" || a == "--help") {
            o.help = true;
            continue;
        }
        if (a == "--invert") {
            o.invert = true;
            continue;
        }
        std::string name = a, value;
        bool inline_value = false;
        if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inline_value = true;
        }
        static const char* const valued[] = {"--width-mm", "--height-mm", "--scale",
                                             "--threshold", "--dither", "--max-mp"};
        bool known = false;
        for (const char* v : valued) known = known || name == v;
        if (!known) throw usage_error("unknown option '" + a + "'");
        if (!inline_value) {
            if (i + 1 >= args.size()) throw usage_error(name + " needs a value");
            value = args[++i];
        }
        if (name == "--width-mm") {
            o.width_mm = positive(name, value);
        } else if (name == "--height-mm") {
            o.height_mm = positive(name, value);
        } else if (name == "--scale") {
            o.scale100 = scale_value(value);
        } else if (name == "--threshold") {
            threshold_given = true;
            if (value == "auto") {
                o.tone = tone_kind::otsu;
            } else {
                auto d = parse_decimal(value);
                if (!d || d->decimals != 0 || value.find('.') != std::string::npos || d->mant > 255)
                    throw usage_error("--threshold takes 0 to 255 or auto, not '" + value + "'");
                o.tone = tone_kind::threshold;
                o.threshold = static_cast<int>(d->mant);
            }
        } else if (name == "--dither") {
            dither_given = true;
            if (value == "fs") {
                o.tone = tone_kind::fs;
            } else if (value == "atkinson") {
                o.tone = tone_kind::atkinson;
            } else {
                throw usage_error("--dither takes fs or atkinson, not '" + value + "'");
            }
        } else {
            decimal d = positive(name, value);
            unsigned __int128 px = static_cast<unsigned __int128>(d.mant) * 1'000'000 / pow10(d.decimals);
            o.max_pixels = px > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(px);
            o.max_mp_given = true;
        }
    }
    if (o.help) return o;
    if (o.width_mm && o.height_mm) throw usage_error("give --width-mm or --height-mm, not both");
    if (threshold_given && dither_given) throw usage_error("give --threshold or --dither, not both");
    if (names.size() != 2) throw usage_error("an INPUT and an OUTPUT file are needed");
    o.input = names[0];
    o.output = names[1];
    if (o.input.empty() || o.output.empty()) throw usage_error("an empty file name");
    return o;
}

}  // namespace picprep
