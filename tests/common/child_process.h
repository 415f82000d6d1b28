// Child processes for tests of what several processes share: run a body in a forked child, wait
// for its exit code, and pass one-way signals between parent and child.
#pragma once
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testutil {

// Runs body in a child process that exits with body's result.
inline pid_t Fork(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

// The child's exit code; -1 when it did not exit normally.
inline int Join(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A one-way signal between the test and its child.
class Signal {
public:
    Signal() {
        if (pipe(fd_) != 0) fd_[0] = fd_[1] = -1;
    }
    ~Signal() {
        close(fd_[0]);
        close(fd_[1]);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void Give() { (void)!write(fd_[1], "x", 1); }
    bool Take() {
        char c;
        return read(fd_[0], &c, 1) == 1;
    }

private:
    int fd_[2];
};

}  // namespace testutil
