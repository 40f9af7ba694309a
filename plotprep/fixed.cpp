#include "plotprep/fixed.h"

namespace plotprep {

const char* unit_name(unit u) {
    switch (u) {
    case unit::inch: return "inch";
    case unit::mm: return "mm";
    case unit::plu: return "plotter units (1/1016 inch)";
    }
    return "?";
}

wide div_round(wide num, wide den) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    bool neg = num < 0;
    wide a = neg ? -num : num;
    wide q = a / den, r = a % den;
    if (2 * r >= den) ++q;
    return neg ? -q : q;
}

bool scaled_digits(std::string_view digits, int exp10, bool neg, nano& out) {
    // Leading zeros carry no value; skip them so that long zero runs do not
    // count against the digit budget.
    size_t i = 0;
    while (i < digits.size() && digits[i] == '0') ++i;
    digits.remove_prefix(i);
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    int shift = exp10 + 9;  // power of ten that turns the digits into nano-units
    // Digits that fall below 1e-9 are rounded away; the rest must fit.
    wide v = 0;
    size_t keep = digits.size();
    int drop = 0;
    if (shift < 0) {
        drop = -shift;
        keep = digits.size() > static_cast<size_t>(drop) ? digits.size() - drop : 0;
        shift = 0;
    }
    if (keep > 19) return false;
    for (size_t k = 0; k < keep; ++k) v = v * 10 + (digits[k] - '0');
    if (drop > 0) {
        // The first dropped digit decides the rounding (halves away from zero).
        size_t first = keep;
        if (first < digits.size() && static_cast<int>(digits.size() - keep) == drop &&
            digits[first] >= '5')
            ++v;
    }
    if (v == 0) {
        out = 0;
        return true;
    }
    for (int k = 0; k < shift; ++k) {
        v *= 10;
        if (v > number_limit) return false;
    }
    if (v > number_limit) return false;
    out = static_cast<nano>(neg ? -v : v);
    return true;
}

bool parse_decimal(std::string_view s, nano& out) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    size_t dot = s.find('.');
    std::string_view ip = s.substr(0, dot);
    std::string_view fp = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    if (ip.empty() && fp.empty()) return false;
    if (fp.find('.') != std::string_view::npos) return false;
    // Join the two parts as one digit string scaled by the fraction length.
    char buf[128];
    if (ip.size() + fp.size() > sizeof buf) {
        // Too many digits to be a meaningful number; only leading zeros of
        // the integer part or trailing zeros of the fraction could save it.
        while (!ip.empty() && ip[0] == '0') ip.remove_prefix(1);
        while (fp.size() > 40) fp.remove_suffix(1);
        if (ip.size() + fp.size() > sizeof buf) return false;
    }
    size_t n = 0;
    for (char c : ip) buf[n++] = c;
    for (char c : fp) buf[n++] = c;
    return scaled_digits(std::string_view(buf, n), -static_cast<int>(fp.size()), neg, out);
}

}  // namespace plotprep
