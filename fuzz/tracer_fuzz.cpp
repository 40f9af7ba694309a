// The board tracer on small images: either the bytes as they come (any
// header), or a well-formed header around them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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
    // The outline image as the tracer gets it: the header's width and
    // height, the bytes after it.
    std::vector<uint8_t> h(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() < 62 ? file.size() : 62));
    size_t data_at = h.size();
    h.resize(62, 0);
    auto get32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(h[at + static_cast<size_t>(i)]) << (8 * i);
        return v;
    };
    boardmill::layer_images im;
    int32_t width = static_cast<int32_t>(get32(18));
    im.g = {width, static_cast<int32_t>(get32(22) - 1u), width / 8};
    im.data.assign(file.begin() + static_cast<std::ptrdiff_t>(data_at), file.end());
    plat::fake_console("");
    try {
        boardmill::pattern_state ps;
        boardmill::trace(ps, 10, im, boardmill::files::top);
    } catch (const plat::exit_request&) {
    }
    return 0;
}
