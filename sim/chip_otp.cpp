// The chip's OTP controller. Cells are blank at 0x00 and programming only sets bits; a cell whose
// bits do not all set (a stuck cell) is a failed address. A program command names how many failed
// addresses it may leave (its repairs, 0 to 8); at the failure after those the controller stops
// programming. The failed-address reply of the last program command, 19 bytes:
//   byte 0        count of failed addresses
//   bytes 1-18    nine big-endian addresses: the first count are the failed ones in order; the
//                 ninth is the address at which programming stopped (0 when it did not stop)
// Bit 3 of XDATA 0xFD0C locks the OTP: program commands are refused.
#include <algorithm>
#include <cstdio>

#include "sim/chip_internal.h"
#include "sim/memory.h"

namespace sim {
namespace chip {
namespace {

constexpr uint32_t kMaxRepairs = 8;
constexpr uint32_t kReplyFields = 9;
constexpr int64_t kNotStopped = -1;

constexpr char kFailCount[] = "otp_fail_count";
constexpr char kRepairs[] = "otp_repairs";
constexpr char kStoppedAt[] = "otp_stopped_at";

std::string FieldName(uint32_t index) { return "otp_fail_" + std::to_string(index); }

}  // namespace

bool OtpLocked(const Request& request) {
    return (ReadXdata(request.config, request.state, kOtpStatusAddress) & kOtpLockBit) != 0;
}

Outcome OtpBeginProgram(Request& request, uint32_t address, uint32_t length, uint16_t repairs) {
    const Outcome range = CheckSpace(request, Space::otp, address, length);
    if (range != Outcome::ok) return range;
    if (OtpLocked(request)) return Outcome::refused;
    request.SetValue(kFailCount, 0);
    request.SetValue(kRepairs, std::min<uint32_t>(repairs, kMaxRepairs));
    request.SetValue(kStoppedAt, kNotStopped);
    for (uint32_t i = 0; i < kReplyFields; ++i) {
        if (request.state.values.erase(FieldName(i))) request.stateChanged = true;
    }
    return Outcome::ok;
}

void OtpProgram(Request& request, uint32_t address, uint32_t n, const uint8_t* in) {
    Memory* otp = request.FindMemory(MemoryKind::otp);
    if (!otp || n == 0 || request.Value(kStoppedAt, kNotStopped) != kNotStopped) return;
    std::vector<uint8_t> before(n);
    std::vector<uint8_t> after(n);
    otp->Read(address, n, before.data());
    otp->Program(address, n, in);
    otp->Read(address, n, after.data());
    int64_t failures = request.Value(kFailCount, 0);
    const int64_t repairs = request.Value(kRepairs, kMaxRepairs);
    for (uint32_t i = 0; i < n; ++i) {
        if ((after[i] & in[i]) == in[i]) continue;
        ++failures;
        const uint32_t failed = address + i;
        if (failures <= static_cast<int64_t>(kReplyFields)) {
            request.SetValue(FieldName(static_cast<uint32_t>(failures - 1)), failed);
        }
        if (failures > repairs) {
            // Programming stops here: the cells after it keep what they held.
            request.SetValue(kStoppedAt, failed);
            request.SetValue(FieldName(kReplyFields - 1), failed);
            if (i + 1 < n) otp->Poke(failed + 1, n - i - 1, &before[i + 1]);
            break;
        }
    }
    request.SetValue(kFailCount, failures);
}

std::vector<uint8_t> OtpFailReply(const DeviceState& state) {
    std::vector<uint8_t> reply(kOtpFailReplySize, 0);
    reply[0] = static_cast<uint8_t>(std::min<int64_t>(state.Value(kFailCount, 0), 0xFF));
    for (uint32_t i = 0; i < kReplyFields; ++i) {
        const auto address = static_cast<uint16_t>(state.Value(FieldName(i), 0));
        reply[1 + 2 * i] = static_cast<uint8_t>(address >> 8);
        reply[2 + 2 * i] = static_cast<uint8_t>(address);
    }
    return reply;
}

void OtpBlankCheck(Request& request, uint32_t address, uint32_t n, uint8_t* out) {
    ReadSpace(request, Space::otp, address, n, out);
    for (uint32_t i = 0; i < n; ++i) out[i] = out[i] != 0 ? 1 : 0;
}

void OtpAllBlankCheck(Request& request, uint32_t start, uint32_t length, uint32_t pos,
                      uint32_t n, uint8_t* out) {
    std::vector<uint8_t> cells(length);
    ReadSpace(request, Space::otp, start, length, cells.data());
    uint32_t programmed = 0;
    uint32_t first = 0xFFFF;
    for (uint32_t i = 0; i < length; ++i) {
        if (cells[i] == 0) continue;
        if (programmed++ == 0) first = start + i;
    }
    const uint8_t summary[5] = {static_cast<uint8_t>(programmed == 0),
                                static_cast<uint8_t>(programmed),
                                static_cast<uint8_t>(programmed >> 8),
                                static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8)};
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = pos + i < sizeof summary ? summary[pos + i] : 0;
    }
}

}  // namespace chip
}  // namespace sim
