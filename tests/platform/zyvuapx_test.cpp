/*
 * Tests the proxy driver's simulated device through the Win32 calls a 32-bit program makes. The
 * device opens only while its service runs a matching image, RefCount follows the open files, and
 * the open, submit and close IOCTLs take request buffers and URBs written byte by byte in the
 * 32-bit or the 64-bit layout. Raw writes those layouts. Session builds on ProxyMachine: it opens
 * the driver, then device 0's audio interface, then a device handle through the open IOCTL, and
 * submits URBs whose buffers get 32-bit addresses from CAddress32Loan. Every test case builds its
 * own machine, so chip state, faults and the transfer log start fresh each time.
 */
#include "platform/drivers/zyvuapx.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/address32.h"
#include "platform/kernel/sync.h"
#include "sim/clock.h"
#include "zyvuapx_machine.h"

namespace {

using Bytes = std::vector<BYTE>;
using zyvtest::ProxyMachine;

// IOCTL codes given to DeviceIoControl to open a device handle, submit a URB and close the handle;
// RefusesWhatItCannotRead expects ERROR_INVALID_FUNCTION for 0x222C40.
constexpr DWORD kOpen = 0x222C4C;
constexpr DWORD kSubmit = 0x222C48;
constexpr DWORD kClose = 0x222C44;

// Copies the value's bytes in host order with memcpy, so any offset works, aligned or not; nothing
// checks that at + sizeof(T) fits in bytes.
template <class T>
void Put(Bytes& bytes, size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}
template <class T>
T Get(const Bytes& bytes, size_t at) {
    // Left uninitialised, then filled completely by the memcpy; the same bounds rule as Put holds.
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Request buffers and URBs written byte by byte, as a 32-bit program on either Windows lays them.
struct Raw {
    // True gives the layout a 32-bit program sees on 64-bit Windows (x64 or arm64), false the x86
    // one; Session sets it from processor != "x86".
    bool is64;

    DWORD RequestSize() const { return is64 ? 40 : 24; }
    DWORD UrbSize() const { return is64 ? 136 : 80; }

    // 64-bit layout, 40 bytes: file at 8, device at 16, URB at 24, time-out at 32. 32-bit layout,
    // 24 bytes: file at 4 and URB at 16, both cut to 32 bits, while device stays 64 bits at 8 and
    // the time-out sits at 20. Every other byte stays zero.
    Bytes Request(ULONGLONG file, ULONGLONG device, ULONGLONG urb, DWORD timeout) const {
        Bytes b(RequestSize(), 0);
        if (is64) {
            Put<ULONGLONG>(b, 8, file);
            Put<ULONGLONG>(b, 16, device);
            Put<ULONGLONG>(b, 24, urb);
            Put<DWORD>(b, 32, timeout);
        } else {
            Put<DWORD>(b, 4, static_cast<DWORD>(file));
            Put<ULONGLONG>(b, 8, device);
            Put<DWORD>(b, 16, static_cast<DWORD>(urb));
            Put<DWORD>(b, 20, timeout);
        }
        return b;
    }
    // The open IOCTL writes the new device handle into the request's device field, so this reads
    // the same offset Request fills.
    ULONGLONG DeviceHandle(const Bytes& request) const {
        return Get<ULONGLONG>(request, is64 ? 16 : 8);
    }

    // tail: the last eight bytes (request type, request, value, index, or the descriptor form).
    Bytes Urb(WORD function, DWORD flags, DWORD length, DWORD buffer, Bytes tail) const {
        Bytes b(UrbSize(), 0);
        // The first WORD is the URB length, which the driver checks against the layout;
        // RefusesWhatItCannotRead writes 80 here in a 64-bit session to get a refusal.
        Put<WORD>(b, 0, static_cast<WORD>(UrbSize()));
        Put<WORD>(b, 2, function);
        // Bit 0 of the flags decides the transfer's direction, whatever the request-type byte says
        // (see SetupPacketFollowsTheFunctionAndTransferFlags).
        Put<DWORD>(b, is64 ? 32 : 20, flags);
        Put<DWORD>(b, is64 ? 36 : 24, length);
        if (is64) {
            Put<ULONGLONG>(b, 40, buffer);  // zero-extended
        } else {
            Put<DWORD>(b, 28, buffer);
        }
        // A tail that is short gets zero padding, and one that is long loses its extra bytes; the
        // eight bytes land at 128..135 of 136 or at 72..79 of 80.
        tail.resize(8, 0);
        std::memcpy(b.data() + (is64 ? 128 : 72), tail.data(), 8);
        return b;
    }
    // The driver writes status at offset 4 in both layouts; it sets the length to the bytes moved,
    // 2 for a 2-byte read and 0 when the transfer fails.
    DWORD Status(const Bytes& urb) const { return Get<DWORD>(urb, 4); }
    DWORD Length(const Bytes& urb) const { return Get<DWORD>(urb, is64 ? 36 : 24); }
};

// Little-endian fields; for example type C0, request 25, value 0 and index 0xFE21 give C0 25 00 00
// 21 FE 00 00.
Bytes VendorTail(BYTE type, BYTE request, WORD value, WORD index) {
    return {type, request, static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
            static_cast<BYTE>(index), static_cast<BYTE>(index >> 8), 0, 0};
}

// The handle's bits as an integer, as the request's file field carries it.
ULONGLONG HandleValue(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

// An open driver handle and one opened device on a fresh machine.
class Session {
public:
    // The order matters: Open sends its IOCTL on driver and names file in the request. EXPECT lets
    // construction go on after a failure, so later steps just see INVALID_HANDLE_VALUE or a device
    // of 0.
    explicit Session(const std::string& processor = "x64",
                     sim::MachineConfig config = sim::DefaultMachineConfig())
        : machine(processor, "", true, std::move(config)), raw{processor != "x86"} {
        driver = machine.OpenDriver();
        EXPECT_NE(driver, INVALID_HANDLE_VALUE);
        file = machine.OpenAudioInterface();
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        device = Open(file);
        EXPECT_NE(device, 0u);
    }
    ~Session() {
        CloseHandle(file);
        CloseHandle(driver);
    }

    // The device handle, or 0 with the error in *error.
    ULONGLONG Open(HANDLE interfaceFile, DWORD* error = nullptr) {
        // Device field 0 on the way in; the same buffer serves as the output, so the driver's
        // handle comes back inside request.
        Bytes request = raw.Request(HandleValue(interfaceFile), 0, 0, 0);
        DWORD returned = 0;
        if (!DeviceIoControl(driver, kOpen, request.data(), raw.RequestSize(), request.data(),
                             raw.RequestSize(), &returned, nullptr)) {
            if (error) *error = GetLastError();
            return 0;
        }
        // A successful open returns the whole request, never only part of it.
        EXPECT_EQ(returned, raw.RequestSize());
        return raw.DeviceHandle(request);
    }

    // Submits urb (lent for the call); 0 when the IOCTL succeeded, else its error.
    DWORD Submit(Bytes& urb, ULONGLONG handle, DWORD timeout = 5000) {
        // The loan gives the URB a 32-bit address for this call only. The driver writes status and
        // length back through it, which is why urb is not const and callers read Status
        // afterwards.
        CAddress32Loan loan(urb.data(), static_cast<DWORD>(urb.size()));
        return SubmitAt(loan.Address(), handle, timeout);
    }
    // Takes a raw address so tests can pass one that is not lent, or one widened with its upper
    // bits set.
    DWORD SubmitAt(ULONGLONG urbAddress, ULONGLONG handle, DWORD timeout = 5000) {
        Bytes request = raw.Request(0, handle, urbAddress, timeout);
        DWORD returned = 0;
        // No output buffer: transfer results come back only inside the URB.
        if (DeviceIoControl(driver, kSubmit, request.data(), raw.RequestSize(), nullptr, 0,
                            &returned, nullptr)) {
            return 0;
        }
        return GetLastError();
    }
    DWORD Close(ULONGLONG handle) {
        Bytes request = raw.Request(0, handle, 0, 0);
        DWORD returned = 0;
        if (DeviceIoControl(driver, kClose, request.data(), raw.RequestSize(), nullptr, 0,
                            &returned, nullptr)) {
            return 0;
        }
        return GetLastError();
    }

    // Reads n bytes of XDATA at address with request C0/25 on handle.
    DWORD ReadMem(WORD address, Bytes& data, ULONGLONG handle, Bytes* urbOut = nullptr) {
        // The data loan is made before Submit and so outlives it. Function 0x17 with flags 1 is
        // the vendor-in form, and C0/25 with value 0 puts the XDATA address in the index field.
        CAddress32Loan loan(data.data(), static_cast<DWORD>(data.size()));
        Bytes urb = raw.Urb(0x17, 1, static_cast<DWORD>(data.size()), loan.Address(),
                            VendorTail(0xC0, 0x25, 0, address));
        const DWORD error = Submit(urb, handle);
        // Copied after the submit, so the caller sees the status and length the driver wrote.
        if (urbOut) *urbOut = urb;
        return error;
    }

    ProxyMachine machine;
    Raw raw;
    HANDLE driver = INVALID_HANDLE_VALUE;
    HANDLE file = INVALID_HANDLE_VALUE;
    ULONGLONG device = 0;
};

TEST(ZyvUapx, PresentOnlyWhileItsServiceRunsOurImageForTheProcessor) {
    const struct {
        const char* name;
        const char* processor;
        const char* loaded;  // see ProxyMachine
        bool running;
        DWORD error;         // 0: opens
    } cases[] = {
        {"no service", "x64", nullptr, false, ERROR_FILE_NOT_FOUND},
        {"stopped", "x64", "", false, ERROR_FILE_NOT_FOUND},
        {"running x64 on x64", "x64", "", true, 0},
        {"running x86 image on x64", "x64", "x86", true, ERROR_FILE_NOT_FOUND},
        {"running a foreign file", "x64", "none", true, ERROR_FILE_NOT_FOUND},
        {"running arm64 on arm64", "arm64", "", true, 0},
        {"running x64 image on arm64", "arm64", "x64", true, ERROR_FILE_NOT_FOUND},
        {"running x86 on x86", "x86", "", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyMachine machine(c.processor, c.loaded, c.running);
        // Clearing the last error first means the error checked below can only come from this
        // open.
        SetLastError(0);
        HANDLE driver = machine.OpenDriver();
        if (c.error) {
            EXPECT_EQ(driver, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        } else {
            EXPECT_NE(driver, INVALID_HANDLE_VALUE);
            CloseHandle(driver);
        }
    }
}

TEST(ZyvUapx, NameMatchesWithoutRegardToCase) {
    ProxyMachine machine;
    // The name is matched without regard to case, but in full: ZyvUapx2 is refused, not matched on
    // its first seven letters.
    HANDLE driver = CreateFileW(L"\\\\.\\zyvUAPX", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    EXPECT_NE(driver, INVALID_HANDLE_VALUE);
    CloseHandle(driver);
    EXPECT_EQ(CreateFileW(L"\\\\.\\ZyvUapx2", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST(ZyvUapx, RefCountFollowsItsOpenFiles) {
    ProxyMachine machine;
    EXPECT_EQ(machine.RefCount(), 0u);
    HANDLE a = machine.OpenDriver();
    HANDLE b = machine.OpenDriver();
    EXPECT_EQ(machine.RefCount(), 2u);
    // A duplicated handle names the same open file: the count stays until its last handle closes.
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), a, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    CloseHandle(a);
    EXPECT_EQ(machine.RefCount(), 2u);
    CloseHandle(copy);
    EXPECT_EQ(machine.RefCount(), 1u);
    CloseHandle(b);
    EXPECT_EQ(machine.RefCount(), 0u);
    // A refused open counts nothing.
    machine.Machine().ServiceStore().SetState("ZyvUapx", sim::ServiceState::stopped);
    EXPECT_EQ(machine.OpenDriver(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(machine.RefCount(), 0u);
}

TEST(ZyvUapx, OpenSubmitCloseInTheLayoutOfTheMachinesWindows) {
    for (const char* processor : {"x86", "x64", "arm64"}) {
        SCOPED_TRACE(processor);
        Session s(processor);
        Bytes data(2, 0xEE);
        Bytes urb;
        // 0x13 0xB0 are the chipId bytes ProxyMachine sets for device 0; the test reads them from
        // 0xFE21 in each processor's layout.
        ASSERT_EQ(s.ReadMem(0xFE21, data, s.device, &urb), 0u);
        EXPECT_EQ(s.raw.Status(urb), 0u);
        EXPECT_EQ(s.raw.Length(urb), 2u);
        EXPECT_EQ(data, (Bytes{0x13, 0xB0}));

        EXPECT_EQ(s.Close(s.device), 0u);
        // After a close the handle is unknown, so closing it again and submitting on it both give
        // ERROR_INVALID_HANDLE.
        EXPECT_EQ(s.Close(s.device), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(s.ReadMem(0xFE21, data, s.device), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST(ZyvUapx, SetupPacketFollowsTheFunctionAndTransferFlags) {
    Session s;
    const struct {
        const char* name;
        WORD function;
        DWORD flags;
        Bytes tail;
        DWORD length;
        const char* line;  // the start of the transfer log line
    } cases[] = {
        {"device descriptor", 0x0B, 0, {0, 0, 0, 1, 0, 0, 0, 0}, 18,
         "dev 0 80 06 0100 0000 0012 ok 18: 12 01"},
        {"string descriptor", 0x0B, 0, {0, 0, 2, 3, 0x09, 0x04, 0, 0}, 4,
         "dev 0 80 06 0302 0409 0004 ok 4:"},
        // The request-type byte of the URB does not decide the direction: TransferFlags does.
        {"vendor in from a 40 byte", 0x17, 1, VendorTail(0x40, 0x06, 0, 0), 1,
         "dev 0 C0 06 0000 0000 0001 ok 1:"},
        {"vendor out", 0x17, 0, VendorTail(0xC0, 0x24, 0, 0xFF92), 1,
         "dev 0 40 24 0000 FF92 0001 ok 1:"},
        {"class in", 0x1B, 1, VendorTail(0x21, 0x81, 0x0A00, 0x0600), 8,
         "dev 0 A1 81 0A00 0600 0008 ok 8:"},
        {"class out", 0x1B, 0, VendorTail(0xA1, 0x01, 0x0A00, 0x0600), 8,
         "dev 0 21 01 0A00 0600 0008 ok 8:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears the log, so the submit below must leave exactly one line.
        s.machine.Machine().Log().Clear();
        Bytes data(c.length, 0);
        if (c.function == 0x1B && c.flags == 0) data = {0xFF, 0, 0, 0, 0, 0, 0, 0};  // clear block
        CAddress32Loan loan(data.data(), c.length);
        Bytes urb = s.raw.Urb(c.function, c.flags, c.length, loan.Address(), c.tail);
        ASSERT_EQ(s.Submit(urb, s.device), 0u);
        EXPECT_EQ(s.raw.Status(urb), 0u);
        const auto lines = s.machine.Machine().Log().Lines();
        ASSERT_EQ(lines.size(), 1u);
        // rfind(prefix, 0) == 0 is a prefix test. Each line shows the request type after flags
        // decided the direction, so 40 with flags 1 logs as C0.
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    }
}

TEST(ZyvUapx, RefusesWhatItCannotRead) {
    Session s;
    Bytes data(8, 0);
    CAddress32Loan dataLoan(data.data(), 8);
    const Bytes tail = VendorTail(0xC0, 0x25, 0, 0xFE21);
    // A good 64-bit URB whose length WORD is overwritten with 80, the 32-bit layout's size.
    Bytes otherLength = s.raw.Urb(0x17, 1, 8, dataLoan.Address(), tail);
    Put<WORD>(otherLength, 0, 80);
    const struct {
        const char* name;
        Bytes urb;
        DWORD error;
        DWORD status;
    } cases[] = {
        {"URB of the other layout's length", otherLength, ERROR_INVALID_PARAMETER, 0x80000300},
        {"unknown function", s.raw.Urb(0x08, 1, 8, dataLoan.Address(), tail),
         ERROR_INVALID_PARAMETER, 0x80000200},
        {"buffer not lent", s.raw.Urb(0x17, 1, 8, 0x1000, tail), ERROR_NOACCESS, 0x80000300},
        {"buffer shorter than the length", s.raw.Urb(0x17, 1, 9, dataLoan.Address(), tail),
         ERROR_NOACCESS, 0x80000300},
        {"length past 16 bits", s.raw.Urb(0x17, 1, 0x10000, dataLoan.Address(), tail),
         ERROR_INVALID_PARAMETER, 0x80000300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes urb = c.urb;
        EXPECT_EQ(s.Submit(urb, s.device), c.error);
        EXPECT_EQ(s.raw.Status(urb), c.status);
    }

    // Buffers of the IOCTLs themselves.
    DWORD returned = 0;
    Bytes request = s.raw.Request(0, s.device, 0, 0);
    // A full 40-byte request with an unknown code, so only the code is at fault.
    EXPECT_FALSE(DeviceIoControl(s.driver, 0x222C40, request.data(), 40, nullptr, 0, &returned,
                                 nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    // One byte short of the 64-bit request.
    EXPECT_FALSE(DeviceIoControl(s.driver, kClose, request.data(), 39, nullptr, 0, &returned,
                                 nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    Bytes open = s.raw.Request(HandleValue(s.file), 0, 0, 0);
    // The input has the right size, but the 24-byte output cannot hold the 40-byte reply.
    EXPECT_FALSE(DeviceIoControl(s.driver, kOpen, open.data(), 40, open.data(), 24, &returned,
                                 nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD error = 0;
    // The driver's own handle in place of a device interface file.
    EXPECT_EQ(s.Open(s.driver, &error), 0u);  // not a device interface
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The URB's own address: not lent, or widened the wrong way.
    EXPECT_EQ(s.SubmitAt(0x1000, s.device), static_cast<DWORD>(ERROR_NOACCESS));
    Bytes urb = s.raw.Urb(0x17, 1, 8, dataLoan.Address(), tail);
    // 136 bytes, since Session defaults to x64 and so to the 64-bit URB.
    CAddress32Loan urbLoan(urb.data(), 136);
    // The same lent address with its upper 32 bits set is refused; the plain address then goes
    // through.
    EXPECT_EQ(s.SubmitAt(0xFFFFFFFF00000000ull | urbLoan.Address(), s.device),
              static_cast<DWORD>(ERROR_NOACCESS));
    EXPECT_EQ(s.SubmitAt(urbLoan.Address(), s.device), 0u);
}

// Buffers lent at 2 GB and above, as a large-address-aware 32-bit process gets them: the 64-bit
// layouts carry them zero-extended; sign-extended they name kernel space, which the driver
// refuses as a bad user buffer without touching the chip.
TEST(ZyvUapx, BuffersAtTwoGigabytesAndAboveTravelZeroExtended) {
    for (const DWORD base : {0x80000000u, 0xFFFF0000u}) {
        SCOPED_TRACE(base);
        Session s;
        // The base changes only around this loan and is put back at once, so the loans Submit
        // makes later use the usual base.
        const DWORD oldBase = Address32_Base();
        Address32_SetBase(base);
        Bytes data(2, 0);
        CAddress32Loan dataLoan(data.data(), 2);
        Address32_SetBase(oldBase);
        ASSERT_EQ(dataLoan.Address(), base);
        const Bytes tail = VendorTail(0xC0, 0x25, 0, 0xFE21);

        Bytes urb = s.raw.Urb(0x17, 1, 2, dataLoan.Address(), tail);
        EXPECT_EQ(s.Submit(urb, s.device), 0u);
        EXPECT_EQ(s.raw.Status(urb), 0u);
        EXPECT_EQ(data, (Bytes{0x13, 0xB0}));

        Bytes signExtended = urb;
        // Offsets 40 and 36 are the 64-bit layout's buffer and length; the length stays 2, so only
        // the address's upper half differs from the good URB.
        Put<ULONGLONG>(signExtended, 40, 0xFFFFFFFF00000000ull | dataLoan.Address());
        Put<DWORD>(signExtended, 36, 2);
        data.assign(2, 0);
        EXPECT_EQ(s.Submit(signExtended, s.device), static_cast<DWORD>(ERROR_NOACCESS));
        EXPECT_EQ(s.raw.Status(signExtended), 0x80000300u);
        // The refused transfer writes nothing into the buffer.
        EXPECT_EQ(data, (Bytes{0, 0}));
    }
}

TEST(ZyvUapx, TransferOutcomesBecomeStatusAndErrors) {
    const struct {
        const char* fault;
        DWORD error;
        DWORD status;
        uint64_t waitedMs;  // on the machine clock
    } cases[] = {
        {R"({"kind": "stall", "op": "ReadMem"})", 0, 0xC0000004, 0},
        {R"({"kind": "timeout", "op": "ReadMem"})", ERROR_SEM_TIMEOUT, 0xC0010000, 3000},
        {R"({"kind": "disconnect", "op": "ReadMem"})", ERROR_DEVICE_NOT_CONNECTED, 0xC0007000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Session s;
        // Device 0 gets the fault; a fresh Session per case keeps faults from piling up.
        s.machine.Machine().AddFault(0, sim::ParseFault(nlohmann::json::parse(c.fault), "f"));
        Bytes data(2, 0xEE);
        CAddress32Loan loan(data.data(), 2);
        Bytes urb = s.raw.Urb(0x17, 1, 2, loan.Address(), VendorTail(0xC0, 0x25, 0, 0xFE21));
        const uint64_t before = sim::ClockNowMs();
        // The 3000 ms time-out is the least time the timeout case must spend on the machine clock.
        EXPECT_EQ(s.Submit(urb, s.device, 3000), c.error);
        EXPECT_GE(sim::ClockNowMs() - before, c.waitedMs);
        EXPECT_EQ(s.raw.Status(urb), c.status);
        // Every case here fails, with length 0 and the buffer still at 0xEE. A stall still returns
        // 0 from the IOCTL and reports itself only in the status.
        EXPECT_EQ(s.raw.Length(urb), 0u);
        EXPECT_EQ(data, (Bytes{0xEE, 0xEE}));
    }
}

// A request kept waiting by another process's step of the machine spends host time, not time on
// the bus: it completes, however much machine time the slow clock counts meanwhile. A chip that
// waits for its own busy flash longer than the time-out still finds the host gone (see the
// extension-unit tests).
TEST(ZyvUapx, HostTimeSpentWaitingForTheMachineIsNoBusTime) {
    Session s;
    const double saved = sim::ClockTimeScale();
    // The clock scale changes for this test alone and is restored at its end.
    sim::ClockSetTimeScale(0.01);
    const int fd = open((s.machine.Machine().Folder() + "/machine.lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The machine's lock file is held exclusively, so the driver's step of the machine waits until
    // the thread unlocks it 100 ms of host time later.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::thread other([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        flock(fd, LOCK_UN);
    });
    Bytes data(2, 0);
    const uint64_t before = sim::ClockNowMs();
    EXPECT_EQ(s.ReadMem(0xFE21, data, s.device), 0u);
    // More than the 5000 ms default time-out passes on the machine clock, yet the read still
    // succeeds.
    EXPECT_GT(sim::ClockNowMs() - before, 5000u) << "the request waited less than its time-out";
    EXPECT_EQ(data, (Bytes{0x13, 0xB0}));
    other.join();
    close(fd);
    sim::ClockSetTimeScale(saved);
}

TEST(ZyvUapx, HandlesOfADeviceThatLeftAnswerNotConnected) {
    Session s;
    // Vendor out 0x22 with no data; the test's checks show the device leaves the bus after it.
    Bytes reset = s.raw.Urb(0x17, 0, 0, 0, VendorTail(0x40, 0x22, 0, 0));
    ASSERT_EQ(s.Submit(reset, s.device), 0u);
    Bytes data(2, 0);
    EXPECT_EQ(s.ReadMem(0xFE21, data, s.device), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(s.machine.OpenAudioInterface(), INVALID_HANDLE_VALUE);  // not in the tree yet

    sim::ClockSleepMs(1000);  // back on the bus, with a new generation
    // The device is back, but the old handle belongs to the earlier generation and stays refused.
    EXPECT_EQ(s.ReadMem(0xFE21, data, s.device), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    DWORD error = 0;
    // The interface file opened before the device left cannot open a device handle either.
    EXPECT_EQ(s.Open(s.file, &error), 0u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));

    HANDLE file = s.machine.OpenAudioInterface();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const ULONGLONG device = s.Open(file);
    ASSERT_NE(device, 0u);
    // The reopened device gets a new handle value, and only that one reads again.
    EXPECT_NE(device, s.device);
    EXPECT_EQ(s.ReadMem(0xFE21, data, device), 0u);
    EXPECT_EQ(data, (Bytes{0x13, 0xB0}));
    CloseHandle(file);
}

TEST(ZyvUapx, TransferLogFollowsTheMachine) {
    for (bool log : {true, false}) {
        SCOPED_TRACE(log);
        sim::MachineConfig config = sim::DefaultMachineConfig();
        config.logTransfers = log;
        Session s("x64", config);
        Bytes data(2, 0);
        ASSERT_EQ(s.ReadMem(0xFE21, data, s.device), 0u);
        const auto lines = s.machine.Machine().Log().Lines();
        if (log) {
            ASSERT_EQ(lines.size(), 1u);
            // With logging on, the whole line is fixed: device, setup packet, outcome, length and
            // data bytes.
            EXPECT_EQ(lines[0], "dev 0 C0 25 0000 FE21 0002 ok 2: 13 B0");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

}  // namespace
