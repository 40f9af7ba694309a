// The files a run reads and writes in its folder, all in one place.
#pragma once

namespace pixmill::files {

inline constexpr const char* config = "config.vct";            // the settings
inline constexpr const char* config_temp = "config.vct.tmp";   // settings being written
inline constexpr const char* bitmap = "bitmap.000";            // pass 1 -> pass 2, bitmap viewer
inline constexpr const char* traced = "swp.000";               // pass 2 -> pass 3
inline constexpr const char* columns = "swp0.000";             // pass 3 -> pass 4
inline constexpr const char* rows = "swp1.000";                // pass 4 -> pass 5
inline constexpr const char* steps = "swp2.000";               // pass 5 -> pass 6, stroke viewer
inline constexpr const char* program_temp = "m.mil.tmp";       // the program being written
inline constexpr const char* program = "m.mil";                // the milling program
inline constexpr const char* screen = "screen.png";            // the viewers' screen

// Every name above: a run writes, replaces or removes each of them.
inline constexpr const char* all[] = {config, config_temp, bitmap, traced, columns, rows,
                                      steps, program_temp, program, screen};

}  // namespace pixmill::files
