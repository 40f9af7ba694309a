// The board job: the parameter dialogue, then the top, bottom and drill
// layers in turn, all three programs put on the top program's centre.
#include "boardmill/main.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "boardmill/center.h"
#include "boardmill/dialogue.h"
#include "boardmill/files.h"
#include "boardmill/messages.h"
#include "boardmill/mkimg.h"
#include "boardmill/plot.h"
#include "boardmill/plt2g.h"
#include "boardmill/srcbord.h"
#include "boardmill/trace.h"
#include "platform/cleanup.h"
#include "platform/console.h"
#include "platform/fileid.h"

namespace boardmill {

namespace {

// (o - oo) - (d - oo), the top program's centre o in the pixels of an image
// whose offset is d; computed exactly, and the too-large ending when the
// result leaves 32 bits.
int32_t rebase(int32_t o, int32_t d, int32_t oo) {
    int64_t r = (static_cast<int64_t>(o) - oo) - (static_cast<int64_t>(d) - oo);
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
        fail(msg::too_large);
    return static_cast<int32_t>(r);
}

// No plot may be a file the run writes or works in: it would be
// overwritten or removed before, or while, it is read.
void refuse_plots_among_outputs(const settings& s) {
    for (const char* plot : {s.top_plot, s.bottom_plot, s.drill_plot})
        for (const char* out : files::all)
            if (files::is_output(plot, out))
                refuse(msg::plot_is_output, {plot, out});
}

// Passes 3 to 5 and the tracer on a layer's raster: its raw program.
void outline_and_trace(raster r, const settings& s, pattern_state& ps, const files::program& program,
                       raw_program& raw) {
    layer_images im = images_of(std::move(r));
    rows_image(im);
    makeedge(im);
    concat(im);
    trace(ps, s.cut, im, program, &raw);
}

// The bottom layer's passes 1 to 3 up to its first output: they read only
// its plot file, so they run on a thread of their own beside the top
// layer's work. Nothing is printed there; the main thread tells the passes
// and any failure in their order once the top layer is done.
struct early_layer {
    layer l;
    extent e{};
    raster r;
    const plat::message* failed = nullptr;
    int stage = 0;       // where it failed: 0 opening, 1 pass 1, 2 pass 2, 3 pass 3
    bool later = false;  // a raster left for the main thread
};

// Rasters up to this size are drawn beside the top layer; a larger one
// waits for the top layer's memory to go, as it did one layer at a time.
constexpr uint64_t early_raster_limit = 64u << 20;

void prepare_layer(early_layer& b, const char* name, int32_t pen) noexcept {
    try {
        open_plot(b.l, name);
        if ((b.failed = prepare(b.l.po, b.l.ptr, b.l.flen, b.l.memlen))) return;
        b.stage = 1;
        if ((b.failed = read_moves(b.l.ptr, b.l.po, false, b.l.rnum))) return;
        b.stage = 2;
        if ((b.failed = bound(b.l.rnum, b.l.ptr, b.e))) return;
        b.stage = 3;
        const screen& scr = b.e.scr;
        uint64_t size = (static_cast<uint64_t>(scr.ymax) + 1) * static_cast<uint64_t>(scr.xmax < 0 ? 0 : scr.xmax / 8);
        if (size > early_raster_limit) {
            b.later = true;
            return;
        }
        b.failed = try_rasterise(b.l.ptr, b.e.scr, b.l.rnum, pen, b.r);
    } catch (...) {
        b.failed = &msg::no_memory;
    }
}

// The layers overlap only where nothing can tell: keys are not read from a
// terminal during pass 1, and memory is not bounded (two layers in memory
// at once could run out where one after the other would not).
// BOARDMILL_THREADS=1 keeps to one thread.
bool two_threads() {
    const char* t = std::getenv("BOARDMILL_THREADS");
    if (t && std::atoi(t) == 1) return false;
    if (isatty(0) || std::thread::hardware_concurrency() < 2) return false;
    for (int r : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit l;
        if (getrlimit(r, &l) != 0 || l.rlim_cur != RLIM_INFINITY) return false;
    }
    return true;
}


}  // namespace

// The raw programs and the post-processor's files are removed when SIGINT,
// SIGTERM or SIGHUP ends the run; the images and trace.swp stay.
int main() {
    // Two runs in one folder would mix their images and working files.
    plat::folder_lock lock(".");
    if (lock.result() == plat::folder_lock::state::busy) refuse(msg::busy);
    settings s;
    datain(s);
    refuse_plots_among_outputs(s);

    pattern_state ps;  // carried from the top layer's chains to the bottom's
    offset top_shift{}, centre{};
    std::optional<early_layer> early;
    std::jthread worker;  // joined on every way out
    if (two_threads()) {
        early.emplace();
        worker = std::jthread([&] { prepare_layer(*early, s.bottom_plot, s.pen); });
    }
    {
        layer top;
        load(top, s.top_plot);
        extent e = srcbord(top.rnum, top.ptr);
        top_shift = e.shift;
        plat::temp_guard guard(files::top.raw);
        raw_program raw;
        outline_and_trace(rasterise(top.ptr, e.scr, top.rnum, s.pen), s, ps, files::top, raw);
        centre = center(files::top, e.shift, s.rate, 0, &raw);
    }
    if (early) {
        worker.join();
        // A layer that ran short of memory beside the top layer is done
        // again on its own, as the passes in turn would have done it.
        if (early->failed == &msg::no_memory && early->stage < 3) early.reset();
    }
    if (early) {
        early_layer& b = *early;
        if (b.failed && b.stage == 0) fail(*b.failed);
        plat::out("\r\npass 1 ..");
        if (b.failed && b.stage == 1) fail(*b.failed);
        plat::out("\r\npass 2 ..");
        if (b.failed && b.stage == 2) fail(*b.failed);
        offset dif{rebase(centre.x, b.e.shift.x, top_shift.x), rebase(centre.y, b.e.shift.y, top_shift.y)};
        if (b.failed || b.later) b.r = rasterise(b.l.ptr, b.e.scr, b.l.rnum, s.pen);
        plat::temp_guard guard(files::bottom.raw);
        raw_program raw;
        outline_and_trace(std::move(b.r), s, ps, files::bottom, raw);
        early.reset();
        center(files::bottom, dif, s.rate, 2, &raw);
    } else {
        layer bottom;
        load(bottom, s.bottom_plot);
        extent e = srcbord(bottom.rnum, bottom.ptr);
        // Checked before anything of this layer is written, so that a
        // failure leaves the top program and the images as they are.
        offset dif{rebase(centre.x, e.shift.x, top_shift.x), rebase(centre.y, e.shift.y, top_shift.y)};
        plat::temp_guard guard(files::bottom.raw);
        raw_program raw;
        outline_and_trace(rasterise(bottom.ptr, e.scr, bottom.rnum, s.pen), s, ps, files::bottom, raw);
        center(files::bottom, dif, s.rate, 2, &raw);
    }
    {
        layer drill;
        load(drill, s.drill_plot);
        plat::temp_guard guard(files::drill.raw);
        raw_program raw;
        plt2g(files::drill, drill.ptr, drill.rnum, s.depth, &raw);
        center(files::drill, centre, s.rate, 1, &raw);
    }
    return 0;
}

}  // namespace boardmill
