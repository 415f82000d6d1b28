/*
 * Keeps the change stamp as an 8-byte little-endian number at the start of changes.stamp.
 * ReadChangeStamp opens the file read-only and gives 0 when it is missing or holds fewer than 8
 * bytes. BumpChangeStamp opens or creates it, adds one and writes the bytes back in place,
 * throwing MachineError when it cannot open or write.
 */
#include "sim/change_stamp.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "sim/machine_error.h"

namespace sim {
namespace {

std::string StampFile(const std::string& machineFolder) {
    return machineFolder + "/changes.stamp";
}

bool ReadStamp(int fd, uint64_t& stamp) {
    unsigned char bytes[8];
    if (pread(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    stamp = 0;
    // Bytes go from the last to the first, so bytes[0] is the lowest: 01 00 00 00 00 00 00 00
    // reads as 1.
    for (int i = 7; i >= 0; --i) stamp = stamp << 8 | bytes[i];
    return true;
}

}  // namespace

uint64_t ReadChangeStamp(const std::string& machineFolder) {
    const int fd = open(StampFile(machineFolder).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t stamp = 0;
    if (!ReadStamp(fd, stamp)) stamp = 0;
    close(fd);
    return stamp;
}

void BumpChangeStamp(const std::string& machineFolder) {
    const std::string file = StampFile(machineFolder);
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw MachineError(file + ": cannot open");
    uint64_t stamp = 0;
    // A file just created holds no 8 bytes, so the count starts from the wall clock in nanoseconds
    // and the first bump stores that plus one.
    if (!ReadStamp(fd, stamp)) {
        stamp = static_cast<uint64_t>(
            std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1));
    }
    ++stamp;
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(stamp >> (8 * i));
    const bool written = pwrite(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
    // The descriptor is closed before the throw, so a failed write leaves no file open.
    close(fd);
    if (!written) throw MachineError(file + ": cannot write");
}

}  // namespace sim
