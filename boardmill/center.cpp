// The post-processor: rewrites a raw board program around a common origin,
// scaled into 0.01 mm and, for the bottom layer, mirrored in Y.
#include "boardmill/center.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <new>
#include <cstring>
#include <string>

#include "boardmill/files.h"
#include "boardmill/messages.h"
#include "boardmill/plot.h"
#include "platform/console.h"
#include "platform/scan.h"

namespace boardmill {

// The line is kept whole.
int32_t rowin2(char* buff, plat::raw_reader& fp) { return read_line(buff, fp, false); }

namespace {

constexpr int64_t i32min = INT32_MIN, i32max = INT32_MAX;

// An optionally signed decimal number as the writers print it; a value past
// the 32-bit range sticks at its limit, as the 32-bit long conversion did.
int32_t number(const char* p) {
    int64_t v = 0;
    plat::scan_long(p, v, 10);
    return static_cast<int32_t>(v < i32min ? i32min : v > i32max ? i32max : v);
}

}  // namespace

int32_t values2(char* buff, int32_t* x, int32_t* y) {
    char* px = std::strchr(buff, 'X');
    if (!px) return 0;
    char* blank = std::strchr(px, ' ');
    if (blank) *blank = 0;
    *x = number(px + 1);
    if (!blank) return 0;  // nothing after the X value
    char* py = std::strchr(blank + 1, 'Y');
    if (!py) return 0;
    *y = number(py + 1);
    return 1;
}

namespace {

// The files of one call; on any failure the raw program and the
// post-processor's file go, and the program's name is left as it was.
struct job {
    const files::program& names;
    plat::raw_reader po;
    // The finished program, written through names.post (the shared writer's
    // rule: renamed over the program, or over what a link there leads to;
    // a device is written into).
    std::unique_ptr<plat::raw_writer> pw = std::make_unique<plat::raw_writer>();

    [[noreturn]] void fail(const plat::message& f) {
        po.close();
        pw.reset();  // abandoned: the program stays as it was
        plat::remove_file(names.raw);
        boardmill::fail(f);
    }
    [[noreturn]] void fail_write(int err) {
        po.close();
        pw.reset();
        plat::remove_file(names.raw);
        fail_writing(names.name, err);
    }
    // A value that must stay a signed 32-bit number.
    int32_t fit(int64_t v) {
        if (v < i32min || v > i32max) fail(msg::too_large);
        return static_cast<int32_t>(v);
    }
    // Single-precision scaling, truncated toward zero. The product must lie
    // strictly inside the 32-bit range so that mode 2 can negate it.
    int32_t scale(int32_t v, float q) {
        float p = static_cast<float>(v) * q;
        if (!(std::fabs(static_cast<double>(p)) < 2147483648.0)) fail(msg::too_large);
        return static_cast<int32_t>(p);
    }
};

}  // namespace

void raw_program::keep(const line& l) {
    try {
        lines_.push_back(l);
    } catch (const std::bad_alloc&) {
        lines_.clear();
        lines_.shrink_to_fit();
        kept_ = false;
    }
}

offset center(const files::program& names, offset dif, float rate, int32_t mode, const raw_program* raw) {
    const bool from_memory = raw && raw->kept();
    const float q = 2.54f * rate;
    job j{names, {}};
    if (!from_memory && !j.po.open(names.raw)) j.fail(msg::no_target);
    plat::output_options opts;
    opts.temp_name = names.post;
    if (!j.pw->open_output(names.name, opts)) j.fail(msg::no_target);

    int32_t xd = 0, yd = 0;
    // A position is written only when it differs from the last one written,
    // whatever lines stand between the two.
    int32_t ox = 1000000, oy = 1000000;
    auto position = [&](const char* word, size_t len, int32_t x, int32_t y) {
        x = j.scale(j.fit(static_cast<int64_t>(x) - dif.x), q);
        y = j.scale(j.fit(static_cast<int64_t>(y) - dif.y), q);
        if (mode == 2) y = -y;
        if (x != ox || y != oy) {
            j.pw->write(word, len);
            j.pw->write(" X", 2);
            j.pw->put_dec_signed(x);
            j.pw->write(" Y", 2);
            j.pw->put_dec_signed(y);
            j.pw->write("\r\n", 2);
            ox = x;
            oy = y;
        }
    };
    auto centre_of = [&](int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax) {
        xd = dif.x;
        yd = dif.y;
        dif.x = j.fit((static_cast<int64_t>(xmin) + xmax)) / 2;
        dif.y = j.fit((static_cast<int64_t>(ymin) + ymax)) / 2;
    };

    if (from_memory) {
        using k = raw_program::kind;
        if (mode == 0) {
            int32_t xmin = 1000000, ymin = 1000000, xmax = -1000000, ymax = -1000000;
            for (const auto& l : raw->lines()) {
                if (l.k != k::rapid && l.k != k::feed) continue;
                if (l.a > xmax) xmax = l.a;
                if (l.a < xmin) xmin = l.a;
                if (l.b > ymax) ymax = l.b;
                if (l.b < ymin) ymin = l.b;
            }
            centre_of(xmin, xmax, ymin, ymax);
        }
        for (const auto& l : raw->lines()) {
            switch (l.k) {
            case k::start: j.pw->write("G29\r\n", 5); break;
            case k::lift: j.pw->write("G00 Z200\r\n", 10); break;
            case k::lower: j.pw->write("G00 Z0\r\n", 8); break;
            case k::plunge:
                j.pw->write("G01 Z-", 6);
                j.pw->put_dec_signed(l.a);
                j.pw->write("\r\n", 2);
                break;
            case k::rapid: position("G00", 3, l.a, l.b); break;
            case k::feed: position("G01", 3, l.a, l.b); break;
            }
        }
    } else {
        char buff[80];
        int32_t x = 0, y = 0;
        if (mode == 0) {
            int32_t xmin = 1000000, ymin = 1000000, xmax = -1000000, ymax = -1000000;
            while (rowin2(buff, j.po) == 0) {
                if (!values2(buff, &x, &y)) continue;
                if (x > xmax) xmax = x;
                if (x < xmin) xmin = x;
                if (y > ymax) ymax = y;
                if (y < ymin) ymin = y;
            }
            if (j.po.error() || !j.po.seek(0)) j.fail(msg::no_target);
            centre_of(xmin, xmax, ymin, ymax);
        }
        while (rowin2(buff, j.po) == 0) {
            if (!values2(buff, &x, &y)) {
                j.pw->write(buff, std::strlen(buff));
                j.pw->write("\r\n", 2);
                continue;
            }
            if (char* blank = std::strchr(buff, ' ')) *blank = 0;
            position(buff, std::strlen(buff), x, y);
        }
        if (j.po.error()) j.fail(msg::no_target);
    }
    j.pw->write("G00 Z2000\r\nG00 X0 Y0\r\n", 22);
    if (mode == 0) {
        dif.x = j.fit(static_cast<int64_t>(dif.x) + xd);
        dif.y = j.fit(static_cast<int64_t>(dif.y) + yd);
    }
    j.po.close();
    if (!j.pw->commit()) {
        // Only the rename failed when no write did.
        if (int err = j.pw->error_code()) j.fail_write(err);
        j.fail(msg::no_target);
    }
    plat::remove_file(names.raw);
    return dif;
}

}  // namespace boardmill
