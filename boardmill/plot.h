// The plot reader: the pen moves of a plot file as plot points (pass 1).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dosfile.h"
#include "platform/message.h"

namespace boardmill {

// One plot point.
struct rec {
    int32_t x;    // plot units
    int32_t y;    // plot units
    int32_t mod;  // 0 pen up, 1 pen down, 2 neither (closing record only)
};

// A line of at most 79 characters (the rest of a longer one comes as the
// next), control bytes dropped: 0 a line, -1 end of file. A plot line ends
// at CR or LF and loses a final ";"; a program line (plot false) ends at CR.
int32_t read_line(char* buff, plat::raw_reader& fp, bool plot);

// A plot line of at most 79 characters (the rest of a longer line comes as
// the next): 0 a line, -1 end of file.
int32_t rowin(char* buff, plat::raw_reader& fp);

// The next pen move: PU or PD, then the coordinates from the sixth
// character on. 0 a move, 1 end of file (mod, x and y unchanged).
int32_t values(int32_t* mod, int32_t* x, int32_t* y, plat::raw_reader& po);

// Rewinds the open plot and reserves the first guess of its point array;
// flen is the file length, memlen the bytes reserved (both held at 32 bits).
void makespc(plat::raw_reader& po, std::vector<rec>& ptr, int32_t& flen, int32_t& memlen);

// Pass 1: every move into ptr and a closing record; returns the number of
// moves. ESC stops it early with what has been read.
int32_t upload(std::vector<rec>& ptr, plat::raw_reader& po);

// makespc and pass 1 without the console: the failure they end the run
// with, or null. read_moves looks for ESC only with `keys`.
const plat::message* prepare(plat::raw_reader& po, std::vector<rec>& ptr, int32_t& flen, int32_t& memlen);
const plat::message* read_moves(std::vector<rec>& ptr, plat::raw_reader& po, bool keys, int32_t& rnum);

// One layer's open plot file and point array, both released with it.
struct layer {
    plat::raw_reader po;
    std::vector<rec> ptr;
    int32_t flen = 0, memlen = 0;
    int32_t rnum = 0;
};

// Opens the plot `name` (a regular file only) into l.
void open_plot(layer& l, const char* name);
// Opens the plot `name` and runs pass 1 into l.
void load(layer& l, const char* name);

}  // namespace boardmill
