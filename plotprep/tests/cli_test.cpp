// The program as a Unix tool: its help, its statuses and where its messages
// go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace {

testkit::run_result plotprep(const testkit::scratch_dir& dir, std::vector<std::string> args) {
    testkit::run_options o;
    o.args = std::move(args);
    return testkit::run(testkit::bin("plotprep"), dir.path(), "", o);
}

TEST(Cli, HelpGoesToStandardOutput) {
    testkit::scratch_dir dir;
    testkit::run_result r = plotprep(dir, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: plotprep [--pen P] [--pen-select N] [--tool T] [--format N.M] [--zeros lz|tz] "
                          "[--units inch|mm]\n                INPUT [INPUT...] OUTPUT\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(Cli, WrongCommandLinesEndWithStatusTwo) {
    testkit::scratch_dir dir;
    testkit::write_file(dir / "in.drl", "M48\nINCH\n%\nX1.0Y1.0\nM30\n");
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"in.drl"},
        {"--pen", "0", "in.drl", "out.plt"},
        {"--pen", "101", "in.drl", "out.plt"},
        {"--pen", "ten", "in.drl", "out.plt"},
        {"--pen=", "in.drl", "out.plt"},
        {"--pen-select", "0", "in.drl", "out.plt"},
        {"--tool", "-1", "in.drl", "out.plt"},
        {"--format", "24", "in.drl", "out.plt"},
        {"--format", "0.4", "in.drl", "out.plt"},
        {"--zeros", "LZ", "in.drl", "out.plt"},
        {"--units=cm", "in.drl", "out.plt"},
        {"--frobnicate", "in.drl", "out.plt"},
        {"-x", "in.drl", "out.plt"},
        {"in.drl", "out.plt", "--pen"},
    };
    for (const auto& args : rows) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        testkit::run_result r = plotprep(dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: plotprep"), std::string::npos) << r.err;
        EXPECT_FALSE(testkit::exists(dir / "out.plt"));
    }
}

TEST(Cli, ConvertsWithOptionsInEitherForm) {
    testkit::scratch_dir dir;
    testkit::write_file(dir / "in.drl", "M48\nINCH\nT1C0.03\n%\nT1\nX1.0Y1.0\nM30\n");
    testkit::run_result r = plotprep(dir, {"--pen=5", "--tool", "1", "in.drl", "out.plt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("in.drl: Excellon, inch"), std::string::npos) << r.err;
    EXPECT_EQ(testkit::read_file(dir / "out.plt").size(), 5 * std::string("PU;PA1000,1000;\r\n").size());
    // "--" ends the options: a file may start with a dash.
    testkit::write_file(dir / "-in.drl", "M48\nINCH\n%\nX1.0Y1.0\nM30\n");
    r = plotprep(dir, {"--", "-in.drl", "-out.plt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testkit::exists(dir / "-out.plt"));
}

TEST(Cli, AFailureIsStatusOneWithTheMessageOnStandardError) {
    testkit::scratch_dir dir;
    testkit::run_result r = plotprep(dir, {"missing.gbr", "out.plt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot open missing.gbr"), std::string::npos) << r.err;
    EXPECT_FALSE(testkit::exists(dir / "out.plt"));
}

}  // namespace
