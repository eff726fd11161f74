// The zantok executable run as a child that the test holds up or hems in: its standard output a
// small pipe the test reads only when it chooses, so that the child waits mid-write, and the size
// of the files it may write limited, so that a write past it fails for real.
#include "tests/support/zantok_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace zantok::testing {

namespace {

int exit_code_of(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ZantokChild::ZantokChild(const std::vector<std::string>& args, ZantokChildLimits limits) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("ZantokChild: pipe: ") + std::strerror(errno));
    // One page: the child waits as soon as it has printed more than that and its own buffer.
    const int size = ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    pipe_size_ = size > 0 ? static_cast<size_t>(size) : 65536;

    std::string program = ZANTOK_BINARY;
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("ZantokChild: fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        const int null_input = ::open("/dev/null", O_RDONLY);
        ::dup2(null_input, STDIN_FILENO);
        if (limits.file_size_limit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{limits.file_size_limit, limits.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(126);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

ZantokChild::~ZantokChild() {
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
    if (err_ >= 0)
        ::close(err_);
}

bool ZantokChild::wait_until_its_output_waits() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
        int waiting = 0;
        if (::ioctl(out_, FIONREAD, &waiting) == 0 && static_cast<size_t>(waiting) >= pipe_size_)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Ended: finish() reads what it printed, and needs its status.
            last_status_ = status;
            ended_ = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

CommandResult ZantokChild::finish() {
    CommandResult result{0, {}, {}};
    int* ends[2] = {&out_, &err_};
    std::string* sinks[2] = {&result.out, &result.err};
    while (out_ >= 0 || err_ >= 0) {
        pollfd watched[2];
        nfds_t count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (*ends[i] >= 0) {
                watched[count] = {*ends[i], POLLIN, 0};
                which[count++] = i;
            }
        if (::poll(watched, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (watched[k].revents == 0)
                continue;
            const int i = which[k];
            char buffer[8192];
            const ssize_t got = ::read(*ends[i], buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(*ends[i]);
                *ends[i] = -1;
            }
        }
    }
    int status = last_status_;
    if (!ended_)
        ::waitpid(pid_, &status, 0);
    pid_ = -1;
    result.exit_code = exit_code_of(status);
    return result;
}

}  // namespace zantok::testing
