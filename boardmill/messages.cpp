#include "boardmill/messages.h"

#include "platform/console.h"

namespace boardmill {

void fail(const failure& f) {
    plat::out(f.text);
    plat::quit(f.status);
}

}  // namespace boardmill
