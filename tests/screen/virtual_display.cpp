#include "screen/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

// fontconfig, under the windows' text, keeps what it allocates for the life of the process: the
// leak check of the sanitizer build passes over it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace screentest {
namespace {

// Starts a program with its arguments (found on PATH); it inherits the open descriptors.
pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output is not the test's.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

VirtualDisplay& SharedDisplay() {
    static VirtualDisplay display;
    return display;
}

VirtualDisplay::VirtualDisplay() {
    const char* old = std::getenv("DISPLAY");
    hadDisplay_ = old != nullptr;
    if (old) oldDisplay_ = old;
    int fds[2];
    if (pipe(fds) != 0) {
        why_ = "no pipe";
        return;
    }
    // Xvfb picks a free display number and writes it to the pipe once it takes connections.
    server_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                     "-nolisten", "tcp"});
    close(fds[1]);
    if (server_ < 0) {
        close(fds[0]);
        why_ = "Xvfb cannot be started (package xvfb)";
        return;
    }
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char ch = 0;
    // A guard against a server that never comes up; it answers within a second or two.
    while (poll(&wait, 1, 60000) == 1 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    if (number.empty()) {
        why_ = "Xvfb gave no display number";
        return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    ready_ = true;
}

VirtualDisplay::~VirtualDisplay() {
    if (server_ > 0) {
        kill(server_, SIGTERM);
        int status = 0;
        waitpid(server_, &status, 0);
    }
    if (hadDisplay_) {
        setenv("DISPLAY", oldDisplay_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

int Picture::Inked() const {
    int inked = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        if (std::memcmp(&rgb[i], rgb.data(), 3) != 0) ++inked;
    }
    return inked;
}

std::string Picture::Save(const std::string& path) const {
    const std::string ppm = path + ".ppm";
    {
        std::ofstream out(ppm, std::ios::binary | std::ios::trunc);
        out << "P6\n" << width << " " << height << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()),
                  static_cast<std::streamsize>(rgb.size()));
    }
    const std::string png = path + ".png";
    if (RunProgram({"convert", ppm, png}) != 0) return ppm;
    std::remove(ppm.c_str());
    return png;
}

int RunProgram(const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(argv);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace screentest
