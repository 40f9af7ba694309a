#include "pixmill/messages.h"

#include <cstdio>

#include "platform/console.h"

namespace pixmill {

void fail(const plat::message& m) {
    plat::out(plat::format(m));
    plat::quit(m.status);
}

void refuse(const plat::message& m, std::initializer_list<std::string_view> args) {
    plat::flush();
    plat::quit(plat::report(stderr, "pixmill", m, args));
}

void announce(const char* line) {
    plat::out(line);
    plat::flush();
}

}  // namespace pixmill
