// The post-processor: rewrites a raw board program around a common origin,
// scaled into 0.01 mm and, for the bottom layer, mirrored in Y.
#pragma once

#include <cstdint>
#include <vector>

#include "boardmill/files.h"
#include "boardmill/srcbord.h"
#include "platform/dosfile.h"

namespace boardmill {

// A raw program as the tracer and the drill writer write it: the text goes
// to its working file as always, and its lines are kept in memory as well,
// so that the post-processor need not read the file back (when memory runs
// short the lines are dropped and it does read the file).
class raw_program {
public:
    enum kind : int32_t {
        start,   // G29
        lift,    // G00 Z200
        lower,   // G00 Z0
        plunge,  // G01 Z-a
        rapid,   // G00 Xa Yb
        feed,    // G01 Xa Yb
    };
    struct line {
        kind k;
        int32_t a, b;
    };

    plat::raw_writer w;  // the working file, made by the writer of the program

    void put(kind k, int32_t a = 0, int32_t b = 0) {
        switch (k) {
        case start: w.write("G29\r\n", 5); break;
        case lift: w.write("G00 Z200\r\n", 10); break;
        case lower: w.write("G00 Z0\r\n", 8); break;
        case plunge:
            w.write("G01 Z-", 6);
            w.put_dec_signed(a);
            w.write("\r\n", 2);
            break;
        case rapid:
        case feed:
            w.write(k == rapid ? "G00 X" : "G01 X", 5);
            w.put_dec_signed(a);
            w.write(" Y", 2);
            w.put_dec_signed(b);
            w.write("\r\n", 2);
            break;
        }
        if (kept_) keep({k, a, b});
    }
    bool kept() const { return kept_; }
    const std::vector<line>& lines() const { return lines_; }

private:
    void keep(const line& l);
    std::vector<line> lines_;
    bool kept_ = true;
};

// A program line: CR ends it, LF and other control bytes are dropped; at
// most 79 characters. 0 a line, -1 end of file.
int32_t rowin2(char* buff, plat::raw_reader& fp);

// The X and Y values of a line; cuts the line behind the X value. 1 when
// both were found.
int32_t values2(char* buff, int32_t* x, int32_t* y);

// Reads the raw program names.raw and writes the finished program at
// names.name (through names.post, renamed over it; the raw program goes), every position moved and then scaled by
// 2.54 x rate. Mode 0 (top) moves the program's own centre to the origin and
// returns that centre plus dif (the top program's centre in plot units);
// modes 1 (drill) and 2 (bottom, mirrored in Y) move by dif and return it.
// The lines of `raw`, when given and kept, stand for the file's.
offset center(const files::program& names, offset dif, float rate, int32_t mode, const raw_program* raw = nullptr);

}  // namespace boardmill
