// The board job: the parameter dialogue, then the top, bottom and drill
// layers in turn, all three programs put on the top program's centre.
#include "boardmill/main.h"

#include <limits>

#include "boardmill/center.h"
#include "boardmill/dialogue.h"
#include "boardmill/files.h"
#include "boardmill/messages.h"
#include "boardmill/mkimg.h"
#include "boardmill/plot.h"
#include "boardmill/plt2g.h"
#include "boardmill/srcbord.h"
#include "boardmill/trace.h"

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

// Passes 3 to 5 and the tracer: a copper layer's raw program.
void outline_and_trace(const layer& l, const extent& e, const settings& s, pattern_state& ps, const char* program) {
    geometry g = mkimg(l.ptr, e.scr, l.rnum, s.pen);
    makeedge(g);
    concat(files::rows_image, files::columns_image, files::outline_image);
    trace(ps, s.cut, program);
}

}  // namespace

int main() {
    settings s;
    datain(s);

    pattern_state ps;  // carried from the top layer's chains to the bottom's
    offset top_shift{}, centre{};
    {
        layer top;
        load(top, s.top_plot);
        extent e = srcbord(top.rnum, top.ptr);
        top_shift = e.shift;
        outline_and_trace(top, e, s, ps, files::top_program);
        centre = center(files::top_program, e.shift, s.rate, 0);
    }
    {
        layer bottom;
        load(bottom, s.bottom_plot);
        extent e = srcbord(bottom.rnum, bottom.ptr);
        // Checked before anything of this layer is written, so that a
        // failure leaves the top program and the images as they are.
        offset dif{rebase(centre.x, e.shift.x, top_shift.x), rebase(centre.y, e.shift.y, top_shift.y)};
        outline_and_trace(bottom, e, s, ps, files::bottom_program);
        center(files::bottom_program, dif, s.rate, 2);
    }
    {
        layer drill;
        load(drill, s.drill_plot);
        plt2g(files::drill_program, drill.ptr, drill.rnum, s.depth);
        center(files::drill_program, centre, s.rate, 1);
    }
    return 0;
}

}  // namespace boardmill
