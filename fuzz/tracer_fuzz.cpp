// The board tracer on small images: either the bytes as they come (any
// header), or a well-formed header around them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "boardmill/tests/fixture.h"
#include "boardmill/trace.h"
#include "fuzz/harness.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enter_workdir();
    if (size < 3) return 0;
    std::string file;
    if (data[0] & 1) {
        file.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    } else {
        uint32_t width = 32u * (1 + data[1] % 8), height = 1u + data[2] % 64;
        std::string px(static_cast<size_t>(width / 8) * height, '\0');
        px.replace(0, size - 3 < px.size() ? size - 3 : px.size(), reinterpret_cast<const char*>(data) + 3,
                   size - 3 < px.size() ? size - 3 : px.size());
        file = fixture::header(width, height) + px;
    }
    boardmill::layer_images im = fixture::outline_of(file);
    plat::fake_console("");
    try {
        boardmill::pattern_state ps;
        boardmill::trace(ps, 10, im, boardmill::files::top);
    } catch (const plat::exit_request&) {
    }
    return 0;
}
