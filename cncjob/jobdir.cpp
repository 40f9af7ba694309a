#include "cncjob/jobdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cncjob/error.h"
#include "cncjob/proc.h"

namespace cncjob {

const char* const summary_mark = "cncjob job summary";

namespace {

std::string parent_of(const std::string& p) {
    size_t s = p.find_last_of('/');
    if (s == std::string::npos) return ".";
    if (s == 0) return "/";
    return p.substr(0, s);
}

std::string base_of(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

bool holds_summary(const std::string& dir) {
    std::FILE* f = std::fopen((dir + "/summary.txt").c_str(), "rb");
    if (!f) return false;
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    return std::string(buf, n).rfind(summary_mark, 0) == 0;
}

}  // namespace

bool is_dir(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = ::opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            ::closedir(d);
            for (const auto& n : names) remove_tree(path + "/" + n);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

job_dir::job_dir(const std::string& out) : out_(out) {
    while (out_.size() > 1 && out_.back() == '/') out_.pop_back();
    struct stat st;
    if (::lstat(out_.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || !holds_summary(out_))
            throw job_error(2, out_ +
                                   ": exists and is not a job folder written by cncjob (no cncjob summary.txt); "
                                   "nothing was changed");
    } else if (errno != ENOENT) {
        throw job_error(2, out_ + ": " + std::strerror(errno));
    }
    std::string tmpl = parent_of(out_) + "/." + base_of(out_) + ".tmp-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw job_error(1, parent_of(out_) + ": cannot create the job folder: " + std::strerror(errno));
    tmp_ = buf.data();
}

job_dir::~job_dir() {
    if (!done_) remove_tree(tmp_);
}

void job_dir::commit() {
    struct stat st;
    if (::lstat(out_.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || !holds_summary(out_))
            throw job_error(2, out_ + ": exists and is not a job folder written by cncjob; nothing was changed");
        // The old folder steps aside first, so that a job folder is in place
        // at every moment but this one.
        std::string old = tmp_ + ".old";
        if (::rename(out_.c_str(), old.c_str()) != 0)
            throw job_error(1, out_ + ": cannot replace the old job folder: " + std::strerror(errno));
        if (::rename(tmp_.c_str(), out_.c_str()) != 0) {
            int e = errno;
            ::rename(old.c_str(), out_.c_str());
            throw job_error(1, out_ + ": cannot put the job folder in place: " + std::strerror(e));
        }
        done_ = true;
        remove_tree(old);
        return;
    }
    if (::rename(tmp_.c_str(), out_.c_str()) != 0)
        throw job_error(1, out_ + ": cannot put the job folder in place: " + std::strerror(errno));
    done_ = true;
}

void job_dir::finish(const std::string& summary) {
    remove_tree(tmp_ + "/.work");
    write_text(tmp_ + "/summary.txt", summary);
    check_interrupt();
    commit();
}

void write_text(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw job_error(1, path + ": cannot write: " + std::strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int e = w < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw job_error(1, path + ": cannot write: " + std::strerror(e));
        }
        done += static_cast<size_t>(w);
    }
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        throw job_error(1, path + ": cannot write: " + std::strerror(e));
    }
}

std::string read_text(const std::string& path, const std::string& step) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw job_error(1, step + ": " + path + ": cannot read: " + std::strerror(errno));
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) throw job_error(1, step + ": " + path + ": cannot read");
    return s;
}

void move_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw job_error(1, "cannot move " + from + " to " + to + ": " + std::strerror(errno));
}

}  // namespace cncjob
