// The files a board job writes: the three programs, the board images of a
// copper layer and the tracer's record file, all in the current folder.
#pragma once

namespace boardmill::files {

// A program and its working files: the raw program is written under `raw`,
// the post-processor writes the finished text under `post` and renames it
// over `name`, so that an earlier program stays until the new one is
// complete. Neither working file remains after a run.
struct program {
    const char* name;
    const char* raw;
    const char* post;
};
inline constexpr program top{"top.mil", "top.mil.tmp", "top.swp"};
inline constexpr program bottom{"bottom.mil", "bottom.mil.tmp", "bottom.swp"};
inline constexpr program drill{"drill.mil", "drill.mil.tmp", "drill.swp"};
inline constexpr const char* top_program = top.name;
inline constexpr const char* bottom_program = bottom.name;
inline constexpr const char* drill_program = drill.name;

// Pass 3 writes the raster as rows_image; pass 4 leaves the edges along the
// rows there and the edges up the columns in columns_image; pass 5 combines
// them into outline_image, which the tracer follows. All three stay.
inline constexpr const char* rows_image = "result.bmp";
inline constexpr const char* columns_image = "result2.bmp";
inline constexpr const char* outline_image = "result3.bmp";

// The corner records of the last chain traced; stays.
inline constexpr const char* trace_records = "trace.swp";

// Every file a run writes or works in, which no plot file may be.
inline constexpr const char* all[] = {
    top.name,  top.raw,  top.post,   bottom.name, bottom.raw,    bottom.post,   drill.name,
    drill.raw, drill.post, rows_image, columns_image, outline_image, trace_records,
};

// True when the run may write at `name` (through links) as it always could:
// nothing there yet, or a writable file that is no directory, FIFO or
// socket. What is refused here ends the run as a file that cannot be opened.
bool writable_target(const char* name);

// True when the file `input` is the file `out` of the current folder (links
// followed), or would be once the run has made it.
bool is_output(const char* input, const char* out);

}  // namespace boardmill::files
