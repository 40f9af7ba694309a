// The board tracer on small images: either the bytes as they come (any
// header), or a well-formed header around them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "boardmill/tests/fixture.h"
#include "boardmill/trace.h"
#include "fuzz/harness.h"
#include "platform/console.h"

static void put32(std::vector<uint8_t>& h, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enter_workdir();
    if (size < 3) return 0;
    std::vector<uint8_t> file;
    if (data[0] & 1) {
        file.assign(data + 1, data + size);
    } else {
        uint32_t width = 32u * (1 + data[1] % 8), height = 1u + data[2] % 64;
        size_t bytes = static_cast<size_t>(width / 8) * height;
        file.assign(62, 0);
        file[0] = 'B';
        file[1] = 'M';
        put32(file, 2, static_cast<uint32_t>(62 + bytes));
        put32(file, 10, 62);
        put32(file, 14, 40);
        put32(file, 18, width);
        put32(file, 22, height);
        file[26] = 1;
        file[28] = 1;
        put32(file, 34, static_cast<uint32_t>(bytes));
        std::vector<uint8_t> px(bytes, 0);
        std::memcpy(px.data(), data + 3, size - 3 < bytes ? size - 3 : bytes);
        file.insert(file.end(), px.begin(), px.end());
    }
    std::string bytes(file.begin(), file.end());
    boardmill::layer_images im = fixture::outline_of(bytes);
    plat::fake_console("");
    try {
        boardmill::pattern_state ps;
        boardmill::trace(ps, 10, im, boardmill::files::top);
    } catch (const plat::exit_request&) {
    }
    return 0;
}
