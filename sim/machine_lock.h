// Exclusive access to one machine folder for every thread and process that uses it: a process-wide
// recursive mutex per folder plus an flock on <folder>/machine.lock. Every object of this process
// that names the same folder shares one lock, and the thread that holds it may take it again, so
// a caller can wrap several steps in one lock while each step locks on its own.
#pragma once
#include <memory>
#include <string>

namespace sim {

class MachineLock {
public:
    // The folder must exist when the lock is first taken.
    explicit MachineLock(const std::string& folder);

    void lock();
    void unlock();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace sim
