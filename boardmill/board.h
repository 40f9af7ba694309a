// boardmill's board job state and the operations of its passes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dosfile.h"
#include "platform/lineedit.h"

namespace boardmill {

// One plot point.
struct rec {
    int32_t x;    // plot units
    int32_t y;    // plot units
    int32_t mod;  // 0 pen up, 1 pen down, 2 neither (closing record only)
};

// Board image size; xmin = ymin = 0 after pass 2.
struct screen {
    int32_t xmin, ymin, xmax, ymax;
};

struct board_state {
    char fname[64] = {};   // top layer plot file
    char fname5[64] = {};  // bottom layer plot file
    char fname3[64] = {};  // drill plot file
    char fname2[64] = "top.mil";
    char fname6[64] = "bottom.mil";
    char fname4[64] = "drill.mil";
    int32_t cut = 0;     // cut depth, 0..100
    int32_t dep = 0;     // drilling depth, 0..1000
    int32_t penw = 0;    // pen width in plot units, 1..100
    float rate = 1.0f;   // magnification, -10..10
    int32_t xmax = 0;    // current board image width, pixels
    int32_t ymax = 0;    // pixel rows the passes scan
    int32_t xm = 0;      // bytes a pixel row
};

extern board_state bs;
void reset_board();

// Failure messages and their exit statuses.
namespace msg {
inline constexpr const char* no_file = "\r\nA file nem megnyithato!\r\n";          // 1
inline constexpr const char* no_memory = "\r\nNincs eleg memoria!\r\n";            // 2
inline constexpr const char* no_target = "\r\nA cel file nem megnyithato!\r\n";    // 3
inline constexpr const char* no_drawing = "\r\nA file nem tartalmaz rajzot!\r\n";  // 1
inline constexpr const char* too_large = "\r\nTul nagy koordinata!\r\n";           // 5
inline constexpr const char* bad_param = "\r\nHibas parameter!";
}  // namespace msg

// Job flow, dialogue, plot sizing (main.cpp).
int main();
void datain();
void nextrow(int32_t col);
int32_t values(int32_t* mod, int32_t* x, int32_t* y, plat::raw_reader& po);
void makespc(plat::raw_reader& po, std::vector<rec>& ptr, int32_t& flen, int32_t& memlen);

// Line editor: at most num - 1 characters; a refused key beeps on the
// loudspeaker.
inline void charin(char* buff, int32_t num) { plat::edit_line(buff, num, {plat::line_style::speaker, true}); }

// Line readers (rowin.cpp): 0 a line, -1 end of file.
int32_t rowin(char* buff, plat::raw_reader& fp);
int32_t rowin2(char* buff, plat::raw_reader& fp);

// Pass 1 (upload.cpp) and pass 2 (srcbord.cpp).
int32_t upload(std::vector<rec>& ptr, plat::raw_reader& po);
screen srcbord(int32_t rnum, std::vector<rec>& ptr, int32_t* xdif, int32_t* ydif);

// Passes 3 to 5 (mkimg.cpp).
void mkimg(const std::vector<rec>& ptr, screen scr, int32_t rnum, int32_t cl);
// The pass-3 raster of records 0..rnum-2 after gap closing: (ymax + 1) rows of
// xmax / 8 bytes, row 0 first. Sets bs.xmax, bs.ymax, bs.xm.
std::vector<uint8_t> rasterise(const std::vector<rec>& ptr, screen scr, int32_t rnum, int32_t cl);
void makeedge();
void copy(const char* src, const char* dst);
void concat(const char* first, const char* second, const char* target);

// Board tracer (trace.cpp).
void trace(int32_t cut, const char* fname);
// Clears the tracer's pattern state, which otherwise lasts for the whole run
// (tests run several jobs in one process).
void reset_tracer();

// Post-processor (center.cpp).
void center(const char* fname, int32_t* xdif, int32_t* ydif, int32_t cut, int32_t mode);

// Drill program writer (plt2g.cpp).
void plt2g(const char* fname, const std::vector<rec>& ptr, int32_t rnum, int32_t dep);

}  // namespace boardmill
