// cncjob: a board or a picture to machine-ready programs in one command, by
// running the tool set's programs.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cncjob/commands.h"
#include "cncjob/error.h"
#include "cncjob/proc.h"

namespace {

const char* const usage =
    "usage: cncjob board [options] DIR|FILES...\n"
    "       cncjob engrave [options] PICTURE\n"
    "\n"
    "board    isolation, drilling and cut-out programs from a board's CAD files\n"
    "engrave  an engraving program from a picture\n"
    "\n"
    "Each writes a job folder (--out DIR, default NAME-job) with the programs,\n"
    "their previews and summary.txt. 'cncjob board --help' and 'cncjob engrave\n"
    "--help' list the options.\n";

}  // namespace

int main(int argc, char** argv) {
    cncjob::install_interrupt_flag();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(usage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    std::string cmd = args[0];
    args.erase(args.begin());
    std::string report;
    try {
        int status;
        if (cmd == "board")
            status = cncjob::board_command(args, report);
        else if (cmd == "engrave")
            status = cncjob::engrave_command(args, report);
        else
            throw cncjob::job_error(2, "unknown command '" + cmd + "' (board or engrave)");
        std::fputs(report.c_str(), stdout);
        return status;
    } catch (const cncjob::job_error& e) {
        if (cncjob::interrupt_signal()) {
            std::fprintf(stderr, "cncjob: interrupted; nothing was written\n");
            // Ended by the signal itself, as the caller (a shell's loop) expects.
            int sig = cncjob::interrupt_signal();
            std::signal(sig, SIG_DFL);
            std::raise(sig);
            return 128 + sig;
        }
        std::fprintf(stderr, "cncjob %s: %s\n", cmd.c_str(), e.what());
        if (e.status == 2 && std::string(e.what()).find("job folder") == std::string::npos)
            std::fprintf(stderr, "Try 'cncjob %s --help'.\n", cmd.c_str());
        return e.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cncjob %s: %s\n", cmd.c_str(), e.what());
        return 1;
    }
}
