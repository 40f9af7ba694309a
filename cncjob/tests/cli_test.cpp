// The command line: help for every command, and the wrong ones.
#include <gtest/gtest.h>

#include "cncjob/tests/jobs.h"

namespace {

struct cli_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;  // on standard output, or on standard error when the status is not 0
};

class Cli : public ::testing::TestWithParam<cli_case> {};

TEST_P(Cli, AnswersWithItsStatusAndText) {
    testkit::scratch_dir d;
    testkit::run_result r = jobs::cncjob(d.path(), GetParam().args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_NE((r.status == 0 ? r.out : r.err).find(GetParam().out), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(d.files().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Cli,
    ::testing::Values(cli_case{"Help", {"--help"}, 0, "cncjob engrave [options] PICTURE"},
                      cli_case{"BoardHelp", {"board", "--help"}, 0, "--one-drill-program"},
                      cli_case{"EngraveHelp", {"engrave", "--help"}, 0, "--pixel-mm P"},
                      cli_case{"Nothing", {}, 2, "usage: cncjob board"},
                      cli_case{"UnknownCommand", {"mill"}, 2, "unknown command 'mill'"},
                      cli_case{"UnknownOption", {"board", "--tools", "x"}, 2, "unknown option --tools"},
                      cli_case{"MissingValue", {"board", "x", "--tool-mm"}, 2, "--tool-mm needs a value"},
                      cli_case{"BadDialect", {"board", "x", "--dialect", "fanuc"}, 2, "--dialect takes grbl"},
                      cli_case{"NativeHasNoToolChange",
                               {"board", "x", "--dialect", "native", "--one-drill-program"},
                               2,
                               "--one-drill-program needs a machine dialect"},
                      cli_case{"NoBoard", {"board"}, 2, "name a folder or the files of a board"}),
    [](const ::testing::TestParamInfo<cli_case>& i) { return std::string(i.param.name); });

}  // namespace
