// The parameter dialogue: the three plot files and the four numbers of a
// board job.
#pragma once

#include <cstdint>

#include "platform/lineedit.h"

namespace boardmill {

struct settings {
    char top_plot[64] = {};
    char bottom_plot[64] = {};
    char drill_plot[64] = {};
    int32_t cut = 0;     // cut depth, 0..100
    int32_t depth = 0;   // drilling depth, 0..1000
    int32_t pen = 0;     // pen width in plot units, 1..100
    float rate = 1.0f;   // magnification, -10..10
};

// Asks the seven questions, each until its answer fits. The file names and
// the magnification are stored as they are answered, the three integers
// only after the last question.
void datain(settings& s);

// The cursor to column `col` of the next row, scrolling at the bottom.
void nextrow(int32_t col);

// The dialogue's line editor: at most num - 1 characters; a refused key
// beeps on the loudspeaker.
inline void charin(char* buff, int32_t num) { plat::edit_line(buff, num, {plat::line_style::speaker, true}); }

}  // namespace boardmill
