#include "pixmill/messages.h"

#include "platform/console.h"

namespace pixmill {

void fail(const message& m) {
    plat::out(m.text);
    plat::quit(m.status);
}

}  // namespace pixmill
