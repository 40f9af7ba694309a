// The key decoder on arbitrary bytes, fed in pieces as a terminal would.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    auto all = plat::decode_all(bytes);
    // The same bytes pushed one at a time give the same keys.
    plat::key_decoder d;
    std::deque<int> piecewise;
    for (uint8_t b : bytes) {
        d.push(b);
        for (int c; (c = d.next()) >= 0;) piecewise.push_back(c);
    }
    d.end();
    for (int c; (c = d.next()) >= 0;) piecewise.push_back(c);
    for (int c : all)
        if (c < 0 || c > 255) __builtin_trap();
    if (piecewise != all) __builtin_trap();
    return 0;
}
