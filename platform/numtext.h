// The decimal number syntax both dialogues accept for "%f"-style answers.
#pragma once

namespace plat {

inline bool c_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool c_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal floating-point number at the start of `s`, after C white
// space: an optional sign, digits with at most one point and at least one
// digit, an exponent only when a digit follows its letter and sign.
// Hexadecimal text, inf and nan are no number, so that they cannot slip a
// value past a range check. Sets *begin to the number's first character and
// returns its end, or nullptr when the text starts with no number.
inline const char* decimal_number(const char* s, const char** begin) {
    const char* p = s;
    while (c_blank(*p)) ++p;
    *begin = p;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (c_digit(*p)) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (c_digit(*p)) ++p, ++digits;
    }
    if (digits == 0) return nullptr;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (c_digit(*q)) {
            while (c_digit(*q)) ++q;
            p = q;
        }
    }
    return p;
}

}  // namespace plat
