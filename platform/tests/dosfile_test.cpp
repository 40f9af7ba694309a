#include <gtest/gtest.h>

#include "platform/dosfile.h"
#include "testkit/testkit.h"

namespace {

std::string read_text(const std::string& path) {
    plat::text_reader r;
    EXPECT_TRUE(r.open(path.c_str()));
    std::string s;
    for (int c; (c = r.get()) >= 0;) s += static_cast<char>(c);
    return s;
}

TEST(text_stream, reading_drops_cr_and_stops_at_ctrl_z) {
    testkit::scratch_dir d;
    struct {
        std::string disk, text;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\n", "ab\n"},
        {"ab\x1a" "cd", "ab"},
        {"\x1a", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"", ""},
    };
    for (auto& c : cases) {
        testkit::write_file(d / "t", c.disk);
        EXPECT_EQ(read_text(d / "t"), c.text) << c.disk;
    }
}

TEST(text_stream, writing_turns_newline_into_cr_lf) {
    testkit::scratch_dir d;
    plat::text_writer w;
    ASSERT_TRUE(w.create((d / "t").c_str()));
    w.write("a\nb");
    w.printf(" %u\n", 65535u);
    w.put_dec(1234567890123ull);
    w.put('\n');
    ASSERT_TRUE(w.close());
    EXPECT_EQ(testkit::read_file(d / "t"), "a\r\nb 65535\r\n1234567890123\r\n");
}

TEST(raw_stream, reads_seeks_and_reports_the_size) {
    testkit::scratch_dir d;
    std::string data(200000, 'x');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    testkit::write_file(d / "r", data);
    plat::raw_reader r;
    ASSERT_TRUE(r.open((d / "r").c_str()));
    EXPECT_EQ(r.size(), data.size());
    EXPECT_EQ(r.get(), static_cast<uint8_t>(data[0]));
    std::string big(150000, 0);
    EXPECT_EQ(r.read(big.data(), big.size()), big.size());
    EXPECT_EQ(big, data.substr(1, 150000));
    ASSERT_TRUE(r.seek(10));
    EXPECT_EQ(r.get(), static_cast<uint8_t>(data[10]));
    ASSERT_TRUE(r.seek(199999));
    EXPECT_EQ(r.get(), static_cast<uint8_t>(data[199999]));
    EXPECT_EQ(r.get(), -1);
    EXPECT_FALSE(r.error());
}

TEST(raw_stream, only_regular_files_open) {
    testkit::scratch_dir d;
    plat::raw_reader r;
    EXPECT_FALSE(r.open(d.path().c_str()));
    EXPECT_FALSE(r.open((d / "missing").c_str()));
    EXPECT_FALSE(plat::readable_file(d.path().c_str()));
}

TEST(raw_stream, a_failed_write_is_reported_at_close) {
    plat::raw_writer w;
    ASSERT_TRUE(w.create("/dev/full"));
    std::string block(100000, 'a');
    w.write(block);
    EXPECT_FALSE(w.close());
}

}  // namespace
