// The read-only readers of the OTP VD table and the OTP space text built from them. Each reader
// goes from entry 15 down to entry 0, reading one entry at a time, and stops at the first match;
// without a device an entry reads as zeros.

#include <algorithm>
#include <vector>

#include "flow/MpFlow4.h"
#include "programmers/OTPLayout.h"
#include "support/TraceLog.h"

namespace {

OTPVDEntry ReadVDEntry(CMpFlow_Customize& device, int index) {
    BYTE bytes[OTP_VD_ENTRY_SIZE] = {};
    device.ReadOTPCounted(OTPVDEntryAddress(index), OTP_VD_ENTRY_SIZE, bytes);
    return OTPVDEntry::From(bytes);
}

// Index of the highest entry that `match` accepts, -1 when none does.
template <class Match>
int FindHighestEntry(CMpFlow_Customize& device, Match match, OTPVDEntry* found = nullptr) {
    for (int i = OTP_VD_COUNT - 1; i >= 0; --i) {
        OTPVDEntry entry = ReadVDEntry(device, i);
        if (match(entry, i)) {
            if (found) *found = entry;
            return i;
        }
    }
    return -1;
}

// The window after a start that the written-area checks look at: its first 256 bytes.
struct OTPStartWindow {
    BYTE bytes[256] = {};
    DWORD count = 0;
    // Offset of the first of eight non-zero bytes in a row, or count when there is none.
    DWORD RunOfEight() const {
        DWORD run = 0;
        for (DWORD offset = 0; offset < count; ++offset) {
            run = bytes[offset] ? run + 1 : 0;
            if (run == 8) return offset - 7;
        }
        return count;
    }
};

OTPStartWindow ReadStartWindow(CMpFlow_Customize& device, DWORD start) {
    OTPStartWindow window;
    if (start >= OTP_CODE_AREA_SIZE) return window;
    window.count = std::min<DWORD>(OTP_CODE_AREA_SIZE - start, sizeof window.bytes);
    device.ReadOTPCounted(start, window.count, window.bytes);
    return window;
}

}  // namespace

BOOL CMpFlow_Customize::ReadOTPCounted(DWORD address, DWORD length, BYTE* buffer) {
    BOOL read = OTPRead(address, length, buffer);
    if (!read) ++m_uOTPReadFailures;
    return read;
}

BOOL CMpFlow_Customize::MP_OTPBlockValid(DWORD entryAddress) {
    CTraceScope scope{L"CMpFlow_Customize::MP_OTPBlockValid", FALSE, TRACE_OTP};
    BYTE entry[OTP_VD_ENTRY_SIZE] = {};
    ReadOTPCounted(entryAddress, OTP_VD_ENTRY_SIZE, entry);
    TraceLog(&scope, L"0x%x 0x%x 0x%x 0x%x 0x%x\n", entry[0], entry[1], entry[2], entry[3],
             entry[4]);
    BYTE table[OTP_ECC_TABLE_SIZE] = {};
    ReadOTPCounted(OTP_ECC_TABLE, OTP_ECC_TABLE_SIZE, table);
    for (int k = 0; k < OTP_ECC_COUNT; ++k) {
        OTPECCRecord record = OTPECCRecord::From(table + OTP_ECC_RECORD_SIZE * k);
        TraceLog(&scope, L"ECC Data 0x%x  %d %d\n", record.Address(), record.byValue,
                 record.byMarker);
        // Whatever the marker: a record once written for the entry's bytes spoils it for good.
        DWORD address = record.Address();
        if (address >= entryAddress && address <= entryAddress + OTP_VD_ENTRY_SIZE - 1) return 0;
    }
    return 1;
}

int CMpFlow_Customize::MP_OTPGetLastValidVDIndex() {
    int index = FindHighestEntry(*this, [this](const OTPVDEntry& e, int i) {
        return e.byFlag != 0 && MP_OTPBlockValid(OTPVDEntryAddress(i));
    });
    return index < 0 ? 0 : index;
}

DWORD CMpFlow_Customize::MP_OTPGetVDLengthByFlag(BOOL code) {
    BYTE flag = code ? OTP_VD_CODE : OTP_VD_CONFIG;
    OTPVDEntry entry;
    int index = FindHighestEntry(
        *this, [flag](const OTPVDEntry& e, int) { return e.byFlag == flag; }, &entry);
    return index < 0 ? 0 : entry.Length();
}

DWORD CMpFlow_Customize::MP_OTPGetLastVDLength() {
    OTPVDEntry entry;
    int index =
        FindHighestEntry(*this, [](const OTPVDEntry& e, int) { return e.IsUsed(); }, &entry);
    return index < 0 ? 0 : entry.Length();
}

DWORD CMpFlow_Customize::MP_OTPGetVDAddressByLength(DWORD length) {
    OTPVDEntry entry;
    int index = FindHighestEntry(
        *this, [length](const OTPVDEntry& e, int) { return e.IsLive() && e.Length() == length; },
        &entry);
    return index < 0 ? 0 : entry.Address();
}

DWORD CMpFlow_Customize::MP_OTPGetLastVDAddress(DWORD length) {
    OTPVDEntry entry;
    int index = FindHighestEntry(
        *this, [length](const OTPVDEntry& e, int) { return e.IsUsed() && e.Length() == length; },
        &entry);
    return index < 0 ? 0 : entry.Address();
}

int CMpFlow_Customize::MP_OTPGetFreeVDNum() {
    // New blocks take entries upward from the highest written one only.
    int index = FindHighestEntry(*this, [](const OTPVDEntry& e, int) { return !e.IsBlank(); });
    return index < 0 ? OTP_VD_COUNT : OTP_VD_COUNT - 1 - index;
}

DWORD CMpFlow_Customize::MP_OTPGetUsedCodeBytes() {
    DWORD length = MP_OTPGetLastVDLength();
    return MP_OTPGetLastVDAddress(length) + length;
}

BOOL CMpFlow_Customize::MP_OTPAreaWritten(DWORD start, DWORD* runStart) {
    const OTPStartWindow window = ReadStartWindow(*this, start);
    const DWORD run = window.RunOfEight();
    if (run == window.count) return 0;
    if (runStart) *runStart = start + run;
    return 1;
}

DWORD CMpFlow_Customize::MP_OTPGetOccupiedCodeBytes() {
    DWORD end = 0;
    BYTE table[OTP_VD_TABLE_SIZE] = {};
    ReadOTPCounted(OTP_VD_TABLE, OTP_VD_TABLE_SIZE, table);
    for (int i = 0; i < OTP_VD_COUNT; ++i) {
        // A recorded block (live, pending, retired or dead) keeps its whole stretch, zero bytes
        // at its end included; an entry voided whole names none.
        const OTPVDEntry e = OTPVDEntry::From(table + OTP_VD_ENTRY_SIZE * i);
        if ((e.IsUsed() || e.IsPending()) && e.NamesBlock(OTP_CODE_AREA_SIZE))
            end = std::max(end, std::min<DWORD>(e.Address() + e.Length(), OTP_CODE_AREA_SIZE));
    }
    BYTE records[OTP_ECC_TABLE_SIZE] = {};
    ReadOTPCounted(OTP_ECC_TABLE, OTP_ECC_TABLE_SIZE, records);
    for (int k = 0; k < OTP_ECC_COUNT; ++k) {
        // A finished repair would be laid over a new block's byte there.
        const OTPECCRecord r = OTPECCRecord::From(records + OTP_ECC_RECORD_SIZE * k);
        if (r.InUse() && r.byValue != 0 && r.Address() < OTP_CODE_AREA_SIZE)
            end = std::max<DWORD>(end, r.Address() + 1u);
    }
    std::vector<BYTE> cells(OTP_CODE_AREA_SIZE, 0);
    for (DWORD done = 0; done < cells.size();) {
        DWORD chunk = std::min<DWORD>(4096, static_cast<DWORD>(cells.size()) - done);
        ReadOTPCounted(done, chunk, cells.data() + done);
        done += chunk;
    }
    // A cell a reserved record names is bad from the start: a new block may cover it and
    // complete the record.
    for (int k = 0; k < OTP_ECC_COUNT; ++k) {
        const OTPECCRecord r = OTPECCRecord::From(records + OTP_ECC_RECORD_SIZE * k);
        if (r.InUse() && r.byValue == 0 && r.Address() < OTP_CODE_AREA_SIZE) cells[r.Address()] = 0;
    }
    DWORD last = static_cast<DWORD>(cells.size());
    while (last > end && cells[last - 1] == 0) --last;
    return std::max(end, last);
}

BOOL CMpFlow_Customize::MP_OTPReadSpace(const BYTE* data, DWORD size, OTPSpace& space,
                                        bool answersNo) {
    m_uOTPReadFailures = 0;
    const DWORD used = MP_OTPGetOccupiedCodeBytes();
    const int freeEntries = MP_OTPGetFreeVDNum();
    space = ComputeOTPSpace(used, MeasureOTPDownload(data, size), freeEntries, answersNo);
    return m_uOTPReadFailures == 0;
}

DWORD CMpFlow_Customize::MP_GetOTPSpaceText() {
    // The image a Start would write: the loaded file, else the update image.
    const bool file = m_uFileImageSize != 0;
    const BYTE* image = file ? m_pFileImage : m_pUpdateImage;
    const DWORD imageSize = file ? m_uFileImageSize : m_uUpdateImageSize;
    OTPSpace space;
    // The dialog's operator may answer Yes to the low-space questions.
    if (!MP_OTPReadSpace(image, imageSize, space, false)) {
        m_strDeviceStatus.LoadString(IDS_READ_OTP_FAIL);
        return 0;
    }
    m_strDeviceStatus = FormatOTPSpaceText(space, imageSize);
    return space.used;
}
