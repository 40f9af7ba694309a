// The one-bit BMP that pixmill reads: a 62-byte header, palette entry 0
// black and 1 white, uncompressed, bottom-up. Written as every output is
// (platform/outfile.h): under a temporary name beside the output, taking its
// place only when complete; a device or FIFO gets the bytes in file order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/outfile.h"

namespace picprep {

class bmp_writer {
public:
    // Opens the output. width is a multiple of 8. Rows go out in blocks of
    // about block_bytes.
    bmp_writer(const std::string& path, uint32_t width, uint32_t height, uint32_t scale100,
               uint32_t block_bytes = 1u << 20);
    ~bmp_writer();  // removes the temporary file unless committed
    bmp_writer(const bmp_writer&) = delete;
    bmp_writer& operator=(const bmp_writer&) = delete;

    uint32_t row_bytes() const { return width_ / 8; }
    // Rows from the top of the picture down, width / 8 bytes each.
    void put_row(const uint8_t* bits);
    // Flushes, syncs and puts the picture in place. Throws plat::failure
    // (msg::cannot_write), as the constructor, put_row and commit all do.
    void commit();

    // The 62 header bytes for a picture of this size.
    static std::vector<uint8_t> header(uint32_t width, uint32_t height, uint32_t scale100);

private:
    void flush();
    [[noreturn]] void fail();

    plat::output_file out_;
    uint32_t width_, height_;
    uint32_t stride_;
    // Rows wait here in file order (bottom-up) and go out as one block.
    std::vector<uint8_t> block_;
    uint32_t block_rows_;
    uint32_t filled_ = 0;  // rows waiting in the block
    uint32_t next_ = 0;    // the next row to arrive, from the top
};

}  // namespace picprep
