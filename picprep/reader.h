// Picture readers: each one reads its header first, so that the caller can
// check the size before anything is allocated for the pixels, and then
// decodes the pixels into a grey picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "picprep/image.h"

namespace picprep {

class picture_reader {
public:
    virtual ~picture_reader() = default;
    // Set once the header is read.
    uint32_t width = 0;
    uint32_t height = 0;
    // The format as the summary names it, e.g. "PNG (RGB, 8 bits, interlaced)".
    virtual std::string format() const = 0;
    // Fills `out` (allocated here, width x height). Throws failure.
    virtual void decode(grey_image& out) = 0;
};

// Opens `path` (a regular file only), recognises the format by its first
// bytes and reads the header; *file_bytes gets the file's size. Throws
// plat::failure when the file cannot be opened, failure for its content.
std::unique_ptr<picture_reader> open_picture(const std::string& path, uint64_t* file_bytes = nullptr);

// The readers, each taking over an open file positioned at its start.
std::unique_ptr<picture_reader> open_png(std::FILE* f);
std::unique_ptr<picture_reader> open_jpeg(std::FILE* f);
std::unique_ptr<picture_reader> open_pnm(std::FILE* f);
std::unique_ptr<picture_reader> open_bmp(std::FILE* f);

// Closes the file when the reader goes.
struct file_closer {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Buffered bytes of a file, for the readers that parse the format themselves.
class byte_source {
public:
    explicit byte_source(std::FILE* f) : f_(f) {}
    // The next byte, or -1 at the end of the file.
    int get() {
        if (pos_ == len_ && !fill()) return -1;
        return buf_[pos_++];
    }
    // Up to n bytes; fewer only at the end of the file.
    size_t read(uint8_t* dst, size_t n);
    // Bytes read so far.
    uint64_t offset() const { return base_ + pos_; }
    // Skips forward to an absolute offset; false when the file ends first.
    bool skip_to(uint64_t off);

private:
    bool fill();
    std::FILE* f_;
    uint8_t buf_[65536];
    size_t pos_ = 0, len_ = 0;
    uint64_t base_ = 0;  // file offset of buf_[0]
};

}  // namespace picprep
