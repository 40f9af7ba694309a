// The writer: rows arrive top down and are stored bottom up, block by block.
#include <gtest/gtest.h>

#include "picprep/bmpout.h"
#include "picprep/image.h"
#include "picprep/tests/fixtures.h"
#include "platform/message.h"
#include "testkit/testkit.h"

namespace {

TEST(bmp_writer, stores_rows_bottom_up_across_blocks) {
    testkit::scratch_dir d;
    // 40 pixels: 5 bytes a row, padded to 8. Blocks of 3 rows, 10 rows: the
    // last block is partly filled.
    for (uint32_t block : {8u, 24u, 1000u}) {
        {
            picprep::bmp_writer w(d / "out.bmp", 40, 10, 100, block);
            for (uint8_t y = 0; y < 10; ++y) {
                uint8_t row[5] = {y, static_cast<uint8_t>(y + 100), 0xAA, 0x55, static_cast<uint8_t>(y * 3)};
                w.put_row(row);
            }
            w.commit();
        }
        const std::string b = testkit::read_file(d / "out.bmp");
        ASSERT_EQ(b.size(), 62u + 80u);
        EXPECT_EQ(b.substr(0, 62), std::string(reinterpret_cast<const char*>(picprep::bmp_writer::header(40, 10, 100).data()), 62));
        for (int y = 0; y < 10; ++y) {
            std::string want = {static_cast<char>(y), static_cast<char>(y + 100), '\xAA', '\x55',
                                static_cast<char>(y * 3), 0, 0, 0};
            EXPECT_EQ(b.substr(62 + static_cast<size_t>(9 - y) * 8, 8), want) << "block " << block << " row " << y;
        }
        EXPECT_EQ(d.files(), std::vector<std::string>{"out.bmp"});
    }
}

TEST(bmp_writer, resolution_follows_the_scale) {
    // One pixel is S x 0.01 mm: 100000 / S pixels a metre, rounded.
    auto ppm = [](uint32_t s100) { return fixture::le32(std::string(reinterpret_cast<const char*>(
                                                         picprep::bmp_writer::header(8, 1, s100).data()), 62), 38); };
    EXPECT_EQ(ppm(100), 100000u);
    EXPECT_EQ(ppm(250), 40000u);
    EXPECT_EQ(ppm(300), 33333u);
}

TEST(bmp_writer, unfinished_picture_leaves_nothing) {
    testkit::scratch_dir d;
    testkit::write_file(d / "out.bmp", "earlier");
    {
        picprep::bmp_writer w(d / "out.bmp", 8, 4, 100, 8);
        uint8_t row[1] = {0};
        w.put_row(row);
        w.put_row(row);
        EXPECT_THROW(w.commit(), plat::failure);
    }
    {
        picprep::bmp_writer w(d / "out.bmp", 8, 4, 100, 8);  // dropped without commit
    }
    EXPECT_EQ(testkit::read_file(d / "out.bmp"), "earlier");
    EXPECT_EQ(d.files(), std::vector<std::string>{"out.bmp"});
}

}  // namespace
