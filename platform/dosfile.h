// DOS file streams: text streams that write each "\n" as CR LF and that drop
// CR bytes and stop at 0x1A on reading, and raw byte streams beside them.
// All are buffered; no system call per byte. Writers remember the first
// failure so that a short file is never mistaken for a finished one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/outfile.h"

namespace plat {

// Buffered reading of raw bytes.
class raw_reader {
public:
    raw_reader() = default;
    raw_reader(const raw_reader&) = delete;
    raw_reader& operator=(const raw_reader&) = delete;
    ~raw_reader() { close(); }

    // Opens `name` for reading; false when it cannot be opened or is not a
    // regular file.
    bool open(const char* name);
    bool is_open() const { return fd_ >= 0; }
    void close();

    // Next byte 0..255, or -1 at the end of the file (or after a read error).
    int get() {
        if (pos_ < len_) return buf_[pos_++];
        return refill();
    }
    // Reads up to n bytes; returns the number read (short at the end).
    size_t read(void* dst, size_t n);
    // Positions the stream at byte `off` from the start.
    bool seek(uint64_t off);
    uint64_t tell() const { return file_pos_ - (len_ - pos_); }
    // File length in bytes (at open).
    uint64_t size() const { return size_; }
    // A read failed (not the end of the file).
    bool error() const { return error_; }

    // Bulk scanning, for readers that parse in place: the bytes buffered
    // ahead of the read position (refilled when none are left), their number
    // returned and their start put in *p; 0 at the end of the file or after
    // a read error. skip(n) consumes n of them (n <= the number returned).
    size_t peek(const uint8_t** p) {
        if (pos_ == len_ && refill() >= 0) --pos_;
        *p = buf_.data() + pos_;
        return len_ - pos_;
    }
    void skip(size_t n) { pos_ += n; }

private:
    int refill();
    int fd_ = -1;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, len_ = 0;
    uint64_t file_pos_ = 0;  // file offset just past the buffered bytes
    uint64_t size_ = 0;
    bool error_ = false;
};

// A DOS text stream for reading: CR bytes are dropped, 0x1A ends the file.
class text_reader {
public:
    bool open(const char* name) {
        ended_ = false;
        return raw_.open(name);
    }
    bool is_open() const { return raw_.is_open(); }
    void close() { raw_.close(); }
    // Next character 0..255, or -1 at the end of the text.
    int get() {
        if (ended_) return -1;
        for (;;) {
            int c = raw_.get();
            if (c == '\r') continue;
            if (c == 0x1A || c < 0) {
                ended_ = true;
                return -1;
            }
            return c;
        }
    }
    void rewind() {
        ended_ = false;
        raw_.seek(0);
    }
    bool error() const { return raw_.error(); }

    // Bulk scanning for fast line readers: the raw bytes ahead, as
    // raw_reader::peek (none once the text has ended). The caller handles
    // CR and 0x1A as get() does, and calls end_text() when it meets 0x1A.
    size_t peek(const uint8_t** p) { return ended_ ? 0 : raw_.peek(p); }
    void skip(size_t n) { raw_.skip(n); }
    void end_text() { ended_ = true; }

private:
    raw_reader raw_;
    bool ended_ = false;
};

// Buffered writing of raw bytes, either straight into a file (create) or
// into an output that takes its place only when complete (open_output, the
// rule of platform/outfile.h).
class raw_writer {
public:
    raw_writer() = default;
    raw_writer(const raw_writer&) = delete;
    raw_writer& operator=(const raw_writer&) = delete;
    // A file from create() is closed without reporting (callers that care
    // call close() themselves); an output not yet committed is abandoned.
    ~raw_writer();

    // Creates or empties `name` for writing, in place.
    bool create(const char* name);
    // Opens `name` as an output (platform/outfile.h); false on failure, with
    // output().message() saying why.
    bool open_output(const std::string& name, const output_options& opts = {});
    // Creates `name` as a new regular file for a program's own working or
    // temporary data: whatever but a directory stood at the name is removed
    // first, and the file is made with O_EXCL | O_NOFOLLOW, so that nothing
    // is ever written through a link or into a file planted there.
    bool create_new(const char* name);
    // errno of the first failure of the open, a write, the flush or the
    // close; 0 when none failed.
    int error_code() const { return error_; }
    bool is_open() const { return fd_ >= 0; }
    // Flushes and closes; false when any write, the flush or the close failed.
    // For an output this is commit().
    bool close();
    // An output: flushes, checks and renames it into place; false on any
    // failure (the temporary file is then removed; output().message()).
    bool commit() { return close(); }
    // The output opened by open_output (for its names and its message);
    // only valid after open_output.
    const output_file& output() const { return *out_; }

    void put(uint8_t c) {
        if (len_ == cap) flush_buffer();
        buf_[len_++] = c;
    }
    void write(const void* src, size_t n);
    void write(std::string_view s) { write(s.data(), s.size()); }
    int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Decimal digits of v, signed or unsigned, without leading zeros.
    void put_dec(uint64_t v);
    void put_dec_signed(int64_t v);
    // Flushes the buffer and positions the file at byte `off`.
    bool seek(uint64_t off);
    bool failed() const { return failed_; }

    // Room for n bytes (n <= 4096) in the buffer, for writers that format in
    // place: write up to n bytes at the pointer returned, then commit(k)
    // with the number written.
    uint8_t* reserve(size_t n) {
        if (cap - len_ < n) flush_buffer();
        return buf_.data() + len_;
    }
    void commit(size_t n) { len_ += n; }

private:
    static constexpr size_t cap = 1 << 16;
    void flush_buffer();
    int fd_ = -1;
    std::vector<uint8_t> buf_;
    size_t len_ = 0;
    bool failed_ = false;
    int error_ = 0;  // errno of the first failed write
    std::unique_ptr<output_file> out_;
};

// A DOS text stream for writing: each "\n" becomes CR LF on disk.
class text_writer {
public:
    bool create(const char* name) { return raw_.create(name); }
    bool open_output(const std::string& name, const output_options& opts = {}) {
        return raw_.open_output(name, opts);
    }
    bool create_new(const char* name) { return raw_.create_new(name); }
    bool is_open() const { return raw_.is_open(); }
    bool close() { return raw_.close(); }
    bool commit() { return raw_.close(); }
    const output_file& output() const { return raw_.output(); }
    void put(char c) {
        if (c == '\n') raw_.put('\r');
        raw_.put(static_cast<uint8_t>(c));
    }
    void write(std::string_view s) {
        for (char c : s) put(c);
    }
    int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void put_dec(uint64_t v) { raw_.put_dec(v); }
    void put_dec_signed(int64_t v) { raw_.put_dec_signed(v); }
    bool failed() const { return raw_.failed(); }
    // Raw room in the buffer (see raw_writer::reserve): bytes go to disk as
    // they are, so the caller writes its own CR LF.
    uint8_t* reserve(size_t n) { return raw_.reserve(n); }
    void commit(size_t n) { raw_.commit(n); }

private:
    raw_writer raw_;
};

// True when `name` exists and is a regular file that can be read.
bool readable_file(const char* name);
// Deletes `name`; true on success.
bool remove_file(const char* name);
// The file a name finally stands for, symbolic links followed (at most 40),
// so that a finished file replaces what a link points to, not the link.
std::string resolve_links(const std::string& name);
// Deletes whatever but a directory stands at a temporary file's name, so
// that the new file is created afresh and never written through a link
// left there.
void remove_stale(const char* name);
// Renames `from` to `to`, replacing `to`; true on success.
bool rename_file(const char* from, const char* to);

}  // namespace plat
