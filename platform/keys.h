// Key decoding shared by the terminal and a pipe: bytes in, DOS key codes out.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace plat {

// Scan codes of the special keys (after a 0 code).
enum scan : uint8_t {
    key_home = 71,
    key_up = 72,
    key_pgup = 73,
    key_left = 75,
    key_right = 77,
    key_end = 79,
    key_down = 80,
    key_pgdn = 81,
    key_insert = 82,
    key_delete = 83,
};

// Turns a byte stream into key codes. Feed bytes with push(); next() gives
// the next complete key code. A lone ESC or a broken-off sequence can only be
// told once more bytes or the end of input are known: next() returns -1
// ("need more") until then, and end() declares the input finished.
class key_decoder {
public:
    void push(uint8_t b) { in_.push_back(b); }
    // The input has ended (or, on a terminal, the ESC wait ran out).
    void end() { ended_ = true; }
    void reopen() { ended_ = false; }
    bool ended() const { return ended_; }
    // Next key code, -1 when more input is needed, -2 at the end of input.
    int next();
    // Bytes and codes still held.
    bool pending() const { return !out_.empty() || !in_.empty(); }

private:
    void decode();
    std::deque<uint8_t> in_;
    std::deque<int> out_;
    bool ended_ = false;
    bool after_cr_ = false;
};

// Decodes a complete byte string (end of input after it) into key codes.
std::deque<int> decode_all(const std::string& bytes);

}  // namespace plat
