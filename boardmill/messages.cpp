#include "boardmill/messages.h"

#include <cstdio>

#include "platform/console.h"

namespace boardmill {

void fail(const plat::message& m) {
    plat::out(m.text);
    plat::quit(m.status);
}

void fail_writing(std::string_view name, int err) {
    plat::out(msg::no_target.text);
    plat::flush();
    plat::report(stderr, "boardmill", msg::cannot_write, {name, plat::reason(err)});
    plat::quit(msg::no_target.status);
}

void refuse(const plat::message& m, std::initializer_list<std::string_view> args) {
    plat::flush();
    plat::quit(plat::report(stderr, "boardmill", m, args));
}

}  // namespace boardmill
