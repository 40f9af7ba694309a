// The settings file "config.vct", the summary and the settings dialogue.
#include "pixmill/settings.h"

#include <cstring>

#include "pixmill/charin.h"
#include "pixmill/files.h"
#include "platform/cleanup.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/scan.h"

namespace pixmill {

namespace {

constexpr int config_text_len = 80;  // characters of the file that are looked at

// Window sizes from the file fit the screen raster whatever they were:
// a multiple of 8, from 16 to `top`.
uint16_t fit_window(uint16_t v, uint16_t top) {
    v = static_cast<uint16_t>(v / 8 * 8);
    if (v < 16) return 16;
    if (v > top) return top;
    return v;
}

// ------------------------------------------------------------ dialogue

// One answer of at most num - 1 characters.
struct answer {
    char buff[39];
    explicit answer(int16_t num) { charin(buff, num); }
    bool empty() const { return buff[0] == 0; }
};

// A letter question: `set` holds the accepted letters; the answer is stored
// as typed.
void ask_letter(const char* prompt, const char* set, char& value) {
    for (;;) {
        plat::out(prompt);
        answer a(2);
        if (a.empty()) {
            plat::print("%c", value);
            return;
        }
        if (std::strchr(set, a.buff[0])) {
            value = a.buff[0];
            return;
        }
    }
}

// An integer question with base prefixes; `ok` tests the 16-bit value.
template <class Test>
void ask_int(const char* prompt, int16_t& value, Test ok) {
    for (;;) {
        plat::out(prompt);
        answer a(39);
        if (a.empty()) {
            plat::print("%u", static_cast<unsigned>(static_cast<uint16_t>(value)));
            return;
        }
        int16_t v;
        if (plat::scan_i16(a.buff, v) && ok(v)) {
            value = v;
            return;
        }
    }
}

// A window size: unsigned decimal, rounded down to a multiple of 8, then
// 16 to `top`. `empty_fmt` is printed for an empty answer; `after` after
// any other.
void ask_window(const char* prompt, uint16_t& value, uint16_t top, const char* empty_fmt, const char* after) {
    for (;;) {
        plat::out(prompt);
        answer a(39);
        if (a.empty()) {
            plat::print(empty_fmt, unsigned{value});
            return;
        }
        plat::out(after);
        uint16_t v;
        if (plat::scan_u16(a.buff, v)) {
            v = static_cast<uint16_t>(v / 8 * 8);
            if (v >= 16 && v <= top) {
                value = v;
                return;
            }
        }
    }
}

void ask_scale(double& scale) {
    for (;;) {
        plat::out("\nScale rate:");
        answer a(39);
        if (a.empty()) {
            plat::print("%.2lf", scale);
            return;
        }
        double v;
        if (plat::scan_double(a.buff, v) && (v == 1.0 || v >= 2.0)) {
            scale = v;
            return;
        }
    }
}

void dialogue(settings& s) {
    ask_letter("(I)nverz or (N)ormal:", "IiNn", s.INVERZ);
    ask_letter("\n(M)irrored or (O)riginal:", "MmOo", s.MIRROR);
    ask_letter("\n(E)dge or (S)urface:", "EeSs", s.EDGE);
    if (s.edge()) ask_letter("\n(H)atched or (P)lain:", "HhPp", s.HATCH);
    ask_int("\nFeed rate:", s.feed, [](int16_t) { return true; });
    ask_int("\nCut depth:", s.depth, [](int16_t) { return true; });
    ask_scale(s.scale);
    if (s.hatched()) {
        const int16_t depth = s.depth;
        ask_int("\nHatch cut depth:", s.hdepth, [depth](int16_t v) { return v != 0 && v <= depth; });
        ask_int("\nHatch step:", s.htcstp, [](int16_t v) { return v > 0; });
    }
    // 639 and 479 are the bounds asked for; after rounding they are 632 and 472.
    ask_window("\nWindow X size:", s.XDIV, 639, "%u", "");
    ask_window("\nWindow Y size:", s.YDIV, 479, "%u\n", "\n");
}

void summary(const settings& s) {
    plat::print("\n%s %s %s\nFeed rate=%i[0.01mm/s]\nCut depth=%i[0.01mm]\nScale=%.2lf\n",
                s.inverse() ? "Inverz" : "Normal", s.mirrored() ? "Mirrored" : "Original",
                s.edge() ? "Edge" : "Surface", int{s.feed}, int{s.depth}, s.scale);
    if (s.hatched()) {
        plat::print("Hatched\nHatch cut depth=%i\n", int{s.hdepth});
        plat::print("Hatch step=%i Hatch distance=%i\n", int{s.htcstp}, int{s.htcdsc});
    }
    plat::print("Size of window X=%u Y=%u [pixel]\n", unsigned{s.XDIV}, unsigned{s.YDIV});
    plat::out("Hit any key if it's OK, ESC if it's not or Space in case of reconfig\n");
}

}  // namespace

settings read_config(const char* name) {
    char text[config_text_len + 1] = {};
    plat::text_reader f;
    // Only a regular file is read: opening a named pipe would wait for a
    // writer.
    if (plat::readable_file(name) && f.open(name)) {
        for (int n = 0; n < config_text_len; ++n) {
            int c = f.get();
            if (c < 0) break;
            text[n] = c == '\n' ? ' ' : static_cast<char>(c);
        }
        f.close();
    }
    // A zero byte ends the text, as it ended the C string.
    for (char* p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');

    // After the first occurrence of `key`, or null.
    auto after = [&](char key) -> const char* {
        const char* p = std::strchr(text, key);
        return p ? p + 1 : nullptr;
    };
    auto uns = [&](char key, uint16_t dflt) {
        const char* p = after(key);
        uint16_t v;
        return p && plat::scan_u16(p, v) ? v : dflt;
    };

    settings s;
    s.INVERZ = after('I') ? 'I' : 'N';
    s.MIRROR = after('M') ? 'M' : 'o';
    s.EDGE = after('E') ? 'E' : 'S';
    s.HATCH = after('H') ? 'H' : 'P';
    {
        const char* p = after('F');
        int16_t v;
        s.feed = p && plat::scan_i16(p, v) ? v : 100;
    }
    s.depth = static_cast<int16_t>(uns('C', 10));
    s.hdepth = static_cast<int16_t>(uns('Q', static_cast<uint16_t>(s.depth)));
    // The scale stands at the first S with a number after it: a line
    // written in surface mode has the mode letter S before its S field.
    s.scale = 1.0;
    for (const char* p = text; (p = std::strchr(p, 'S')) != nullptr; ++p) {
        double v;
        if (plat::scan_double(p + 1, v)) {
            s.scale = v;
            break;
        }
    }
    s.htcstp = static_cast<int16_t>(uns('L', 8));
    if (s.htcstp <= 0) s.htcstp = 8;
    s.htcdsc = static_cast<int16_t>(uns('D', 8));
    s.XDIV = fit_window(uns('X', 200), 632);
    s.YDIV = fit_window(uns('Y', 200), 472);
    return s;
}

void write_config(const settings& s, const char* name, const char* temp) {
    plat::temp_guard guard(temp);  // an interrupted run leaves no temporary file
    plat::text_writer f;
    if (!f.create_new(temp)) {
        plat::remove_file(temp);
        return;
    }
    f.printf("%c %c %c F%u C%u S%.2lf X%u Y%u ", s.INVERZ, s.MIRROR, s.EDGE,
             static_cast<unsigned>(static_cast<uint16_t>(s.feed)),
             static_cast<unsigned>(static_cast<uint16_t>(s.depth)), s.scale, unsigned{s.XDIV},
             unsigned{s.YDIV});
    if (s.hatched()) {
        f.printf("%c Q%u L%u D%u\n", s.HATCH, static_cast<unsigned>(static_cast<uint16_t>(s.hdepth)),
                 static_cast<unsigned>(static_cast<uint16_t>(s.htcstp)),
                 static_cast<unsigned>(static_cast<uint16_t>(s.htcdsc)));
    } else {
        f.put('\n');
    }
    bool ok = !f.failed();
    ok = f.close() && ok;
    if (!ok || !plat::rename_file(temp, name)) plat::remove_file(temp);
}

settings confin() {
    settings s = read_config(files::config);
    for (;;) {
        summary(s);
        plat::sound(200);
        plat::delay(500);
        plat::nosound();
        int key = plat::getch();
        if (key == 27) plat::quit(1);
        write_config(s, files::config, files::config_temp);
        if (key != 32) return s;
        dialogue(s);
    }
}

}  // namespace pixmill
