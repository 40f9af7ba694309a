#include "testkit/testkit.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <atomic>

namespace testkit {

std::string crlf(const std::string& s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool make_null_device(const std::string& path) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

bool make_fifo(const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; }

void PrintTo(const file_case& c, std::ostream* os) { *os << c.name; }

bool nothing_planted(const scratch_dir&) { return true; }

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> r;
    DIR* d = opendir(dir.c_str());
    if (!d) return r;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        std::string p = dir + "/" + n;
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t k = readlink(p.c_str(), buf, sizeof buf);
            n += " -> " + std::string(buf, k > 0 ? static_cast<size_t>(k) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            n += "/";
        } else if (S_ISCHR(st.st_mode)) {
            n += " c";
        } else if (S_ISFIFO(st.st_mode)) {
            n += " |";
        } else if (!S_ISREG(st.st_mode)) {
            n += " ?";
        }
        r.push_back(n);
    }
    closedir(d);
    std::sort(r.begin(), r.end());
    return r;
}

struct fifo_reader::state {
    std::string path, bytes;
    std::atomic<bool> done{false};
    std::thread t;
};

fifo_reader::fifo_reader(const std::string& path) : s_(new state) {
    s_->path = path;
    s_->t = std::thread([s = s_] {
        int fd = ::open(s->path.c_str(), O_RDONLY);
        if (fd >= 0) {
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) s->bytes.append(buf, static_cast<size_t>(n));
            ::close(fd);
        }
        s->done = true;
    });
}

fifo_reader::~fifo_reader() {
    got();
    delete s_;
}

std::string fifo_reader::got() {
    if (!s_->t.joinable()) return s_->bytes;
    // Whatever the program did, open and close the writing end until the
    // reader has ended, so that it never waits for a writer that is gone.
    for (int i = 0; i < 10000 && !s_->done; ++i) {
        int fd = ::open(s_->path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        usleep(1000);
    }
    s_->t.join();
    return s_->bytes;
}

bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

scratch_dir::scratch_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/cnctest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

scratch_dir::~scratch_dir() {
    std::error_code ec;
    // Make everything writable again, in case a test removed write rights.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> scratch_dir::files() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

in_dir::in_dir(const std::string& dir) {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd failed");
    old_ = buf;
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
}

in_dir::~in_dir() {
    if (chdir(old_.c_str()) != 0) std::perror("chdir back");
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

static void drain(int fd, std::string& into, bool& open) {
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

run_result run(const std::string& program, const std::string& dir, const std::string& input,
               const run_options& opt) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (opt.file_size_limit >= 0) {
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(opt.file_size_limit);
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        for (auto& e : opt.env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (auto& a : opt.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    run_result r;
    size_t sent = 0;
    bool in_open = true, out_open = true, err_open = true;
    if (input.empty()) {
        close(in[1]);
        in_open = false;
    } else {
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    while (out_open || err_open) {
        pollfd p[3];
        int n = 0;
        int iout = -1, ierr = -1, iin = -1;
        if (out_open) { p[n] = {out[0], POLLIN, 0}; iout = n++; }
        if (err_open) { p[n] = {err[0], POLLIN, 0}; ierr = n++; }
        if (in_open) { p[n] = {in[1], POLLOUT, 0}; iin = n++; }
        if (poll(p, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (iout >= 0 && p[iout].revents) drain(out[0], r.out, out_open);
        if (ierr >= 0 && p[ierr].revents) drain(err[0], r.err, err_open);
        if (iin >= 0 && p[iin].revents) {
            ssize_t w = write(in[1], input.data() + sent, input.size() - sent);
            if (w > 0) sent += static_cast<size_t>(w);
            if (w < 0 && errno != EAGAIN && errno != EINTR) sent = input.size();
            if (sent >= input.size()) {
                close(in[1]);
                in_open = false;
            }
        }
    }
    if (in_open) close(in[1]);
    close(out[0]);
    close(err[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::string bin(const std::string& name) { return std::string(CNC_BIN_DIR) + "/" + name; }

foreign_tree::foreign_tree(const std::string& name) {
    char t[] = "/tmp/cncro.XXXXXX";
    if (!mkdtemp(t)) throw std::runtime_error("mkdtemp failed");
    root_ = t;
    work_ = root_ + "/work";
    program_ = root_ + "/" + name;
    std::filesystem::create_directory(work_);
    std::filesystem::copy_file(bin(name), program_);
    chmod(root_.c_str(), 0755);
    chmod(work_.c_str(), 0755);
    chmod(program_.c_str(), 0755);
}

foreign_tree::~foreign_tree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void foreign_tree::put(const std::string& file, const std::string& bytes) {
    write_file(work_ + "/" + file, bytes);
    chmod((work_ + "/" + file).c_str(), 0644);
}

run_result foreign_tree::run(const std::string& input) const {
    run_options opt;
    opt.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program_};
    return testkit::run("/usr/bin/setpriv", work_, input, opt);
}

}  // namespace testkit
