// The files a board job writes: the three programs, the board images of a
// copper layer and the tracer's record file, all in the current folder.
#pragma once

namespace boardmill::files {

inline constexpr const char* top_program = "top.mil";
inline constexpr const char* bottom_program = "bottom.mil";
inline constexpr const char* drill_program = "drill.mil";

// Pass 3 writes the raster as rows_image; pass 4 leaves the edges along the
// rows there and the edges up the columns in columns_image; pass 5 combines
// them into outline_image, which the tracer follows. All three stay.
inline constexpr const char* rows_image = "result.bmp";
inline constexpr const char* columns_image = "result2.bmp";
inline constexpr const char* outline_image = "result3.bmp";

// The corner records of the last chain traced; stays.
inline constexpr const char* trace_records = "trace.swp";

// The post-processor writes a program's new text under the program's name
// up to its first "." with ".swp" added, then renames it over the program.
inline constexpr const char* post_suffix = ".swp";

}  // namespace boardmill::files
