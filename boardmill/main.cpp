// The board job: the parameter dialogue, then the top, bottom and drill
// layers in turn, all three programs put on the top program's centre.
#include "boardmill/main.h"

#include <sys/stat.h>

#include <limits>
#include <string>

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

// The folder a name is in, and the name without it.
std::string folder_of(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}
std::string base_of(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// True when the plot `plot` is the file `out` of the current folder, or
// would be once the run has made it.
bool is_output(const char* plot, const char* out) {
    if (plat::same_file(plot, out)) return true;
    struct stat st;
    if (::lstat(plot, &st) == 0) return false;
    auto folder = plat::id_of(folder_of(plot).c_str());
    return folder && folder == plat::id_of(".") && base_of(plot) == out;
}

// No plot may be a file the run writes or works in: it would be
// overwritten or removed before, or while, it is read.
void refuse_plots_among_outputs(const settings& s) {
    for (const char* plot : {s.top_plot, s.bottom_plot, s.drill_plot})
        for (const char* out : files::all)
            if (is_output(plot, out))
                refuse(msg::plot_is_output, {plot, out});
}

// Passes 3 to 5 and the tracer: a copper layer's raw program.
void outline_and_trace(const layer& l, const extent& e, const settings& s, pattern_state& ps,
                       const files::program& program, raw_program& raw) {
    layer_images im = mkimg(l.ptr, e.scr, l.rnum, s.pen);
    makeedge(im);
    concat(im);
    trace(ps, s.cut, im, program, &raw);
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
    {
        layer top;
        load(top, s.top_plot);
        extent e = srcbord(top.rnum, top.ptr);
        top_shift = e.shift;
        plat::temp_guard guard(files::top.raw);
        raw_program raw;
        outline_and_trace(top, e, s, ps, files::top, raw);
        centre = center(files::top, e.shift, s.rate, 0, &raw);
    }
    {
        layer bottom;
        load(bottom, s.bottom_plot);
        extent e = srcbord(bottom.rnum, bottom.ptr);
        // Checked before anything of this layer is written, so that a
        // failure leaves the top program and the images as they are.
        offset dif{rebase(centre.x, e.shift.x, top_shift.x), rebase(centre.y, e.shift.y, top_shift.y)};
        plat::temp_guard guard(files::bottom.raw);
        raw_program raw;
        outline_and_trace(bottom, e, s, ps, files::bottom, raw);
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
