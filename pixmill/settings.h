// The settings of a run: the settings file "config.vct", the summary and
// the settings dialogue.
#pragma once

#include <cstdint>

namespace pixmill {

struct settings {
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

    bool inverse() const { return INVERZ == 'I' || INVERZ == 'i'; }
    bool mirrored() const { return MIRROR == 'M' || MIRROR == 'm'; }
    bool edge() const { return EDGE == 'E' || EDGE == 'e'; }
    // Hatching is asked for and applies: only in edge mode.
    bool hatched() const { return edge() && (HATCH == 'H' || HATCH == 'h'); }
};

// The settings of `name`; a file that is missing or cannot be read gives
// the defaults, as an empty one does.
settings read_config(const char* name);

// Writes the settings line to `name` through `temp`, so that a failed write
// leaves the earlier file as it was. A failure is not reported: the run goes
// on without saving.
void write_config(const settings& s, const char* name, const char* temp);

// The summary, then the key: ESC ends the run (status 1), Space starts the
// dialogue and shows the summary again, any other key accepts. The settings
// are saved after every key but ESC. Starts from the settings file.
settings confin();

}  // namespace pixmill
