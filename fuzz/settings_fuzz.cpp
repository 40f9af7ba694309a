// The settings reader on arbitrary config.vct files: whatever the file
// holds, the windows fit the raster and the hatch step is positive.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "pixmill/settings.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enter_workdir();
    fuzz::write_file("config.vct", data, size);
    plat::fake_console("\r");
    pixmill::settings j;
    try {
        j = pixmill::confin();
    } catch (const plat::exit_request&) {
        __builtin_trap();  // accepting the summary never ends the program
    }
    if (j.XDIV % 8 || j.XDIV < 16 || j.XDIV > 632) __builtin_trap();
    if (j.YDIV % 8 || j.YDIV < 16 || j.YDIV > 472) __builtin_trap();
    if (j.htcstp <= 0) __builtin_trap();
    return 0;
}
