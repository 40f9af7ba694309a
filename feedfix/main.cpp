// feedfix: the program's entry point (feedfix.h).
#include <csignal>
#include <cstdio>

#include "feedfix/feedfix.h"
#include "platform/cleanup.h"

int main() {
    // A write past a file-size limit must fail and be reported, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    // An interrupted run leaves no temporary file.
    plat::install_cleanup_handlers(nullptr);
    return feedfix::run(stdin, stdout, stderr);
}
