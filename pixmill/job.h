// pixmill's job state and the operations of its passes.
//
// The run shares one job state between its passes, as the program flow
// hands it on: the settings, the picture geometry and window grid, the
// current window, the pen state and the open streams. Every field starts at
// zero, as the passes expect of a value nobody has set yet.
#pragma once

#include <cstdint>

#include "platform/dosfile.h"
#include "platform/lineedit.h"

namespace pixmill {

struct job_state {
    // Settings (confin, from config.vct or the dialogue).
    char INVERZ = 0;  // 'I'/'i': inverse polarity
    char MIRROR = 0;  // 'M'/'m': mirrored output
    char EDGE = 0;    // 'E'/'e': outlines only
    char HATCH = 0;   // 'H'/'h': hatch the outlined shapes (edge mode only)
    int16_t feed = 0;    // 0.01 mm/s
    int16_t depth = 0;   // 0.01 mm
    int16_t hdepth = 0;  // 0.01 mm, hatch lines
    double scale = 0;    // machine units (0.01 mm) per pixel
    int16_t htcstp = 0;  // pixel rows between hatch lines
    int16_t htcdsc = 0;  // hatch distance: stored and shown only
    uint16_t XDIV = 0;   // window width, pixels
    uint16_t YDIV = 0;   // window height, rows

    // Picture geometry and window grid (all 16-bit unsigned).
    uint16_t XREAL = 0;  // picture width from the header
    uint16_t YMAX = 0;   // picture height from the header
    uint16_t XMAX = 0;   // XREAL rounded up to a multiple of 32
    uint16_t XINT = 0, XMOD = 0;
    uint16_t YINT = 0, YMOD = 0;

    // Current window and pen.
    uint16_t X = 0, Y = 0;
    int16_t UD = 0;  // 1 pen down, 0 pen up

    // Open streams.
    plat::raw_reader fp;   // the source picture
    plat::raw_reader bp;   // the working bitmap, read
    plat::text_reader vp;  // the stroke file being read
};

extern job_state job;

// Resets the job state to its start values (tests run several jobs).
void reset_job();

// Failure messages, as the program prints them.
namespace msg {
inline constexpr const char* missing_source = "Missing source file !\a\n";
inline constexpr const char* unsupported =
    "Unsupported picture: a one-bit uncompressed bottom-up BMP is required !\a\n";
inline constexpr const char* temp_open = "\nUnsuccesful temporary file open\n\a";
inline constexpr const char* overrun = "\a\nOverrun error! Try to reduce the size of window!\n";
inline constexpr const char* out_of_range =
    "\nCoordinate out of range: the engraving exceeds 0..65535 units !\a\n";
}  // namespace msg

// Program flow and settings (main.cpp).
int main();
void confin();

// Console line editor: at most num - 1 characters; a refused key rings the
// bell on standard output.
inline void charin(char* buff, int16_t num) { plat::edit_line(buff, num, {plat::line_style::bell_char, false}); }

// Pass 1 (bmp2file.cpp).
void bmp2file();

// Screen raster and window filters (initgrap.cpp, bmp2disp.cpp, edge.cpp).
void INITGRAPH();
void bmp2disp(uint16_t w, uint16_t h);
void edge(int16_t w, int16_t h);
void hatch(int16_t w, int16_t h, int16_t N);

// Pass 2 (vtrace.cpp).
void trace();
void retrace(uint16_t x, uint16_t y);

// Passes 3 to 5 and the stroke line reader (optimize.cpp).
int16_t rowin(uint16_t* x, uint16_t* y);
void optx();
void opty();
void optb();

// Pass 6 (ggen2.cpp): the exit status of the run.
int ggen();

// Debug viewers (mdebug.cpp).
void mdebug();
void mdebug1();
// The viewers that PIXMILL_DEBUG asks for after pass 1 ("bitmap", "all")
// or pass 5 ("strokes", "all"); nothing for any other value or none.
void debug_after(int pass);

}  // namespace pixmill
