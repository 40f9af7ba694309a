// What picprep does with the files it is given: devices, FIFOs and links as
// outputs, an output that is the input, inputs that are not files, and small
// files that ask for far too much work.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace {

using testkit::listing;
using testkit::read_file;
using testkit::write_file;

const std::string pbm_8x2 = std::string("P4\n8 2\n") + '\x0f' + '\xf0';

testkit::run_result picprep(const testkit::scratch_dir& d, std::vector<std::string> args) {
    testkit::run_options o;
    o.args = std::move(args);
    return testkit::run(testkit::bin("picprep"), d.path(), "", o);
}

void put32be(std::string& s, uint32_t v) {
    for (int k = 3; k >= 0; --k) s += static_cast<char>(v >> (8 * k));
}

// A grey PNG of w x h pixels, every row the same, deflated row by row so
// that a huge picture is a small file.
std::string flat_png(uint32_t w, uint32_t h) {
    auto chunk = [](std::string& out, const char* type, const std::string& data) {
        put32be(out, static_cast<uint32_t>(data.size()));
        std::string body = type + data;
        out += body;
        put32be(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    };
    std::string ihdr;
    put32be(ihdr, w);
    put32be(ihdr, h);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    std::string row(size_t{w} + 1, '\x80');
    row[0] = 0;
    std::string idat;
    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    std::vector<unsigned char> buf(1 << 16);
    for (uint32_t y = 0; y < h; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            idat.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    }
    deflateEnd(&z);
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", idat);
    chunk(png, "IEND", "");
    return png;
}

// A grey progressive JPEG whose every AC coefficient is sent in its own
// scans, one bit at a time: 1 + 63 x 10 scans, all of them legal.
std::string many_scan_jpeg(uint32_t w, uint32_t h) {
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    std::vector<jpeg_scan_info> scans;
    scans.push_back({1, {0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k) {
        scans.push_back({1, {0}, k, k, 0, 9});
        for (int al = 8; al >= 0; --al) scans.push_back({1, {0}, k, k, al + 1, al});
    }
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(w);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) row[x] = static_cast<unsigned char>((x * 7 + y * 3) & 0xFF);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(mem), size);
    std::free(mem);
    return out;
}

using testkit::file_case;
const auto nothing = testkit::nothing_planted;

class picprep_files : public ::testing::TestWithParam<file_case> {};

TEST_P(picprep_files, give_the_status_the_message_and_the_folder_of_the_rule) {
    const file_case& c = GetParam();
    testkit::scratch_dir d;
    write_file(d / "p.pbm", pbm_8x2);
    TESTKIT_REQUIRE(c.plant(d), c.name);
    auto r = picprep(d, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
        EXPECT_EQ(r.err.rfind("input:  ", 0), 0u) << r.err;
    } else {
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    }
    EXPECT_EQ(listing(d.path()), c.after);
    EXPECT_EQ(read_file(d / "p.pbm"), pbm_8x2);
}

INSTANTIATE_TEST_SUITE_P(
    table, picprep_files,
    ::testing::Values(
        file_case{"output_to_a_device_writes_into_it_and_leaves_it_a_device",
                  [](const testkit::scratch_dir& d) { return testkit::make_null_device(d / "null"); },
                  {"p.pbm", "null"}, 0, "", {"null c", "p.pbm"}},
        file_case{"output_through_a_link_replaces_its_target_and_keeps_the_link",
                  [](const testkit::scratch_dir& d) {
                      write_file(d / "old.bmp", "old");
                      return ::symlink("old.bmp", (d / "link.bmp").c_str()) == 0;
                  },
                  {"p.pbm", "link.bmp"}, 0, "", {"link.bmp -> old.bmp", "old.bmp", "p.pbm"}},
        file_case{"output_through_a_link_to_the_input_is_refused",
                  [](const testkit::scratch_dir& d) { return ::symlink("p.pbm", (d / "link.bmp").c_str()) == 0; },
                  {"p.pbm", "link.bmp"}, 2, "picprep: the output link.bmp is the input p.pbm",
                  {"link.bmp -> p.pbm", "p.pbm"}},
        file_case{"output_over_a_hard_link_of_the_input_is_refused",
                  [](const testkit::scratch_dir& d) { return ::link((d / "p.pbm").c_str(), (d / "h.bmp").c_str()) == 0; },
                  {"p.pbm", "h.bmp"}, 2, "picprep: the output h.bmp is the input p.pbm", {"h.bmp", "p.pbm"}},
        file_case{"output_named_as_the_input_is_refused", nothing, {"p.pbm", "./p.pbm"}, 2,
                  "picprep: the output ./p.pbm is the input p.pbm", {"p.pbm"}},
        file_case{"a_fifo_as_input_is_refused_without_waiting_for_a_writer",
                  [](const testkit::scratch_dir& d) { return testkit::make_fifo(d / "pipe"); }, {"pipe", "o.bmp"}, 1,
                  "picprep: pipe: not a regular file", {"p.pbm", "pipe |"}},
        file_case{"a_device_as_input_is_refused",
                  [](const testkit::scratch_dir& d) { return testkit::make_null_device(d / "zero"); },
                  {"zero", "o.bmp"}, 1, "picprep: zero: not a regular file", {"p.pbm", "zero c"}},
        file_case{"a_missing_input_is_named_with_the_reason", nothing, {"none.png", "o.bmp"}, 1,
                  "picprep: none.png: cannot open: No such file or directory", {"p.pbm"}},
        file_case{"an_output_in_a_missing_folder_is_named_with_the_reason", nothing, {"p.pbm", "no/o.bmp"}, 1,
                  "picprep: cannot write no/o.bmp: No such file or directory", {"p.pbm"}},
        file_case{"an_enlargement_of_a_tiny_file_to_100_megapixels_is_refused", nothing,
                  {"p.pbm", "o.bmp", "--width-mm", "200"}, 1,
                  "picprep: p.pbm: turning 8 x 2 pixels into 20000 x 5000 takes 601 million steps, more than the "
                  "400 million allowed for a file of its size (--max-mp lifts this bound)",
                  {"p.pbm"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(picprep_files, a_fifo_as_output_gets_the_picture_in_file_order) {
    testkit::scratch_dir d;
    write_file(d / "p.pbm", pbm_8x2);
    ASSERT_TRUE(testkit::make_fifo(d / "pipe"));
    testkit::fifo_reader reader(d / "pipe");
    auto r = picprep(d, {"p.pbm", "pipe"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto r2 = picprep(d, {"p.pbm", "file.bmp"});
    ASSERT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(reader.got(), read_file(d / "file.bmp"));
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"file.bmp", "p.pbm", "pipe |"}));
}

TEST(picprep_files, a_jpeg_of_hundreds_of_scans_is_refused) {
    // Each scan of a progressive JPEG passes over the whole picture; a real
    // one has about ten.
    testkit::scratch_dir d;
    write_file(d / "scans.jpg", many_scan_jpeg(16, 16));
    auto r = picprep(d, {"scans.jpg", "o.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "picprep: scans.jpg: a progressive JPEG of more than 500 scans takes too long to decode\n");
    EXPECT_EQ(listing(d.path()), std::vector<std::string>{"scans.jpg"});
}

TEST(picprep_files, a_small_png_of_a_huge_picture_is_refused_at_once) {
    testkit::scratch_dir d;
    // 12000 x 12000 grey pixels in about 150 KB.
    const std::string png = flat_png(12000, 12000);
    ASSERT_LT(png.size(), 1u << 20);
    write_file(d / "bomb.png", png);
    auto start = std::chrono::steady_clock::now();
    auto r = picprep(d, {"bomb.png", "o.bmp"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "picprep: bomb.png: turning 12000 x 12000 pixels into 12000 x 12000 takes 576 million steps, more "
              "than the 400 million allowed for a file of its size (--max-mp lifts this bound)\n");
    EXPECT_LT(seconds, 2.0);
    EXPECT_EQ(listing(d.path()), std::vector<std::string>{"bomb.png"});
}

}  // namespace
