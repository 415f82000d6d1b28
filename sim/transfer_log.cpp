/*
 * Appends, reads and clears a text file of lines, each call under the machine lock, so lines from
 * different processes never interleave.
 */
#include "sim/transfer_log.h"

#include <fstream>
#include <mutex>

#include "sim/machine_error.h"

namespace sim {

TransferLog::TransferLog(std::string file, std::shared_ptr<MachineLock> lock)
    : file_(std::move(file)), lock_(std::move(lock)) {}

void TransferLog::Append(const std::string& line) {
    // Line ends are replaced before the lock is taken, so one call adds exactly one line and holds
    // the lock only for the file work.
    std::string text = line;
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    text += '\n';
    std::lock_guard<MachineLock> guard(*lock_);
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out << text;
    // The flush happens inside the lock, so the whole line is in the file before another process
    // appends. A failed open or write throws.
    if (!out.flush()) throw MachineError(file_ + ": cannot append");
}

std::vector<std::string> TransferLog::Lines() const {
    std::lock_guard<MachineLock> guard(*lock_);
    std::ifstream in(file_, std::ios::binary);
    std::vector<std::string> lines;
    // A missing file reads as no lines, and a last line without a line end is still returned.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void TransferLog::Clear() {
    std::lock_guard<MachineLock> guard(*lock_);
    // Opening with trunc empties the file, or creates it empty, and the stream closes when it goes
    // out of scope.
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
}

}  // namespace sim
