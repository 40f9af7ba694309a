#include "pixmill/messages.h"

#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace pixmill {

void fail(const message& m) {
    plat::out(m.text);
    plat::quit(m.status);
}

void announce(const char* line) {
    plat::out(line);
    plat::flush();
}

void refuse(const std::string& why) {
    plat::flush();
    std::string line = "pixmill: " + why + "\n";
    for (size_t done = 0; done < line.size();) {
        ssize_t n = ::write(2, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    plat::quit(1);
}

}  // namespace pixmill
