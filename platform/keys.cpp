#include "platform/keys.h"

namespace plat {

namespace {

// The special key a complete terminal sequence stands for; 0 when unknown.
int csi_key(const std::string& params, const std::string& inter, uint8_t final) {
    if (!inter.empty()) return 0;
    if (params.empty()) {
        switch (final) {
        case 'A': return key_up;
        case 'B': return key_down;
        case 'C': return key_right;
        case 'D': return key_left;
        case 'H': return key_home;
        case 'F': return key_end;
        default: return 0;
        }
    }
    if (final != '~') return 0;
    if (params == "1") return key_home;
    if (params == "2") return key_insert;
    if (params == "3") return key_delete;
    if (params == "4") return key_end;
    if (params == "5") return key_pgup;
    if (params == "6") return key_pgdn;
    return 0;
}

int ss3_key(uint8_t b) {
    switch (b) {
    case 'A': return key_up;
    case 'B': return key_down;
    case 'C': return key_right;
    case 'D': return key_left;
    case 'H': return key_home;
    case 'F': return key_end;
    default: return 0;
    }
}

}  // namespace

void key_decoder::decode() {
    while (out_.empty() && !in_.empty()) {
        uint8_t b = in_.front();
        if (after_cr_) {
            after_cr_ = false;
            if (b == '\n') {
                in_.pop_front();
                continue;
            }
        }
        if (b == '\r' || b == '\n') {
            in_.pop_front();
            out_.push_back(13);
            after_cr_ = (b == '\r');
            return;
        }
        if (b == 127 || b == 8) {
            in_.pop_front();
            out_.push_back(8);
            return;
        }
        if (b == 0) {
            if (in_.size() < 2) {
                // A NUL as the last byte of the input is the end of input.
                if (ended_) in_.clear();
                return;
            }
            out_.push_back(0);
            out_.push_back(in_[1]);
            in_.pop_front();
            in_.pop_front();
            return;
        }
        if (b != 27) {
            in_.pop_front();
            out_.push_back(b);
            return;
        }
        // ESC: a complete sequence is a special key; anything else is the
        // ESC key, and the bytes after it are keys of their own.
        if (in_.size() < 2) {
            if (!ended_) return;
            in_.pop_front();
            out_.push_back(27);
            return;
        }
        uint8_t b1 = in_[1];
        if (b1 == 'O') {
            if (in_.size() < 3) {
                if (!ended_) return;
                in_.pop_front();
                out_.push_back(27);
                return;
            }
            int k = ss3_key(in_[2]);
            in_.erase(in_.begin(), in_.begin() + 3);
            out_.push_back(0);
            out_.push_back(k);
            return;
        }
        if (b1 != '[') {
            in_.pop_front();
            out_.push_back(27);
            return;
        }
        std::string params, inter;
        size_t i = 2;
        bool broken = false, complete = false;
        uint8_t final = 0;
        while (i < in_.size()) {
            uint8_t c = in_[i];
            if (c >= 0x30 && c <= 0x3F && inter.empty()) {
                params += static_cast<char>(c);
            } else if (c >= 0x20 && c <= 0x2F) {
                inter += static_cast<char>(c);
            } else if (c >= 0x40 && c <= 0x7E) {
                final = c;
                complete = true;
                break;
            } else {
                broken = true;
                break;
            }
            ++i;
        }
        if (!complete && !broken && !ended_) return;  // wait for the rest
        if (!complete) {
            in_.pop_front();
            out_.push_back(27);
            return;
        }
        in_.erase(in_.begin(), in_.begin() + static_cast<long>(i + 1));
        out_.push_back(0);
        out_.push_back(csi_key(params, inter, final));
        return;
    }
}

int key_decoder::next() {
    decode();
    if (!out_.empty()) {
        int c = out_.front();
        out_.pop_front();
        return c;
    }
    return (ended_ && in_.empty()) ? -2 : -1;
}

std::deque<int> decode_all(const std::string& bytes) {
    key_decoder d;
    for (char c : bytes) d.push(static_cast<uint8_t>(c));
    d.end();
    std::deque<int> codes;
    for (int c; (c = d.next()) >= 0;) codes.push_back(c);
    return codes;
}

}  // namespace plat
