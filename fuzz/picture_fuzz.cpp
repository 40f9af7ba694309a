// pixmill end to end on arbitrary picture files: the header check, pass 1
// and the passes after it, with small windows so that pictures stay cheap.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "pixmill/main.h"
#include "platform/console.h"

static uint32_t le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enter_workdir();
    // Pictures the header check accepts are worked through whole; keep the
    // ones that would take long out of the run.
    if (size >= 26 && static_cast<uint64_t>(le(data + 18, 2)) * le(data + 22, 2) > (1u << 18)) return 0;
    fuzz::write_file("in.bmp", data, size);
    static const char config[] = "N o E F100 C10 S1.00 X64 Y64 H Q5 L8 D8\n";
    fuzz::write_file("config.vct", reinterpret_cast<const uint8_t*>(config), sizeof config - 1);
    plat::fake_console("in.bmp\r\r");
    try {
        pixmill::main();
    } catch (const plat::exit_request&) {
    }
    return 0;
}
