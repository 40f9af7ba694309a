// The stroke-file reader with passes 3 to 6 on arbitrary stroke files.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "pixmill/ggen2.h"
#include "pixmill/optimize.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enter_workdir();
    if (size < 2) return 0;
    pixmill::settings j;
    pixmill::grid g;
    j.MIRROR = (data[0] & 1) ? 'M' : 'o';
    j.scale = (data[0] & 2) ? 2.5 : 1.0;
    g.XMAX = static_cast<uint16_t>(32 * (1 + data[1]));
    j.feed = 100;
    j.depth = 10;
    j.hdepth = 5;
    fuzz::write_file("swp.000", data + 2, size - 2);
    plat::fake_console("");
    pixmill::working_files work;
    try {
        pixmill::pen_state pen = pixmill::optx(work, "swp.000", "swp0.000", 0);
        pen = pixmill::opty(work, "swp0.000", "swp1.000", pen);
        pen = pixmill::optb(work, "swp1.000", "swp2.000", pen);
        pixmill::ggen(j, g, work, {"swp2.000", "m.mil.tmp", "m.mil"}, pen);
    } catch (const plat::exit_request&) {
    }
    return 0;
}
