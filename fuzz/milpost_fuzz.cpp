// milpost's conversion on arbitrary bytes: a source is converted or refused;
// a conversion has lines of at most 79 characters, every one of which the
// reader of today's G-code reads, and its summary read back is the one
// milpost made.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "milcode/reader.h"
#include "milcode/summary.h"
#include "milpost/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the settings.
    milpost::settings s;
    uint8_t pick = data[0];
    s.dialect = static_cast<milpost::dialect>(pick % 3);
    if (pick & 4) s.feed = 123456;
    if (pick & 8) s.plunge = 7890;
    if (pick & 16) s.spindle = 10000500;
    if (pick & 32) s.approach = 50;
    if (pick & 64) s.area_w = s.area_h = 1000000;
    std::vector<char> copy(data + 1, data + size);
    std::FILE* in = fmemopen(copy.data(), copy.size(), "rb");
    if (!in) return 0;
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    if (!out) __builtin_trap();
    milcode::summary made(s.limits);
    auto result = milpost::convert(in, std::string(copy.begin(), copy.begin() + (copy.size() < 40 ? copy.size() : 40)),
                                   s, out, made);
    std::fclose(in);
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    if (result.status != 0) {
        if (result.message.empty() || (result.status != 1 && result.status != 2)) __builtin_trap();
        return 0;
    }
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            size_t n = i - start - (i > start && text[i - 1] == '\r' ? 1 : 0);
            if (n > 79) __builtin_trap();
            start = i + 1;
        }
    if (start != text.size()) __builtin_trap();  // the last line is ended

    std::FILE* back = fmemopen(text.data(), text.size(), "rb");
    milcode::reader rd(back);
    milcode::summary read(s.limits);
    milcode::event e;
    while (rd.next(e)) {
        if (e.kind == milcode::event::bad) __builtin_trap();
        read.add(e);
    }
    std::fclose(back);
    if (rd.end() != milcode::read_end::done || rd.read_as() != milcode::dialect::today) __builtin_trap();
    if (read.text() != made.text()) __builtin_trap();
    return 0;
}
