// The operation bodies of the extension-unit transport: lock, command block, data phase, and the
// status read-back and clear after any failed step.
#include <cstring>
#include <vector>

#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"
#include "vendorcmd/ExtUnit.h"

#include <string>
#include "vendorcmd/SyncOperate.h"

namespace {

// The overview: each public operation range-checks its arguments and takes the cross-process lock
// through Lock. It then writes its words into its shared template in g_ExtUnitCmdTemplates and
// sends it through the virtual primitives. Most operations then run a data phase. The operations
// share a few bodies: Simple (command only), Pieces (memory-class transfers over 64 KiB re-entered
// through the operation's own virtual method), FillErase, OneChunkRead/Write, CommandRead/Write
// and CommandChunk. scratch_ is shared by partial chunks, one-chunk transfers and the status
// read-back in ReportCmdError, so its contents last only until the next request. ReportCmdError
// leaves the device alone for this result: no status read, no clear, and the last status stays
// 0xFF.
constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x8007048F);
// The largest length the 16-bit length word and the data phases can carry.
constexpr DWORD kMaxData = 0xFFFF;
// The chip-memory and OTP commands carry 16 address bits.
constexpr ULONGLONG kWordSpan = 0x10000;

// Whether every byte of the range has an address the command can carry: a range past it would
// wrap round to low addresses.
bool Fits(DWORD addr, DWORD len, ULONGLONG span) {
    // The sum is taken in 64 bits so a large addr plus len cannot wrap. For example, addr 0xFFF0
    // with len 0x10 fits, and with len 0x11 it does not.
    return static_cast<ULONGLONG>(addr) + len <= span;
}

// target, opcode, w1, w2, w3 (little-endian)
#define XU_PRESETS                                                                               \
    {                                                                                            \
        {0x00, 0x07, {0, 0}, {0, 0}, {0, 0}}, {0x00, 0x08, {0, 0}, {0, 0}, {0, 0}},              \
        {0x00, 0x09, {0, 0}, {0, 0}, {0, 0}}, {0x00, 0x04, {0, 0}, {0, 0}, {0, 0}},              \
        {0x00, 0x06, {0, 0}, {0, 0}, {0, 0}}, {0x00, 0x16, {0, 0}, {0, 0}, {0, 0}},              \
        {0x00, 0xC1, {0, 0}, {0, 0}, {0, 0}}, {0x00, 0xC2, {0, 0}, {0, 0}, {0, 0}},              \
        {0x00, 0x82, {0, 0}, {0, 0}, {0, 0}}, {0x00, 0xC3, {0, 0}, {0, 0}, {0, 0}},              \
        {0x00, 0xC5, {0, 0}, {0, 0}, {0, 0}}, {0x00, 0x85, {0, 0}, {0, 0}, {0, 0}},              \
        {0x00, 0xCC, {0, 0}, {1, 0}, {0, 0}}, {0x00, 0x8C, {0, 0}, {1, 0}, {0, 0}},              \
        {0x00, 0xCD, {0, 0}, {8, 0}, {0, 0}}, {0x00, 0xD0, {0, 0}, {8, 0}, {0, 0}},              \
        {0x00, 0xCA, {0, 0}, {2, 0}, {0, 0}}, {0x00, 0x8A, {0, 0}, {2, 0}, {0, 0}},              \
        {0x00, 0xEA, {0, 0}, {0, 0}, {0, 0}}, {0x00, 0xAA, {0, 0}, {0, 0}, {0, 0}},              \
        {0x00, 0xF1, {0, 0}, {0, 0}, {0, 0}}, {0x00, 0xB1, {0, 0}, {0, 0}, {0, 0}},              \
        {0x00, 0xF2, {8, 0}, {0, 0}, {0, 0}}, {0x00, 0xB2, {8, 0}, {0, 0}, {0, 0}},              \
        {0x00, 0xF0, {0, 0}, {0, 0}, {0, 0}}, {0x00, 0xB0, {0, 0}, {0, 0}, {0, 0}},              \
        {0x02, 0xC1, {0, 0}, {8, 0}, {0, 0}}, {0x02, 0xC2, {0, 0}, {0, 0}, {0, 0}},              \
        {0x02, 0x82, {0, 0}, {0, 0}, {0, 0}}, {0x02, 0xC3, {0, 0}, {1, 0}, {0, 0}},              \
        {0x02, 0x83, {0, 0}, {1, 0}, {0, 0}}, {0x02, 0x04, {0, 0}, {0, 0}, {0, 0}},              \
        {0x02, 0x05, {0, 0}, {0, 0}, {0, 0}}, {0x02, 0x13, {0, 0}, {0, 0}, {0, 0}},              \
        {0x02, 0xCB, {0, 0}, {0, 0}, {0, 0}}, {0x02, 0x8B, {0, 0}, {0, 0}, {0, 0}},              \
        {0x02, 0xD1, {0, 0}, {0, 0}, {0, 0}}, {0x02, 0x91, {0, 0}, {0, 0}, {0, 0}},              \
        {0x02, 0x97, {0, 0}, {0, 0}, {0, 0}}, {0x02, 0xD7, {0, 0}, {0, 0}, {0, 0}},              \
        {0x02, 0xD8, {0, 0}, {0, 0}, {0, 0}}, {0x02, 0xDF, {0, 0}, {8, 0}, {0, 0}},              \
        {0x02, 0xDC, {0, 0}, {0x13, 0}, {0, 0}}, {0x02, 0xD9, {0, 0}, {0, 0}, {0, 0}},           \
        {0x02, 0x9A, {0, 0}, {0, 0}, {0, 0}}, {0xFF, 0x00, {0, 0}, {0, 0}, {0, 0}},              \
    }

// The lock of one operation; a non-zero result() is the operation's result.
class Lock {
public:
    // result_ is declared before sync_, so it is already 1 when CSyncOperate gets its address.
    // Members are initialised in declaration order, and swapping them would hand over an
    // uninitialised int.
    explicit Lock(HANDLE mutex) : sync_(mutex, &result_) {}
    int result() const { return result_; }

private:
    int result_ = 1;
    CSyncOperate sync_;
};

}  // namespace

// The presets must follow ExtUnitCmdId order, one entry per id. An entry left out would be
// zero-initialised, giving target 0x00 and opcode 0x00 with no error.
ExtUnitCmdBlock g_ExtUnitCmdTemplates[XU_CmdCount] = XU_PRESETS;

void ExtUnit_ResetCmdTemplates() {
    // A separate constant copy of the same presets, so templates changed by earlier commands can
    // be restored byte for byte.
    static const ExtUnitCmdBlock kPresets[XU_CmdCount] = XU_PRESETS;
    std::memcpy(g_ExtUnitCmdTemplates, kPresets, sizeof kPresets);
}

const BYTE kExtUnitVendorSignature[8] = {'T', 'E', 'S', 'S', 'A', 'M', 'O', 0};

const char* GetStatusName(int code) {
    switch (code) {
        case VCMD_STS_CMD: return "VCMD_STS_CMD";
        case VCMD_STS_DATA_IN: return "VCMD_STS_DATA_IN";
        case VCMD_STS_DATA_OUT: return "VCMD_STS_DATA_OUT";
        case VCMD_STS_ERR_DIR: return "VCMD_STS_ERR_DIR";
        case VCMD_STS_NOT_FINISH: return "VCMD_STS_NOT_FINISH";
        case VCMD_STS_ERR_LEN: return "VCMD_STS_ERR_LEN";
        case VCMD_STS_UNKNOWN_SCMD: return "VCMD_STS_UNKNOWN_SCMD";
        case VCMD_STS_ERR_OUTRANGE: return "VCMD_STS_ERR_OUTRANGE";
        case VCMD_STS_UNKNOWN_CMD: return "VCMD_STS_UNKNOWN_CMD";
        case VCMD_STS_HW_ERR: return "VCMD_STS_HW_ERR";
        case VCMD_STS_RET_NO_ERR: return "VCMD_STS_RET_NO_ERR";
        default: return "Undefined ExtUnit error code\n";
    }
}

// CreateMutexW opens the existing mutex when another process already created this name, so all
// instances share one lock. If creation fails, mutex_ stays null.
CExtUnitBase::CExtUnitBase() {
    std::memset(scratch_, 0, sizeof scratch_);
    mutex_ = CreateMutexW(nullptr, FALSE, EXT_UNIT_MUTEX_NAME);
}

CExtUnitBase::~CExtUnitBase() {
    if (mutex_) CloseHandle(mutex_);
}

// ---- Failure handling ----

void CExtUnitBase::ReportCmdError(const char*, HRESULT error) {
    // Set first so that a status that cannot be read, or a not-connected result, leaves 0xFF.
    lastDevStatus_ = 0xFF;
    if (error == kNotConnected) return;
    // Overwrites the first 8 bytes of scratch_. After a failed step, callers must not expect data
    // they left in scratch_ to survive.
    std::memset(scratch_, 0, 8);
    if (GetCmdStatus(scratch_) == S_OK) lastDevStatus_ = scratch_[0];
    // The clear is sent even when the status read failed. Its own result is ignored, so the
    // original error is what the caller sees.
    SetCmd(&g_ExtUnitCmdTemplates[XU_ClearStatus]);
}

HRESULT CExtUnitBase::Fail(const char* text, HRESULT error) {
    ReportCmdError(text, error);
    return error;
}

// ---- Shared bodies ----

HRESULT CExtUnitBase::SendWords(ExtUnitCmdId id, int words, WORD w1, WORD w2, WORD w3) {
    // The count picks how many words are written into the template before it is sent. Any count
    // above 2 writes all three.
    ExtUnitCmdBlock* cmd = &g_ExtUnitCmdTemplates[id];
    switch (words) {
        case 0: return SetCmd(cmd);
        case 1: return SetCmdAddr(cmd, w1);
        case 2: return SetCmdAddrLen(cmd, w1, w2);
        default: return SetCmdAddrLenExt(cmd, w1, w2, w3);
    }
}

// Used for operations that are only a command with no data phase, sending the template exactly as
// it stands.
HRESULT CExtUnitBase::Simple(ExtUnitCmdId id, const char* name) {
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    const HRESULT hr = SetCmd(&g_ExtUnitCmdTemplates[id]);
    return hr == S_OK ? S_OK : Fail(name, hr);
}

template <class Buf, class Slot, class Phase>
HRESULT CExtUnitBase::Pieces(const Slot& self, ExtUnitCmdId id, bool highWord, DWORD addr,
                             DWORD len, Buf buf, const char* direction, Phase phase) {
    // Commands with highWord false carry only 16 address bits, so their ranges are checked against
    // 64 KiB. highWord commands put the upper address bits in w3 and have no range limit here.
    if (!highWord && !Fits(addr, len, kWordSpan)) return E_INVALIDARG;
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    // Ranges of 64 KiB or more are split. Each piece of 0x8000 goes through self, the operation's
    // own virtual method, which takes the lock again and may be an override. With len 0x18000 the
    // loop sends two pieces and exits with 0x8000, which the command below carries. With len
    // 0x12345, one piece leaves 0xA345.
    for (; len >= 0x10000; len -= EXT_UNIT_MEMORY_PIECE) {
        const HRESULT hr = self(addr, EXT_UNIT_MEMORY_PIECE, buf);
        if (hr != S_OK) return hr;
        addr += EXT_UNIT_MEMORY_PIECE;
        buf += EXT_UNIT_MEMORY_PIECE;
    }
    // An empty range, or one consumed exactly by pieces, sends nothing.
    if (len == 0) return S_OK;
    // After the loop len is below 0x10000, so the casts to WORD keep it whole. The address goes
    // low in w1 and, for highWord commands, high in w3.
    HRESULT hr = SendWords(id, highWord ? 3 : 2, static_cast<WORD>(addr), static_cast<WORD>(len),
                           static_cast<WORD>(addr >> 16));
    if (hr != S_OK) return Fail((std::string(direction) + " command").c_str(), hr);
    DWORD done = 0;
    hr = phase(buf, static_cast<WORD>(len), &done);
    // The std::string temporary lives until Fail returns, so the pointer passed as text remains
    // valid.
    return hr == S_OK ? S_OK : Fail((std::string(direction) + " data").c_str(), hr);
}

HRESULT CExtUnitBase::ReadPieces(const ReadSlot& self, ExtUnitCmdId id, bool highWord,
                                 DWORD addr, DWORD len, BYTE* buf,
                                 VendorCmdProgressCallback callback, void* context) {
    // Reads use the progress data phase, so the callback sees each chunk of the final command.
    // Pieces report through their own recursive calls.
    return Pieces(self, id, highWord, addr, len, buf, "read",
                  [&](BYTE* b, WORD n, DWORD* done) {
                      return GetDataProgress(b, n, done, callback, context);
                  });
}

HRESULT CExtUnitBase::WritePieces(const WriteSlot& self, ExtUnitCmdId id, bool highWord,
                                  DWORD addr, DWORD len, const BYTE* buf,
                                  VendorCmdProgressCallback callback, void* context) {
    return Pieces(self, id, highWord, addr, len, buf, "write",
                  [&](const BYTE* b, WORD n, DWORD* done) {
                      return SetDataProgress(b, n, done, callback, context);
                  });
}

// len bytes 0xFF from address 0, in commands of 0x8000 bytes while 64 KiB or more remain. The
// address goes in w1 alone, so the erase ends at 64 KiB.
HRESULT CExtUnitBase::FillErase(ExtUnitCmdId id, DWORD len) {
    // Only lengths up to 64 KiB are accepted, since the address rides in w1 alone.
    if (!Fits(0, len, kWordSpan)) return E_INVALIDARG;
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    // The 0xFF source buffer is built after the lock is taken and freed on return.
    const std::vector<BYTE> blank(len, 0xFF);
    const BYTE* at = blank.data();
    DWORD addr = 0;
    while (len > 0) {
        // Only len == 0x10000 is split, into two commands of 0x8000 at addresses 0 and 0x8000. Any
        // shorter length goes in one command. A length of 0 sends nothing and returns S_OK.
        const DWORD piece = len >= 0x10000 ? EXT_UNIT_MEMORY_PIECE : len;
        // w3 is written as 0 on every command, clearing whatever an earlier EEPROM write left
        // there.
        HRESULT hr = SendWords(id, 3, static_cast<WORD>(addr), static_cast<WORD>(piece), 0);
        if (hr != S_OK) return Fail("erase command", hr);
        DWORD done = 0;
        hr = SetData(at, static_cast<WORD>(piece), &done);
        if (hr != S_OK) return Fail("erase data", hr);
        addr += piece;
        at += piece;
        len -= piece;
    }
    return S_OK;
}

// One chunk carries at most the data-control size, and the chip's I2C buffer 64 bytes.
HRESULT CExtUnitBase::OneChunkRead(ExtUnitCmdId id, BYTE slave, DWORD len, BYTE* buf) {
    // With the default data-control size of 8, any len above 8 is refused, even though 64 is the
    // I2C limit.
    if (len > EXT_UNIT_I2C_CHUNK || len > dataControlSize_) return E_INVALIDARG;
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    HRESULT hr = SendWords(id, 2, slave, static_cast<WORD>(len), 0);
    if (hr != S_OK) return Fail("I2C command", hr);
    // The whole chunk is zeroed, so bytes the device does not fill read as 0. Only len bytes are
    // copied out. A len of 0 still sends the command and reads a chunk.
    std::memset(scratch_, 0, dataControlSize_);
    hr = GetDataChunk(scratch_);
    if (hr != S_OK) return Fail("I2C data", hr);
    std::memcpy(buf, scratch_, len);
    return S_OK;
}

HRESULT CExtUnitBase::OneChunkWrite(ExtUnitCmdId id, BYTE slave, DWORD len, const BYTE* buf) {
    if (len > EXT_UNIT_I2C_CHUNK || len > dataControlSize_) return E_INVALIDARG;
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    HRESULT hr = SendWords(id, 2, slave, static_cast<WORD>(len), 0);
    if (hr != S_OK) return Fail("I2C command", hr);
    std::memset(scratch_, 0, dataControlSize_);
    // The write is padded with zeros to a full chunk. The guard skips the copy for an empty write,
    // whose buf may be null.
    if (len) std::memcpy(scratch_, buf, len);
    hr = SetDataChunk(scratch_);
    return hr == S_OK ? S_OK : Fail("I2C data", hr);
}

// The command words and the data phase carry 16-bit lengths: longer ones are refused.
HRESULT CExtUnitBase::CommandRead(ExtUnitCmdId id, int words, WORD w1, WORD w2, WORD w3,
                                  DWORD len, BYTE* buf) {
    // After this check the WORD cast in the data phase cannot truncate.
    if (len > kMaxData) return E_INVALIDARG;
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    HRESULT hr = SendWords(id, words, w1, w2, w3);
    if (hr != S_OK) return Fail("command", hr);
    DWORD done = 0;
    hr = GetData(buf, static_cast<WORD>(len), &done);
    return hr == S_OK ? S_OK : Fail("data in", hr);
}

HRESULT CExtUnitBase::CommandWrite(ExtUnitCmdId id, int words, WORD w1, WORD w2, WORD w3,
                                   DWORD len, const BYTE* buf) {
    if (len > kMaxData) return E_INVALIDARG;
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    HRESULT hr = SendWords(id, words, w1, w2, w3);
    if (hr != S_OK) return Fail("command", hr);
    DWORD done = 0;
    hr = SetData(buf, static_cast<WORD>(len), &done);
    return hr == S_OK ? S_OK : Fail("data out", hr);
}

// Takes no lock, so callers must hold it. Only the first keep bytes of scratch_ are zeroed, but
// the device writes a whole chunk there.
HRESULT CExtUnitBase::CommandChunk(ExtUnitCmdId id, DWORD keep) {
    HRESULT hr = SetCmd(&g_ExtUnitCmdTemplates[id]);
    if (hr != S_OK) return Fail("command", hr);
    std::memset(scratch_, 0, keep);
    hr = GetDataChunk(scratch_);
    return hr == S_OK ? S_OK : Fail("data in", hr);
}

// ---- Status and resets ----

HRESULT CExtUnitBase::GetDevStatus(DWORD firstBlock, BYTE* buf, int len) {
    if (len < 0) return E_INVALIDARG;
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    // One command per 8-byte block, with block number firstBlock + i in w1. For len 20 there are
    // three commands, copying 8, 8 and 4 bytes to offsets 0, 8 and 16. A len of 0 sends nothing.
    const int blocks = len / 8;
    const int rest = len % 8;
    for (int i = 0; i < blocks + (rest ? 1 : 0); ++i) {
        HRESULT hr = SetCmdAddrLen(&g_ExtUnitCmdTemplates[XU_GetDevStatus],
                                   static_cast<WORD>(firstBlock + i), 8);
        if (hr != S_OK) return Fail("status command", hr);
        std::memset(scratch_, 0, 8);
        hr = GetDataChunk(scratch_);
        if (hr != S_OK) return Fail("status data", hr);
        std::memcpy(buf + 8 * i, scratch_, i < blocks ? 8 : rest);
    }
    return S_OK;
}

HRESULT CExtUnitBase::ResetToUpdateFW(BYTE arg) {
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    // Only the low word of the template is written, holding arg. w2 and w3 keep their values.
    const HRESULT hr = SetCmdAddr(&g_ExtUnitCmdTemplates[XU_ResetToUpdateFW], arg);
    return hr == S_OK ? S_OK : Fail("ResetToUpdateFW", hr);
}

HRESULT CExtUnitBase::ResetToUpdateFW2(BYTE arg) {
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    const HRESULT hr = SetCmdAddr(&g_ExtUnitCmdTemplates[XU_ResetToUpdateFW2], arg);
    return hr == S_OK ? S_OK : Fail("ResetToUpdateFW2", hr);
}

HRESULT CExtUnitBase::ResetToRom() { return Simple(XU_ResetToRom, "ResetToRom"); }

// ---- Chip memory, registers and NOR flash ----

HRESULT CExtUnitBase::ReadIMem(DWORD addr, DWORD len, BYTE* buf,
                               VendorCmdProgressCallback callback, void* context) {
    // Pieces go back through ReadIMem, so a derived override also handles each 0x8000 piece.
    return ReadPieces(
        [&](DWORD a, DWORD n, BYTE* b) { return ReadIMem(a, n, b, callback, context); },
        XU_ReadIMem, false, addr, len, buf, callback, context);
}

HRESULT CExtUnitBase::ReadMem(DWORD addr, DWORD len, BYTE* buf,
                              VendorCmdProgressCallback callback, void* context) {
    return ReadPieces(
        [&](DWORD a, DWORD n, BYTE* b) { return ReadMem(a, n, b, callback, context); },
        XU_ReadMem, false, addr, len, buf, callback, context);
}

HRESULT CExtUnitBase::WriteMem(DWORD addr, DWORD len, const BYTE* buf,
                               VendorCmdProgressCallback callback, void* context) {
    return WritePieces(
        [&](DWORD a, DWORD n, const BYTE* b) { return WriteMem(a, n, b, callback, context); },
        XU_WriteMem, false, addr, len, buf, callback, context);
}

HRESULT CExtUnitBase::ReadCode(DWORD addr, DWORD len, BYTE* buf,
                               VendorCmdProgressCallback callback, void* context) {
    return ReadPieces(
        [&](DWORD a, DWORD n, BYTE* b) { return ReadCode(a, n, b, callback, context); },
        XU_ReadCode, false, addr, len, buf, callback, context);
}

// One command and one data chunk per byte; w2 keeps its preset 1.
HRESULT CExtUnitBase::ReadPhy(DWORD addr, DWORD len, BYTE* buf) {
    // The range check is the same as in Pieces: len reaches 0x10000 only at address 0, giving one
    // recursive piece and a remainder of 0x8000.
    if (!Fits(addr, len, kWordSpan)) return E_INVALIDARG;
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    for (; len >= 0x10000; len -= EXT_UNIT_MEMORY_PIECE) {
        const HRESULT hr = ReadPhy(addr, EXT_UNIT_MEMORY_PIECE, buf);
        if (hr != S_OK) return hr;
        addr += EXT_UNIT_MEMORY_PIECE;
        buf += EXT_UNIT_MEMORY_PIECE;
    }
    // Zeroed once. Each following chunk overwrites scratch_, and only byte 0 is kept, one byte per
    // command pair. A 256-byte read therefore costs 512 requests.
    std::memset(scratch_, 0, dataControlSize_);
    for (DWORD i = 0; i < len; ++i) {
        HRESULT hr = SetCmdAddr(&g_ExtUnitCmdTemplates[XU_ReadPhy], static_cast<WORD>(addr + i));
        if (hr != S_OK) return Fail("ReadPhy command", hr);
        hr = GetDataChunk(scratch_);
        if (hr != S_OK) return Fail("ReadPhy data", hr);
        buf[i] = scratch_[0];
    }
    return S_OK;
}

HRESULT CExtUnitBase::WritePhy(DWORD addr, DWORD len, const BYTE* buf) {
    if (!Fits(addr, len, kWordSpan)) return E_INVALIDARG;
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    for (; len >= 0x10000; len -= EXT_UNIT_MEMORY_PIECE) {
        const HRESULT hr = WritePhy(addr, EXT_UNIT_MEMORY_PIECE, buf);
        if (hr != S_OK) return hr;
        addr += EXT_UNIT_MEMORY_PIECE;
        buf += EXT_UNIT_MEMORY_PIECE;
    }
    std::memset(scratch_, 0, dataControlSize_);
    for (DWORD i = 0; i < len; ++i) {
        // The address of each byte goes in w1, and w2 keeps its preset.
        HRESULT hr = SetCmdAddr(&g_ExtUnitCmdTemplates[XU_WritePhy], static_cast<WORD>(addr + i));
        if (hr != S_OK) return Fail("WritePhy command", hr);
        // Only byte 0 changes per byte. The rest of the chunk stays zero from the memset before
        // the loop.
        scratch_[0] = buf[i];
        hr = SetDataChunk(scratch_);
        if (hr != S_OK) return Fail("WritePhy data", hr);
    }
    return S_OK;
}

HRESULT CExtUnitBase::EraseFlash() { return Simple(XU_EraseFlash, "EraseFlash"); }

HRESULT CExtUnitBase::NorFlash_Read(DWORD addr, DWORD len, BYTE* buf,
                                    VendorCmdProgressCallback callback, void* context) {
    return ReadPieces(
        [&](DWORD a, DWORD n, BYTE* b) { return NorFlash_Read(a, n, b, callback, context); },
        XU_NorFlash_Read, false, addr, len, buf, callback, context);
}

HRESULT CExtUnitBase::WriteFlash(DWORD addr, DWORD len, const BYTE* buf,
                                 VendorCmdProgressCallback callback, void* context) {
    return WritePieces(
        [&](DWORD a, DWORD n, const BYTE* b) { return WriteFlash(a, n, b, callback, context); },
        XU_WriteFlash, false, addr, len, buf, callback, context);
}

HRESULT CExtUnitBase::NorFlash_WriteTag() {
    return Simple(XU_NorFlash_WriteTag, "NorFlash_WriteTag");
}

// ---- Serial flash ----

HRESULT CExtUnitBase::SPI_SF_ReadID(BYTE* id) {
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    // Zeroes the 8 bytes that are copied out, so a shorter chunk from the device leaves zeros
    // there.
    const HRESULT hr = CommandChunk(XU_SPI_SF_ReadID, 8);
    if (hr == S_OK) std::memcpy(id, scratch_, 8);
    return hr;
}

// The mode is not sent.
HRESULT CExtUnitBase::SPI_SF_Read(DWORD addr, DWORD len, BYTE* buf, BYTE mode,
                                  VendorCmdProgressCallback callback, void* context) {
    return ReadPieces(
        [&](DWORD a, DWORD n, BYTE* b) { return SPI_SF_Read(a, n, b, mode, callback, context); },
        XU_SPI_SF_Read, true, addr, len, buf, callback, context);
}

HRESULT CExtUnitBase::SPI_SF_Write(DWORD addr, DWORD len, const BYTE* buf,
                                   VendorCmdProgressCallback callback, void* context) {
    return WritePieces(
        [&](DWORD a, DWORD n, const BYTE* b) { return SPI_SF_Write(a, n, b, callback, context); },
        XU_SPI_SF_Write, true, addr, len, buf, callback, context);
}

HRESULT CExtUnitBase::SPI_SF_ReadSr(BYTE* sr) {
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    // Zeroes only the one byte read out of the chunk.
    const HRESULT hr = CommandChunk(XU_SPI_SF_ReadSr, 1);
    if (hr == S_OK) *sr = scratch_[0];
    return hr;
}

HRESULT CExtUnitBase::SPI_SF_WriteSr(BYTE sr) {
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    // Sent as the template stands, with w2 preset to 1 and no words written.
    HRESULT hr = SetCmd(&g_ExtUnitCmdTemplates[XU_SPI_SF_WriteSr]);
    if (hr != S_OK) return Fail("SPI_SF_WriteSr command", hr);
    std::memset(scratch_, 0, dataControlSize_);
    scratch_[0] = sr;
    hr = SetDataChunk(scratch_);
    return hr == S_OK ? S_OK : Fail("SPI_SF_WriteSr data", hr);
}

// The chip times the erase itself; the argument is not sent.
HRESULT CExtUnitBase::SPI_SF_EraseChip(DWORD) {
    return Simple(XU_SPI_SF_EraseChip, "SPI_SF_EraseChip");
}

HRESULT CExtUnitBase::SPI_SF_EraseSector(DWORD addr, DWORD sectorSize) {
    // sectorSize 0 is refused before the division. With sectorSize 0x1000, addr 0x3000 is accepted
    // and 0x3100 refused. The size itself is not sent.
    if (sectorSize == 0 || addr % sectorSize != 0) return E_INVALIDARG;
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    // w2 is written as 0. The address is split into the low word in w1 and the high word in w3.
    const HRESULT hr = SetCmdAddrLenExt(&g_ExtUnitCmdTemplates[XU_SPI_SF_EraseSector],
                                        static_cast<WORD>(addr), 0,
                                        static_cast<WORD>(addr >> 16));
    return hr == S_OK ? S_OK : Fail("SPI_SF_EraseSector", hr);
}

HRESULT CExtUnitBase::SPI_SF_EraseBlock(DWORD, DWORD, BOOL) { return E_NOTIMPL; }

HRESULT CExtUnitBase::SPI_SF_WriteTag() { return Simple(XU_SPI_SF_WriteTag, "SPI_SF_WriteTag"); }

// ---- I2C EEPROM ----

HRESULT CExtUnitBase::I2C_EEP8_Erase(DWORD len) { return FillErase(XU_I2C_EEP8_Write, len); }

HRESULT CExtUnitBase::I2C_EEP8_Read(DWORD addr, DWORD len, BYTE* buf,
                                    VendorCmdProgressCallback callback, void* context) {
    return ReadPieces(
        [&](DWORD a, DWORD n, BYTE* b) { return I2C_EEP8_Read(a, n, b, callback, context); },
        XU_I2C_EEP8_Read, true, addr, len, buf, callback, context);
}

HRESULT CExtUnitBase::I2C_EEP8_Write(DWORD addr, DWORD len, const BYTE* buf,
                                     VendorCmdProgressCallback callback, void* context) {
    return WritePieces(
        [&](DWORD a, DWORD n, const BYTE* b) { return I2C_EEP8_Write(a, n, b, callback, context); },
        XU_I2C_EEP8_Write, true, addr, len, buf, callback, context);
}

HRESULT CExtUnitBase::I2C_EEP16_Erase(DWORD len) { return FillErase(XU_I2C_EEP16_Write, len); }

HRESULT CExtUnitBase::I2C_EEP16_Read(DWORD addr, DWORD len, BYTE* buf,
                                     VendorCmdProgressCallback callback, void* context) {
    return ReadPieces(
        [&](DWORD a, DWORD n, BYTE* b) { return I2C_EEP16_Read(a, n, b, callback, context); },
        XU_I2C_EEP16_Read, true, addr, len, buf, callback, context);
}

HRESULT CExtUnitBase::I2C_EEP16_Write(DWORD addr, DWORD len, const BYTE* buf,
                                      VendorCmdProgressCallback callback, void* context) {
    return WritePieces(
        [&](DWORD a, DWORD n, const BYTE* b) {
            return I2C_EEP16_Write(a, n, b, callback, context);
        },
        XU_I2C_EEP16_Write, true, addr, len, buf, callback, context);
}

HRESULT CExtUnitBase::I2C_EEP_Erase(DWORD) { return E_NOTIMPL; }

HRESULT CExtUnitBase::I2C_EEP_Read(DWORD, DWORD, BYTE*, BYTE, VendorCmdProgressCallback, void*) {
    return E_NOTIMPL;
}

HRESULT CExtUnitBase::I2C_EEP_Write(DWORD, DWORD, const BYTE*, BYTE, VendorCmdProgressCallback,
                                    void*) {
    return E_NOTIMPL;
}

HRESULT CExtUnitBase::I2C_EEP_WriteTag() { return E_NOTIMPL; }

// ---- Raw I2C ----

HRESULT CExtUnitBase::I2CRead_SlaveAddr(BYTE slave, DWORD len, BYTE* buf) {
    return OneChunkRead(XU_I2CRead_SlaveAddr, slave, len, buf);
}

HRESULT CExtUnitBase::I2CRead(BYTE width, DWORD reg, WORD* value) {
    BYTE bytes[2] = {0, 0};
    // reg is split into w1 (low) and w3 (high), with w2 = 2. *value is written only after a
    // successful read.
    const HRESULT hr = CommandRead(XU_I2CRead, 3, static_cast<WORD>(reg), 2,
                                   static_cast<WORD>(reg >> 16), 2, bytes);
    if (hr == S_OK) *value = VendorCmd_I2CValue(width, bytes);
    return hr;
}

HRESULT CExtUnitBase::I2CWrite_SlaveAddr(BYTE slave, DWORD len, const BYTE* buf) {
    return OneChunkWrite(XU_I2CWrite_SlaveAddr, slave, len, buf);
}

HRESULT CExtUnitBase::I2CWrite(BYTE width, DWORD reg, DWORD value) {
    BYTE bytes[2];
    // The two data bytes are produced from width and value by VendorCmd_I2CBytes and sent as one
    // 2-byte data phase.
    VendorCmd_I2CBytes(width, value, bytes);
    return CommandWrite(XU_I2CWrite, 3, static_cast<WORD>(reg), 2, static_cast<WORD>(reg >> 16),
                        2, bytes);
}

HRESULT CExtUnitBase::I2CGenRead(BYTE addr, DWORD len, BYTE* buf) {
    // Uses the same template as I2CRead_SlaveAddr, but through a full data phase of up to 0xFFFF
    // bytes instead of one chunk.
    return CommandRead(XU_I2CRead_SlaveAddr, 2, addr, static_cast<WORD>(len), 0, len, buf);
}

HRESULT CExtUnitBase::I2CGenWrite(BYTE addr, DWORD len, const BYTE* buf) {
    return CommandWrite(XU_I2CWrite_SlaveAddr, 2, addr, static_cast<WORD>(len), 0, len, buf);
}

HRESULT CExtUnitBase::I2CRandomRead(BYTE slave, DWORD len, BYTE* buf) {
    return OneChunkRead(XU_I2CRandomRead, slave, len, buf);
}

HRESULT CExtUnitBase::I2CRandomWrite(BYTE slave, DWORD len, const BYTE* buf) {
    return OneChunkWrite(XU_I2CRandomWrite, slave, len, buf);
}

HRESULT CExtUnitBase::I2CSuperRead(BYTE slave, DWORD len, BYTE* buf) {
    // Writing w1 replaces the template's preset w1 with slave.
    return CommandRead(XU_I2CSuperRead, 2, slave, static_cast<WORD>(len), 0, len, buf);
}

HRESULT CExtUnitBase::I2CSuperWrite(BYTE slave, DWORD len, const BYTE* buf) {
    return CommandWrite(XU_I2CSuperWrite, 2, slave, static_cast<WORD>(len), 0, len, buf);
}

// Pieces of 64 bytes, each through the object's own slot; the callback is not called.
HRESULT CExtUnitBase::I2CLongRead(DWORD slave, DWORD reg, DWORD len, BYTE* buf,
                                  VendorCmdProgressCallback callback, void* context) {
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    // With len 150: pieces of 64 at reg and reg + 64 through the recursive call, each taking the
    // lock again, then 22 bytes at reg + 128 here. A len of exactly 64 skips the loop.
    for (; len > EXT_UNIT_I2C_CHUNK; len -= EXT_UNIT_I2C_CHUNK) {
        const HRESULT hr = I2CLongRead(slave, reg, EXT_UNIT_I2C_CHUNK, buf, callback, context);
        if (hr != S_OK) return hr;
        reg += EXT_UNIT_I2C_CHUNK;
        buf += EXT_UNIT_I2C_CHUNK;
    }
    if (len == 0) return S_OK;
    // The slave goes in w3 and is truncated to 16 bits.
    return CommandRead(XU_I2CLongRead, 3, static_cast<WORD>(reg), static_cast<WORD>(len),
                       static_cast<WORD>(slave), len, buf);
}

// The register of the last piece loses bit 15, except in a write of exactly 64 bytes.
HRESULT CExtUnitBase::I2CLongWrite(DWORD slave, DWORD reg, DWORD ignored, DWORD len,
                                   const BYTE* buf, VendorCmdProgressCallback callback,
                                   void* context) {
    Lock lock(mutex_);
    if (lock.result()) return lock.result();
    // whole64 is taken from this call's len. The recursive 64-byte pieces each see 64 and keep bit
    // 15; only this call's last command is masked. With len 128, the first 64 bytes keep bit 15
    // and the second 64 do not.
    const bool whole64 = len == EXT_UNIT_I2C_CHUNK;
    for (; len > EXT_UNIT_I2C_CHUNK; len -= EXT_UNIT_I2C_CHUNK) {
        const HRESULT hr =
            I2CLongWrite(slave, reg, ignored, EXT_UNIT_I2C_CHUNK, buf, callback, context);
        if (hr != S_OK) return hr;
        reg += EXT_UNIT_I2C_CHUNK;
        buf += EXT_UNIT_I2C_CHUNK;
    }
    if (len == 0) return S_OK;
    const WORD sentReg = static_cast<WORD>(whole64 ? reg : reg & 0x7FFF);
    return CommandWrite(XU_I2CLongWrite, 3, sentReg, static_cast<WORD>(len),
                        static_cast<WORD>(slave), len, buf);
}

// ---- OTP: the callbacks are accepted and not called ----

HRESULT CExtUnitBase::OTPWrite(DWORD addr, DWORD len, WORD word3, const BYTE* buf,
                               VendorCmdProgressCallback, void*) {
    if (!Fits(addr, len, kWordSpan)) return E_INVALIDARG;
    return CommandWrite(XU_OTPWrite, 3, static_cast<WORD>(addr), static_cast<WORD>(len), word3,
                        len, buf);
}

HRESULT CExtUnitBase::OTPRead(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback,
                              void*) {
    if (!Fits(addr, len, kWordSpan)) return E_INVALIDARG;
    return CommandRead(XU_OTPRead, 2, static_cast<WORD>(addr), static_cast<WORD>(len), 0, len,
                       buf);
}

HRESULT CExtUnitBase::OTPBlankCheck(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback,
                                    void*) {
    if (!Fits(addr, len, kWordSpan)) return E_INVALIDARG;
    return CommandRead(XU_OTPBlankCheck, 2, static_cast<WORD>(addr), static_cast<WORD>(len), 0,
                       len, buf);
}

HRESULT CExtUnitBase::OTPAllBlankCheck(DWORD start, DWORD len, BYTE* buf,
                                       VendorCmdProgressCallback, void*) {
    // No range check here. start goes in w1, w2 is fixed at 8, and len goes in w3 as well as
    // setting the data-phase length, refused above 0xFFFF.
    return CommandRead(XU_OTPAllBlankCheck, 3, static_cast<WORD>(start), 8,
                       static_cast<WORD>(len), len, buf);
}

HRESULT CExtUnitBase::OTPPrgmFailAddr(DWORD len, BYTE* buf) {
    // Sent as the template stands (w2 preset 0x13), followed by a data phase of len bytes.
    return CommandRead(XU_OTPPrgmFailAddr, 0, 0, 0, 0, len, buf);
}

HRESULT CExtUnitBase::OTPTestDec(DWORD addr, DWORD len, BYTE* buf) {
    if (!Fits(addr, len, kWordSpan)) return E_INVALIDARG;
    return CommandRead(XU_OTPTestDec, 2, static_cast<WORD>(addr), static_cast<WORD>(len), 0, len,
                       buf);
}

HRESULT CExtUnitBase::OTPWriteST(DWORD addr, WORD word3, DWORD len, const BYTE* buf) {
    if (!Fits(addr, len, kWordSpan)) return E_INVALIDARG;
    return CommandWrite(XU_OTPWriteST, 3, static_cast<WORD>(addr), static_cast<WORD>(len), word3,
                        len, buf);
}

// ---- Not on this transport ----

HRESULT CExtUnitBase::VendorWrite70(DWORD) { return E_NOTIMPL; }
HRESULT CExtUnitBase::VendorRead70(BYTE, BYTE*, BYTE*) { return E_NOTIMPL; }
HRESULT CExtUnitBase::Reserved67(DWORD, DWORD, DWORD, DWORD, DWORD) { return E_NOTIMPL; }
HRESULT CExtUnitBase::Reserved68(DWORD, DWORD, DWORD, DWORD, DWORD) { return E_NOTIMPL; }

// ---- Signature ----

BOOL CExtUnitBase::DevQualify() {
    Lock lock(mutex_);
    // A failed lock returns FALSE instead of its error, so the caller cannot tell it from a
    // signature mismatch.
    if (lock.result()) return FALSE;
    // On success the first 8 bytes of the chunk are compared. They are zeroed beforehand, so a
    // short answer cannot match with stale data.
    if (CommandChunk(XU_DevQualify, 8) != S_OK) return FALSE;
    return std::memcmp(scratch_, kExtUnitVendorSignature, 8) == 0 ? TRUE : FALSE;
}
