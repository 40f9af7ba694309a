// The post-processor's line reader and values2 on arbitrary programs, in
// every mode and with the extreme magnifications.
#include <cstddef>
#include <cstdint>

#include "boardmill/center.h"
#include "fuzz/harness.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enter_workdir();
    if (size < 1) return 0;
    static const float rates[] = {1.0f, -10.0f, 10.0f, 0.0f, 2.0f, -1.0f, 0.5f, 7.3f};
    const float rate = rates[data[0] & 7];
    int32_t mode = (data[0] >> 3) % 3;
    int32_t xdif = (data[0] & 0x40) ? 2147483000 : 1000, ydif = -20;
    fuzz::write_file("top.mil.tmp", data + 1, size - 1);
    plat::fake_console("");
    try {
        boardmill::center(boardmill::files::top, {xdif, ydif}, rate, mode);
    } catch (const plat::exit_request&) {
    }
    return 0;
}
