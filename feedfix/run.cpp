// feedfix's flow: the names, the checks that keep any file from being
// destroyed, the copy.
#include <sys/stat.h>

#include <string>

#include "feedfix/feedfix.h"
#include "feedfix/messages.h"
#include "platform/fileid.h"
#include "platform/outfile.h"

namespace feedfix {

namespace {

// Reads one word as scanf's "%s" does: leading white space skipped, ended by
// white space or the end of input (empty then).
std::string read_word(std::FILE* in) {
    auto blank = [](int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    std::string w;
    int c;
    while ((c = std::getc(in)) != EOF && blank(c)) {
    }
    while (c != EOF && !blank(c)) {
        w += static_cast<char>(c);
        c = std::getc(in);
    }
    return w;
}

}  // namespace

int run(std::FILE* in, std::FILE* out, std::FILE* err) {
    auto say = [&](const plat::message& m) {
        std::fwrite(m.text.data(), 1, m.text.size(), out);
        std::fflush(out);
    };
    auto fail = [&]() {
        say(msg::failed);
        return msg::failed.status;
    };
    auto refuse = [&](const plat::message& m, std::initializer_list<std::string_view> args) {
        plat::report(err, "feedfix", m, args);
        return fail();
    };

    say(msg::prompt_source);
    std::string fn = read_word(in);
    say(msg::prompt_target);
    std::string cn = read_word(in);

    // A name holding a NUL byte names no file.
    if (fn.find('\0') != std::string::npos || cn.find('\0') != std::string::npos) return fail();

    // Only a regular file is a source; anything else (a named pipe would
    // keep the open waiting for a writer) is refused before it is opened.
    struct stat s_src;
    if (fn.empty() || stat(fn.c_str(), &s_src) != 0) return fail();
    if (!S_ISREG(s_src.st_mode)) return refuse(msg::source_not_a_file, {fn});
    plat::raw_reader src;
    if (!src.open(fn.c_str())) return fail();
    if (cn.empty()) return fail();

    // Copying a file onto itself would empty it before it is read.
    if (plat::same_file(fn.c_str(), cn.c_str())) return refuse(msg::target_is_source, {cn, fn});
    struct stat s_dir;
    if (stat(cn.c_str(), &s_dir) == 0 && S_ISDIR(s_dir.st_mode)) return fail();

    // Nor may the temporary file be the source, under its name or a link.
    plat::output_options o;
    o.temp_suffix = ".tmp";
    std::string tmp = plat::final_target(cn) + o.temp_suffix;
    if (plat::same_file(fn.c_str(), tmp.c_str())) return refuse(msg::temporary_is_source, {tmp, fn});

    plat::raw_writer dst;
    if (!dst.open_output(cn, o)) return fail();
    copy(src, dst);
    // A source that could not be read to its end leaves the target as it was.
    if (src.error()) return fail();
    if (!dst.commit()) return fail();
    return 0;
}

}  // namespace feedfix
