#include "boardmill/messages.h"

#include <unistd.h>

#include <cstring>

#include "platform/console.h"

namespace boardmill {

namespace {

void to_stderr(const std::string& line) {
    plat::flush();
    const char* p = line.data();
    size_t n = line.size();
    while (n > 0) {
        ssize_t w = ::write(2, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

void fail(const failure& f) {
    plat::out(f.text);
    plat::quit(f.status);
}

void fail_writing(const char* name, int err) {
    plat::out(msg::not_written.text);
    to_stderr(std::string("boardmill: cannot write ") + name + ": " +
              (err ? std::strerror(err) : "write failed") + "\n");
    plat::quit(msg::not_written.status);
}

void refuse(const std::string& text) {
    to_stderr("boardmill: " + text + "\n");
    plat::quit(1);
}

}  // namespace boardmill
