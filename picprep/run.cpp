#include "picprep/run.h"

#include <cinttypes>
#include <csignal>
#include <new>

#include "picprep/bmpout.h"
#include "picprep/options.h"
#include "picprep/reader.h"
#include "picprep/sizing.h"
#include "picprep/tone.h"

namespace picprep {

namespace {

// Largest picture pixmill takes: its 16-bit width (padded to 32 within
// 16 bits) and height.
const uint64_t max_width = 65504;
const uint64_t max_height = 65535;
// pixmill's source prompt takes at most 38 characters.
const size_t max_prompt_name = 38;

std::string scale_text(uint32_t s100) {
    char b[32];
    std::snprintf(b, sizeof b, "%u.%02u", s100 / 100, s100 % 100);
    return b;
}

// v / 100 with two decimals, v rounded half up to hundredths first.
std::string hundredths(uint64_t v_times_10000) {
    uint64_t h = (v_times_10000 + 50) / 100;
    char b[48];
    std::snprintf(b, sizeof b, "%" PRIu64 ".%02" PRIu64, h / 100, h % 100);
    return b;
}

std::string mp_text(uint64_t pixels) {
    char b[48];
    std::snprintf(b, sizeof b, "%.1f", static_cast<double>(pixels) / 1e6);
    return b;
}

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct tone_plan {
    tone_kind kind;
    int level;
    std::string text;
};

// The tone step as chosen, its level, and the line the summary shows.
tone_plan plan_tone(const options& o, const grey_image& grey, resampler& sizer, uint32_t out_w,
                    uint32_t out_h) {
    tone_kind kind = o.tone;
    std::string why;
    if (kind == tone_kind::unset) {
        bool seen[256] = {};
        unsigned distinct = 0;
        for (uint8_t g : grey.px)
            if (!seen[g]) {
                seen[g] = true;
                ++distinct;
            }
        kind = distinct <= 16 ? tone_kind::otsu : tone_kind::fs;
        why = " (default for " + std::to_string(distinct) + " grey value" + (distinct == 1 ? "" : "s") +
              " in the input)";
    }
    std::string inv = o.invert ? ", inverted" : "";
    switch (kind) {
        case tone_kind::threshold:
            return {kind, o.threshold, "threshold " + std::to_string(o.threshold) + " (black below " +
                                           std::to_string(o.threshold) + ")" + inv};
        case tone_kind::otsu: {
            uint64_t hist[256] = {};
            std::vector<uint8_t> row(out_w);
            for (uint32_t y = 0; y < out_h; ++y) {
                sizer.row(y, row.data());
                for (uint8_t g : row) ++hist[o.invert ? 255 - g : g];
            }
            int t = otsu(hist);
            return {kind, t, "auto threshold " + std::to_string(t) + " (Otsu: black at " +
                                 std::to_string(t) + " and below)" + inv + why};
        }
        case tone_kind::atkinson:
            return {kind, 0, "Atkinson dither" + inv + why};
        default:
            return {tone_kind::fs, 0, "Floyd-Steinberg dither" + inv + why};
    }
}

int convert(const options& o, std::FILE* err) {
    auto in_fail = [&](const std::string& m) -> int {
        std::fprintf(err, "picprep: %s: %s\n", o.input.c_str(), m.c_str());
        return 1;
    };
    auto out_fail = [&](const std::string& m) -> int {
        std::fprintf(err, "picprep: %s: %s\n", o.output.c_str(), m.c_str());
        return 1;
    };

    std::unique_ptr<picture_reader> reader;
    try {
        reader = open_picture(o.input);
    } catch (const failure& f) {
        return in_fail(f.what());
    }
    const uint32_t in_w = reader->width, in_h = reader->height;
    const uint64_t in_px = uint64_t{in_w} * in_h;
    if (in_px > o.max_pixels)
        return in_fail(std::to_string(in_w) + " x " + std::to_string(in_h) + " pixels (" + mp_text(in_px) +
                       " megapixels) is more than --max-mp allows");

    // Everything about the output is settled before the pixels are read.
    const pixel_size out = output_size(in_w, in_h, o);
    const std::string out_dims = std::to_string(out.width) + " x " + std::to_string(out.height);
    if (out.width > max_width || out.height > max_height)
        return out_fail("a picture of " + out_dims +
                        " pixels is larger than pixmill's 65504 x 65535 pixels");
    if (out.width * out.height > o.max_pixels)
        return out_fail(out_dims + " pixels (" + mp_text(out.width * out.height) +
                        " megapixels) is more than --max-mp allows");
    const uint32_t out_w = static_cast<uint32_t>(out.width), out_h = static_cast<uint32_t>(out.height);
    const uint32_t stored_w = (out_w + 7) / 8 * 8;  // padded with white
    const uint64_t padded32 = (uint64_t{out_w} + 31) / 32 * 32;
    if (padded32 * o.scale100 >= 6'553'600 || uint64_t{out_h} * o.scale100 >= 6'553'600)
        return out_fail("at scale " + scale_text(o.scale100) + " a picture of " + out_dims +
                        " pixels reaches pixmill's coordinate limit of 65535 units");

    grey_image grey;
    std::string in_format = reader->format();
    try {
        bmp_writer writer(o.output, stored_w, out_h, o.scale100);
        try {
            reader->decode(grey);
        } catch (const failure& f) {
            return in_fail(f.what());
        }
        reader.reset();  // closes the input
        resampler sizer(grey, out_w, out_h);
        tone_plan plan = plan_tone(o, grey, sizer, out_w, out_h);
        toner tone(plan.kind, plan.level, out_w);
        std::vector<uint8_t> row(out_w);
        std::vector<uint8_t> bits(stored_w / 8);
        for (uint32_t y = 0; y < out_h; ++y) {
            sizer.row(y, row.data());
            if (o.invert)
                for (auto& g : row) g = static_cast<uint8_t>(255 - g);
            bits.back() = 0xFF;  // padding pixels are white
            tone.row(row.data(), bits.data());
            writer.put_row(bits.data());
        }
        writer.commit();

        const uint64_t pixels = uint64_t{out_w} * out_h;
        std::fprintf(err, "input:  %s, %s, %u x %u pixels\n", o.input.c_str(), in_format.c_str(), in_w,
                     in_h);
        std::fprintf(err, "output: %s, %u x %u pixels, %s x %s mm at scale %s", o.output.c_str(), out_w,
                     out_h, hundredths(uint64_t{out_w} * o.scale100).c_str(),
                     hundredths(uint64_t{out_h} * o.scale100).c_str(), scale_text(o.scale100).c_str());
        if (stored_w != out_w) std::fprintf(err, " (stored %u wide, padded with white)", stored_w);
        std::fprintf(err, "\n");
        std::fprintf(err, "tone:   %s\n", plan.text.c_str());
        std::fprintf(err, "black:  %.2f %% of the pixels\n",
                     100.0 * static_cast<double>(tone.black()) / static_cast<double>(pixels));
        if (base_name(o.output).size() > max_prompt_name)
            std::fprintf(err,
                         "warning: the name %s is longer than 38 bytes; pixmill's source prompt "
                         "cannot take it\n",
                         base_name(o.output).c_str());
    } catch (const failure& f) {
        return out_fail(f.what());
    } catch (const std::bad_alloc&) {
        return in_fail("out of memory");
    }
    return 0;
}

}  // namespace

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    // A write past a file-size limit must fail and be reported, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    options o;
    try {
        o = parse_options(args);
    } catch (const usage_error& e) {
        std::fprintf(err, "picprep: %s\nTry 'picprep --help' for more information.\n", e.what());
        return 2;
    }
    if (o.help) {
        std::fputs(help_text, out);
        return std::fflush(out) == 0 ? 0 : 1;
    }
    return convert(o, err);
}

}  // namespace picprep
