// feedfix: copies a milling program and turns the first "G00" of every line
// into "G01", so that its rapid moves are run as feed moves.
//
// Both files are DOS text: CR bytes of the source are dropped, 0x1A ends it,
// and every line of the copy ends with CR LF. The copy goes to a temporary
// file beside the target and takes the target's place only when complete, so
// a failure never leaves a short program where a finished one stood.

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "feedfix/feedfix.h"
#include "platform/dosfile.h"

namespace feedfix {

void copy(plat::raw_reader& src, plat::raw_writer& dst) {
    // The first "G00" of a line, found byte by byte: matched holds how much
    // of it stands just before the current byte.
    int matched = 0;
    bool done = false;
    for (;;) {
        int c = src.get();
        if (c < 0 || c == 0x1A) break;
        if (c == '\r') continue;
        if (c == '\n') {
            dst.write("\r\n", 2);
            matched = 0;
            done = false;
            continue;
        }
        if (!done) {
            if (matched == 2 && c == '0') {
                c = '1';
                done = true;
                matched = 0;
            } else if (c == 'G') {
                matched = 1;
            } else if (matched == 1 && c == '0') {
                matched = 2;
            } else {
                matched = 0;
            }
        }
        dst.put(static_cast<uint8_t>(c));
    }
    // The last piece is always written as a line.
    dst.write("\r\n", 2);
}

}  // namespace feedfix

#ifndef FEEDFIX_NO_MAIN
namespace {

const char* const prompt_source = "Forr\xc3\xa1s: ";
const char* const prompt_target = "C\xc3\xa9l: ";

void say(const char* s) {
    std::fputs(s, stdout);
    std::fflush(stdout);
}

[[noreturn]] void fail() {
    say("Hiba\n");
    std::exit(1);
}

// Reads one word from standard input as scanf's "%s" does: leading white
// space skipped, ended by white space or the end of input (empty then).
std::string read_word() {
    auto blank = [](int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    std::string w;
    int c;
    while ((c = std::getchar()) != EOF && blank(c)) {
    }
    while (c != EOF && !blank(c)) {
        w += static_cast<char>(c);
        c = std::getchar();
    }
    return w;
}

}  // namespace

int main() {
    // A write past a file-size limit must fail and be reported, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    say(prompt_source);
    std::string fn = read_word();
    say(prompt_target);
    std::string cn = read_word();

    // A name holding a NUL byte names no file.
    if (fn.find('\0') != std::string::npos || cn.find('\0') != std::string::npos) fail();

    // Only a regular file is a source; anything else (a named pipe would
    // keep the open waiting for a writer) is refused before it is opened.
    struct stat s_src;
    if (fn.empty() || stat(fn.c_str(), &s_src) != 0 || !S_ISREG(s_src.st_mode)) fail();
    plat::raw_reader src;
    if (!src.open(fn.c_str())) fail();
    if (cn.empty()) fail();
    auto is_source = [&](const std::string& name) {
        struct stat s;
        return stat(name.c_str(), &s) == 0 && s.st_dev == s_src.st_dev && s.st_ino == s_src.st_ino;
    };

    // Copying a file onto itself would empty it before it is read.
    if (is_source(cn)) fail();
    struct stat s_dir;
    if (stat(cn.c_str(), &s_dir) == 0 && S_ISDIR(s_dir.st_mode)) fail();

    std::string target = plat::resolve_links(cn);
    std::string tmp = target + ".tmp";
    // Nor may the temporary file be the source, under its name or a link.
    if (is_source(tmp)) fail();
    plat::remove_stale(tmp.c_str());
    plat::raw_writer dst;
    if (!dst.create(tmp.c_str())) fail();

    feedfix::copy(src, dst);

    bool ok = !src.error() && dst.close();
    if (ok && plat::rename_file(tmp.c_str(), target.c_str())) return 0;
    plat::remove_file(tmp.c_str());
    fail();
}
#endif
