#include "platform/message.h"

#include <cerrno>
#include <cstring>

namespace plat {

std::string format(const message& m, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(m.text.size() + 32);
    const std::string_view* next = args.begin();
    for (size_t i = 0; i < m.text.size(); ++i) {
        if (m.text[i] == '{' && i + 1 < m.text.size() && m.text[i + 1] == '}') {
            if (next != args.end()) out += *next++;
            ++i;
        } else {
            out += m.text[i];
        }
    }
    return out;
}

int report(std::FILE* to, std::string_view program, const message& m,
           std::initializer_list<std::string_view> args) {
    std::string line(program);
    line += ": ";
    line += format(m, args);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), to);
    std::fflush(to);
    return m.status;
}

std::string reason(int err) { return std::strerror(err ? err : EIO); }

}  // namespace plat
