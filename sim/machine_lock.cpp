#include "sim/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "sim/machine_error.h"

namespace sim {

struct MachineLock::State {
    std::string path;
    std::recursive_mutex mutex;
    int depth = 0;
    int fd = -1;
    pid_t owner = 0;  // the process that opened fd; a forked child opens its own
};

namespace {

std::mutex g_statesLock;
std::map<std::string, std::shared_ptr<MachineLock::State>> g_states;

std::string FolderKey(const std::string& folder) {
    std::error_code ec;
    auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), ec);
    if (ec) return std::filesystem::absolute(folder).lexically_normal().string();
    return path.string();
}

// flock locks belong to the open file: a child of fork shares its parent's, so it must not use or
// unlock the inherited descriptor but open the file again.
void OpenForThisProcess(MachineLock::State& state) {
    const pid_t self = getpid();
    if (state.fd >= 0 && state.owner == self) return;
    if (state.fd >= 0) close(state.fd);
    state.fd = open(state.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (state.fd < 0) {
        throw MachineError(state.path + ": cannot open the lock file: " + std::strerror(errno));
    }
    state.owner = self;
}

}  // namespace

MachineLock::MachineLock(const std::string& folder) {
    const std::string key = FolderKey(folder);
    std::lock_guard<std::mutex> guard(g_statesLock);
    auto& slot = g_states[key];
    if (!slot) {
        slot = std::make_shared<State>();
        slot->path = key + "/machine.lock";
    }
    state_ = slot;
}

void MachineLock::lock() {
    std::unique_lock<std::recursive_mutex> guard(state_->mutex);
    if (state_->depth == 0) {
        OpenForThisProcess(*state_);
        while (flock(state_->fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                throw MachineError(state_->path + ": cannot lock: " + std::strerror(errno));
            }
        }
    }
    ++state_->depth;
    guard.release();
}

void MachineLock::unlock() {
    if (--state_->depth == 0) flock(state_->fd, LOCK_UN);
    state_->mutex.unlock();
}

}  // namespace sim
