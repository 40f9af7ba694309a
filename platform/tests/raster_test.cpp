#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/raster.h"

namespace bgi = plat::bgi;

namespace {

void start() {
    plat::fake_console("");
    int gd = bgi::DETECT, gm = 0;
    bgi::initgraph(&gd, &gm, "");
}

TEST(raster, reads_outside_give_background_and_writes_outside_are_ignored) {
    start();
    bgi::putpixel(-1, 0, 15);
    bgi::putpixel(640, 0, 15);
    bgi::putpixel(0, 480, 15);
    bgi::putpixel(639, 479, 3);
    EXPECT_EQ(bgi::getpixel(639, 479), 3);
    EXPECT_EQ(bgi::getpixel(65535, 0), 0);
    EXPECT_EQ(bgi::getpixel(0, 65535), 0);
    EXPECT_EQ(bgi::getpixel(640, 479), 0);
    EXPECT_EQ(bgi::getpixel(0, 480), 0);
    int inked = 0;
    for (int y = 0; y < bgi::height; ++y)
        for (int x = 0; x < bgi::width; ++x) inked += bgi::getpixel(x, y) != 0;
    EXPECT_EQ(inked, 1);
    bgi::closegraph();
}

TEST(raster, lineto_draws_both_ends_and_moves_the_position) {
    start();
    bgi::setcolor(3);
    bgi::moveto(10, 10);
    bgi::lineto(13, 12);
    EXPECT_EQ(bgi::getpixel(10, 10), 3);
    EXPECT_EQ(bgi::getpixel(13, 12), 3);
    bgi::lineto(13, 12);  // a line of one pixel
    bgi::lineto(14, 11);
    EXPECT_EQ(bgi::getpixel(14, 11), 3);
    int inked = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) inked += bgi::getpixel(x, y) == 3;
    EXPECT_EQ(inked, 5);
    bgi::closegraph();
}

TEST(raster, display_memory_rows_of_80_bytes) {
    start();
    bgi::vram_write(80 + 2, 0x81);  // row 1, pixels 16 and 23
    EXPECT_EQ(bgi::getpixel(16, 1), 15);
    EXPECT_EQ(bgi::getpixel(17, 1), 0);
    EXPECT_EQ(bgi::getpixel(23, 1), 15);
    bgi::vram_write(480 * 80, 0xFF);        // not shown
    bgi::vram_write(65536 + 3, 0xFF);       // wraps to the top row
    EXPECT_EQ(bgi::getpixel(24, 0), 15);
    bgi::closegraph();
}

TEST(raster, pixel_operations_outside_graphics_mode_end_with_255) {
    plat::fake_console("");
    try {
        bgi::getpixel(0, 0);
        FAIL();
    } catch (const plat::exit_request& e) {
        EXPECT_EQ(e.status, 255);
    }
    EXPECT_EQ(plat::fake_stdout(), "\r\nBGI Error: Not in graphics mode\r\n\r\n");
}

}  // namespace
