// The stroke-file reader with passes 3 to 6 on arbitrary stroke files.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "pixmill/job.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enter_workdir();
    if (size < 2) return 0;
    pixmill::reset_job();
    auto& j = pixmill::job;
    j.MIRROR = (data[0] & 1) ? 'M' : 'o';
    j.scale = (data[0] & 2) ? 2.5 : 1.0;
    j.XMAX = static_cast<uint16_t>(32 * (1 + data[1]));
    j.feed = 100;
    j.depth = 10;
    j.hdepth = 5;
    fuzz::write_file("swp.000", data + 2, size - 2);
    plat::fake_console("");
    try {
        pixmill::optx();
        pixmill::opty();
        pixmill::optb();
        pixmill::ggen();
    } catch (const plat::exit_request&) {
    }
    pixmill::reset_job();
    return 0;
}
