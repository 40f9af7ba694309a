// The command line of picprep.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace picprep {

// A wrong command line: status 2.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A non-negative decimal number held exactly: mant / 10^decimals.
struct decimal {
    uint64_t mant = 0;
    int decimals = 0;
};

enum class tone_kind { unset, threshold, otsu, fs, atkinson };

struct options {
    bool help = false;
    std::string input, output;
    std::optional<decimal> width_mm, height_mm;
    uint32_t scale100 = 100;  // pixmill's scale in hundredths
    tone_kind tone = tone_kind::unset;
    int threshold = 0;  // for tone_kind::threshold
    bool invert = false;
    uint64_t max_pixels = 400'000'000;  // --max-mp in pixels
    bool max_mp_given = false;          // and then no bound on the work for the file's size
};

options parse_options(const std::vector<std::string>& args);

// "12", "12.5", ".5", "5.": digits with at most one point; nullopt otherwise.
std::optional<decimal> parse_decimal(const std::string& s);

extern const char* const help_text;

}  // namespace picprep
