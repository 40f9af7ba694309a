// Pass 2: the extent of a copper layer, the shift that gives it a margin of
// 20 plot units, and the board image size.
#include "boardmill/srcbord.h"

#include <limits>

#include "boardmill/messages.h"
#include "platform/console.h"

namespace boardmill {

namespace {

constexpr int64_t i32min = std::numeric_limits<int32_t>::min();
constexpr int64_t i32max = std::numeric_limits<int32_t>::max();

}  // namespace

// Bounds over records 0..rnum-2. Everything is worked out in 64 bits; a size
// beyond 32 bits is held at a value whose raster is far too large, so that
// pass 3 refuses it as out of memory instead of drawing a wrapped size.
extent srcbord(int32_t rnum, std::vector<rec>& ptr) {
    plat::out("\r\npass 2 ..");
    extent e{};
    if (const plat::message* f = bound(rnum, ptr, e)) fail(*f);
    return e;
}

const plat::message* bound(int32_t rnum, std::vector<rec>& ptr, extent& e) {
    if (rnum < 2) return &msg::no_drawing;
    size_t used = static_cast<size_t>(rnum - 1);
    if (used > ptr.size()) used = ptr.size();

    int64_t xmin = 1000000, ymin = 1000000, xmax = -1000000, ymax = -1000000;
    for (size_t i = 0; i < used; ++i) {
        const rec& p = ptr[i];
        if (p.x < xmin) xmin = p.x;
        if (p.y < ymin) ymin = p.y;
        if (p.x > xmax) xmax = p.x;
        if (p.y > ymax) ymax = p.y;
    }
    int64_t dx = xmin - 20, dy = ymin - 20;
    // The offset itself must stay a plot coordinate.
    if (dx < i32min || dy < i32min) return &msg::too_large;
    for (size_t i = 0; i < used; ++i) {
        rec& p = ptr[i];
        p.x = static_cast<int32_t>(p.x - dx);
        p.y = static_cast<int32_t>(p.y - dy);
    }

    int64_t width = xmax - xmin + 40;
    width = width + 32 - width % 32;
    int64_t height = ymax - ymin + 40;
    if (width > i32max) width = i32max / 32 * 32;
    if (height > i32max - 1) height = i32max - 1;
    e = {{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)},
         {static_cast<int32_t>(dx), static_cast<int32_t>(dy)}};
    return nullptr;
}

}  // namespace boardmill
