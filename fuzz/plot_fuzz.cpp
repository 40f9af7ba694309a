// The plot line reader with passes 1 and 2 on arbitrary plot files.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "boardmill/plot.h"
#include "boardmill/srcbord.h"
#include "fuzz/harness.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enter_workdir();
    fuzz::write_file("in.plt", data, size);
    plat::fake_console("");
    try {
        plat::raw_reader po;
        po.open("in.plt");
        std::vector<boardmill::rec> ptr;
        int32_t flen = 0, memlen = 0;
        boardmill::makespc(po, ptr, flen, memlen);
        int32_t rnum = boardmill::upload(ptr, po);
        boardmill::screen scr = boardmill::srcbord(rnum, ptr).scr;
        if (scr.xmin != 0 || scr.ymin != 0) __builtin_trap();
    } catch (const plat::exit_request&) {
    }
    return 0;
}
