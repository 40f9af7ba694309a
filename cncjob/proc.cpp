#include "cncjob/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cncjob/error.h"

namespace cncjob {

namespace {

volatile std::sig_atomic_t caught = 0;

void on_signal(int sig) { caught = sig; }

bool executable(const std::string& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

void install_interrupt_flag() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait for a child wakes up
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading its keys
}

int interrupt_signal() { return caught; }

void check_interrupt() {
    if (caught) throw job_error(130, "interrupted");
}

std::string find_tool(const std::string& name) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string_view exe(self, static_cast<size_t>(n));
        std::string beside(exe.substr(0, exe.rfind('/') + 1));
        beside.append(name);
        if (executable(beside)) return beside;
    }
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = p.find(':', start);
        std::string d = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (d.empty()) d.push_back('.');
        d.push_back('/');
        d.append(name);
        if (executable(d)) return d;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return {};
}

proc_result run_tool(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                     const std::string& input) {
    check_interrupt();
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw job_error(1, "cannot start " + path + ": " + std::strerror(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        throw job_error(1, "cannot start " + path + ": " + std::strerror(errno));
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        throw job_error(1, "cannot start " + path + ": " + std::strerror(errno));
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    int saved = errno;
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    int wfd = in[1], ofd = out[0], efd = err[0];
    if (pid < 0) {
        close_fd(wfd), close_fd(ofd), close_fd(efd);
        throw job_error(1, "cannot start " + path + ": " + std::strerror(saved));
    }
    ::fcntl(wfd, F_SETFL, O_NONBLOCK);
    proc_result r;
    size_t sent = 0;
    if (input.empty()) close_fd(wfd);
    char buf[65536];
    while (ofd >= 0 || efd >= 0) {
        if (caught) {
            ::kill(pid, SIGTERM);
            break;
        }
        pollfd p[3];
        int n = 0;
        if (ofd >= 0) p[n++] = {ofd, POLLIN, 0};
        if (efd >= 0) p[n++] = {efd, POLLIN, 0};
        if (wfd >= 0) p[n++] = {wfd, POLLOUT, 0};
        if (::poll(p, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            ::kill(pid, SIGTERM);
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!p[i].revents) continue;
            if (p[i].fd == wfd) {
                ssize_t w = ::write(wfd, input.data() + sent, input.size() - sent);
                if (w > 0) sent += static_cast<size_t>(w);
                if (w < 0 && errno != EAGAIN && errno != EINTR) sent = input.size();  // it stopped reading
                if (sent >= input.size()) close_fd(wfd);
            } else {
                int& fd = p[i].fd == ofd ? ofd : efd;
                std::string& to = p[i].fd == ofd ? r.out : r.err;
                ssize_t got = ::read(fd, buf, sizeof buf);
                if (got > 0)
                    to.append(buf, static_cast<size_t>(got));
                else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                    close_fd(fd);
            }
        }
    }
    close_fd(wfd), close_fd(ofd), close_fd(efd);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    check_interrupt();
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.status = 128 + WTERMSIG(st);
    if (r.status == 127 || r.status == 126) {
        if (r.out.empty() && r.err.empty()) throw job_error(1, "cannot run " + path);
    }
    return r;
}

}  // namespace cncjob
