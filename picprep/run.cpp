#include "picprep/run.h"

#include <cinttypes>
#include <csignal>
#include <new>

#include "picprep/bmpout.h"
#include "picprep/messages.h"
#include "picprep/options.h"
#include "picprep/reader.h"
#include "picprep/render.h"
#include "picprep/sizing.h"
#include "picprep/tone.h"
#include "platform/fileid.h"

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

// Steps of work the conversion takes, counted from the sizes alone before
// anything is decoded: the decode and the count of grey values, then either
// a copy of each row or the horizontal taps of every source row (at most
// in_w + out_w each) and the vertical taps of every output column (at most
// in_h + out_h), twice (the Otsu histogram runs the resampling again), and
// the tone step.
uint64_t taps(uint64_t in, uint64_t out) { return out <= in ? in + out : 2 * out; }
uint64_t work_steps(uint64_t in_w, uint64_t in_h, uint64_t out_w, uint64_t out_h) {
    uint64_t steps = 2 * in_w * in_h + 2 * out_w * out_h;
    if (in_w != out_w || in_h != out_h) steps += 2 * (in_h * taps(in_w, out_w) + out_w * taps(in_h, out_h));
    return steps;
}

// The work a file may ask for: a small file cannot make a long run (a few
// seconds on the sanitizer build for any file up to 1 MB); a larger file
// earns more in proportion, enough for any real photo or scan.
constexpr uint64_t steps_per_mb = 400'000'000;
uint64_t allowed_steps(uint64_t file_bytes) {
    uint64_t mb = std::max<uint64_t>(1, (file_bytes + (1 << 20) - 1) >> 20);
    return mb > UINT64_MAX / steps_per_mb ? UINT64_MAX : mb * steps_per_mb;
}

std::string millions(uint64_t v) { return std::to_string((v + 999'999) / 1'000'000); }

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
tone_plan plan_tone(const options& o, const grey_image& grey, const resampler& sizer, uint32_t out_w,
                    uint32_t out_h, workers& pool) {
    tone_kind kind = o.tone;
    std::string why;
    if (kind == tone_kind::unset) {
        const unsigned distinct = distinct_greys(grey, pool);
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
            resized_histogram(sizer, out_h, out_w, o.invert, pool, hist);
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
    auto say = [&](const plat::message& m, std::initializer_list<std::string_view> args) {
        return plat::report(err, "picprep", m, args);
    };
    auto in_fail = [&](const std::string& m) { return say(msg::bad_input, {o.input, m}); };

    // An output that is the input (by any name or link) would be destroyed
    // by the very run that reads it.
    if (plat::same_file(o.input.c_str(), o.output.c_str())) {
        say(msg::output_is_input, {o.output, o.input});
        std::fputs("Try 'picprep --help' for more information.\n", err);
        return msg::output_is_input.status;
    }

    std::unique_ptr<picture_reader> reader;
    uint64_t file_bytes = 0;
    try {
        reader = open_picture(o.input, &file_bytes);
    } catch (const plat::failure& f) {
        std::fprintf(err, "picprep: %s\n", f.what());
        return f.status();
    } catch (const failure& f) {
        return in_fail(f.what());
    }
    const uint32_t in_w = reader->width, in_h = reader->height;
    const uint64_t in_px = uint64_t{in_w} * in_h;
    if (in_px > o.max_pixels)
        return say(msg::input_over_max_mp,
                   {o.input, std::to_string(in_w), std::to_string(in_h), mp_text(in_px)});

    // Everything about the output is settled before the pixels are read.
    const pixel_size out = output_size(in_w, in_h, o);
    const std::string out_dims = std::to_string(out.width) + " x " + std::to_string(out.height);
    if (out.width > max_width || out.height > max_height)
        return say(msg::output_beyond_pixmill, {o.output, out_dims});
    if (out.width * out.height > o.max_pixels)
        return say(msg::output_over_max_mp, {o.output, out_dims, mp_text(out.width * out.height)});
    const uint32_t out_w = static_cast<uint32_t>(out.width), out_h = static_cast<uint32_t>(out.height);
    const uint32_t stored_w = (out_w + 7) / 8 * 8;  // padded with white
    const uint64_t padded32 = (uint64_t{out_w} + 31) / 32 * 32;
    if (padded32 * o.scale100 >= 6'553'600 || uint64_t{out_h} * o.scale100 >= 6'553'600)
        return say(msg::beyond_coordinates, {o.output, scale_text(o.scale100), out_dims});
    const uint64_t steps = work_steps(in_w, in_h, out_w, out_h);
    if (!o.max_mp_given && steps > allowed_steps(file_bytes))
        return say(msg::too_much_work, {o.input, std::to_string(in_w) + " x " + std::to_string(in_h), out_dims,
                                        millions(steps), millions(allowed_steps(file_bytes))});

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
        workers pool(plat::thread_count());
        tone_plan plan = plan_tone(o, grey, sizer, out_w, out_h, pool);
        toner tone(plan.kind, plan.level, out_w);
        render(sizer, out_h, out_w, o.invert, tone, writer, pool);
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
            std::fprintf(err, "%s\n", plat::format(msg::long_name, {base_name(o.output)}).c_str());
    } catch (const plat::failure& f) {
        std::fprintf(err, "picprep: %s\n", f.what());
        return f.status();
    } catch (const failure& f) {
        return in_fail(f.what());
    } catch (const std::bad_alloc&) {
        return say(msg::out_of_memory, {o.input});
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
        plat::report(err, "picprep", msg::usage, {e.what()});
        std::fputs("Try 'picprep --help' for more information.\n", err);
        return msg::usage.status;
    }
    if (o.help) {
        std::fputs(help_text, out);
        return std::fflush(out) == 0 ? 0 : 1;
    }
    return convert(o, err);
}

}  // namespace picprep
