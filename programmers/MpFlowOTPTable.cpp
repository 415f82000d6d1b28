// The OTP write engine's table work: programming with the fail-address reply, voiding, the new
// block's VD entry (moving on when an entry fails), the dead entry of a failed block, and the
// retirement of older blocks and their repair records.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device/DevLib.h"
#include "programmers/OTPInfo.h"
#include "programmers/OTPTrace.h"
#include "worker/StatusReport.h"

int CMpFlow_OTP::ProgramOTP(DWORD address, DWORD length, WORD mode, const BYTE* data,
                            OTPFailAddrReply* reply) {
    OTPFailAddrReply local;
    OTPFailAddrReply& r = reply ? *reply : local;
    std::memset(r.bytes, 0, sizeof r.bytes);
    if (!m_hDevice) return 1;
    int sent = DevLib_OTPWrite(m_hDevice, address, mode, length, data);
    DevLib_OTPPrgmFailAddr(m_hDevice, OTP_FAIL_REPLY_SIZE, r.bytes);
    if (!sent && r.Count() == 0) return 1;
    return r.Count();
}

BOOL CMpFlow_OTP::VoidOTPBytes(DWORD address, DWORD length) {
    BYTE bytes[OTP_VD_ENTRY_SIZE] = {};
    if (length > sizeof bytes || !ReadOTPCounted(address, length, bytes)) return 0;
    for (DWORD i = 0; i < length; ++i) bytes[i] = static_cast<BYTE>(~bytes[i]);
    ProgramOTP(address, length, OTP_TABLE_WRITE_MODE, bytes);
    return 1;
}

BOOL CMpFlow_OTP::ReadVDTable(BYTE* buffer, BYTE fill) {
    std::memset(buffer, fill, OTP_VD_TABLE_SIZE);
    return ReadOTPCounted(OTP_VD_TABLE, OTP_VD_TABLE_SIZE, buffer);
}

BOOL CMpFlow_OTP::ReadECCTable(BYTE* buffer, BYTE fill) {
    std::memset(buffer, fill, OTP_ECC_TABLE_SIZE);
    return ReadOTPCounted(OTP_ECC_TABLE, OTP_ECC_TABLE_SIZE, buffer);
}

BOOL CMpFlow_OTP::ReadFailed() {
    if (OTPReadFailures() == 0) return 0;
    NotifyUI(WM_UI_FAIL, IDS_READ_OTP_FAIL, 0);
    return 1;
}

BOOL CMpFlow_OTP::MP_OTPWriteBlock(WORD length) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPWriteBlock");
    // The flag stays blank: the entry is pending until the download's parts go live together.
    BYTE entry[OTP_VD_ENTRY_SIZE] = {
        static_cast<BYTE>(m_wStartAddr >> 8), static_cast<BYTE>(m_wStartAddr),
        static_cast<BYTE>(length >> 8), static_cast<BYTE>(length), OTP_VD_FREE};
    std::memcpy(m_byCurVD, entry, sizeof entry);
    if (!MP_OTPWriteEnale()) {
        NotifyUI(WM_UI_FAIL, IDS_OTP_LOCKED, 0);
        return 0;
    }
    if (ProgramOTP(OTPVDEntryAddress(m_iSelBlock), OTP_VD_ENTRY_SIZE, OTP_TABLE_WRITE_MODE,
                   m_byCurVD) != 0 &&
        !MP_OTPReduantVDFlag(m_iSelBlock)) {
        return 0;
    }
    if (m_iPendingCount < 2) {
        m_wPendingAddr[m_iPendingCount] = m_wStartAddr;
        m_wPendingLen[m_iPendingCount] = length;
        m_iPendingEntries[m_iPendingCount] = m_iSelBlock;
        m_byPendingFlags[m_iPendingCount++] = OTPWritePart.bIsCode ? OTP_VD_CODE : OTP_VD_CONFIG;
    }
    return 1;
}

BOOL CMpFlow_OTP::MP_OTPReduantVDFlag(int index) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPReduantVDFlag");
    TraceLog(&scope, L"MP_OTPReduantVDFlag index %d\n", index);
    // The entry at index took a failed write: void it.
    if (MP_OTPWriteEnale() && !VoidOTPBytes(OTPVDEntryAddress(index), OTP_VD_ENTRY_SIZE)) {
        ReadFailed();
        return 0;
    }
    BOOL placed = PlaceVDEntryAbove(index, m_byCurVD, &scope);
    m_iSelBlock = index;
    return placed;
}

BOOL CMpFlow_OTP::PlaceVDEntryAbove(int& index, const BYTE* entry, CTraceScope* scope) {
    for (;;) {
        if (++index > OTP_VD_COUNT - 1) {
            TraceLog(scope, L"Exceed 15\n");
            return 0;
        }
        if (!MP_OTPWriteEnale()) return 0;
        DWORD address = OTPVDEntryAddress(index);
        // An entry that already records a block is neither written over nor voided; one that
        // cannot be read is not taken for a blank one.
        BYTE bytes[OTP_VD_ENTRY_SIZE] = {};
        if (!ReadOTPCounted(address, OTP_VD_ENTRY_SIZE, bytes)) {
            ReadFailed();
            return 0;
        }
        if (!OTPVDEntry::From(bytes).IsBlank() || !MP_OTPBlockValid(address)) continue;
        if (ProgramOTP(address, OTP_VD_ENTRY_SIZE, OTP_TABLE_WRITE_MODE, entry) == 0) return 1;
        TraceLog(scope, L"%d Reduant\n", index);
        // An entry that took a failed write and stays unvoided could read as a block.
        if (MP_OTPWriteEnale() && !VoidOTPBytes(address, OTP_VD_ENTRY_SIZE)) {
            ReadFailed();
            return 0;
        }
    }
}

BOOL CMpFlow_OTP::MP_OTPCommitParts() {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPCommitParts");
    if (m_iPendingCount == 0) return 1;
    for (;;) {
        int set = SetPendingFlags();
        if (set == 0) break;
        if (set < 0) {
            MP_OTPDropParts();
            return 0;
        }
        // A flag that took makes its part live beside the other's older one: every pending
        // entry is voided before the blocks are recorded again.
        TraceLog(&scope, L"Live Fail\n");
        for (int p = 0; p < m_iPendingCount; ++p) {
            if (MP_OTPWriteEnale() &&
                !VoidOTPBytes(OTPVDEntryAddress(m_iPendingEntries[p]), OTP_VD_ENTRY_SIZE)) {
                ReadFailed();
                MP_OTPDropParts();
                return 0;
            }
        }
        if (!RecordPendingAgain()) {
            // A record that could not be voided has posted 41928 and is the failure reported.
            BOOL voided = VoidPendingRecords();
            m_iPendingCount = 0;
            if (voided && !OTPReadFailures()) NotifyUI(WM_UI_FAIL, IDS_WRITE_BLOCK_FAIL, 0);
            return 0;
        }
    }
    m_iSelBlock = m_iPendingEntries[m_iPendingCount - 1];
    BOOL retired = RetireOlderBlocks();
    m_iPendingCount = 0;
    return retired;
}

int CMpFlow_OTP::SetPendingFlags() {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::SetPendingFlags");
    if (!MP_OTPWriteEnale()) {
        NotifyUI(WM_UI_FAIL, IDS_OTP_LOCKED, 0);
        return -1;
    }
    // One command from the first pending flag to the last: the bytes between keep what they
    // hold, so the parts go live together or not at all.
    int first = std::min(m_iPendingEntries[0], m_iPendingEntries[m_iPendingCount - 1]);
    int last = std::max(m_iPendingEntries[0], m_iPendingEntries[m_iPendingCount - 1]);
    DWORD from = OTPVDEntryAddress(first) + 4;
    DWORD length = OTP_VD_ENTRY_SIZE * (last - first) + 1;
    BYTE bytes[OTP_VD_TABLE_SIZE] = {};
    if (!ReadOTPCounted(from, length, bytes)) {
        ReadFailed();
        return -1;
    }
    for (int p = 0; p < m_iPendingCount; ++p)
        bytes[OTP_VD_ENTRY_SIZE * (m_iPendingEntries[p] - first)] = m_byPendingFlags[p];
    TraceLog(&scope, L"Live 0x%x %d\n", from, m_iPendingCount);
    return ProgramOTP(from, length, OTP_TABLE_WRITE_MODE, bytes) == 0 ? 0 : 1;
}

BOOL CMpFlow_OTP::RecordPendingAgain() {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::RecordPendingAgain");
    int index = m_iPendingEntries[0];
    for (int p = 0; p < m_iPendingCount; ++p) index = std::max(index, m_iPendingEntries[p]);
    for (int p = 0; p < m_iPendingCount; ++p) {
        const BYTE entry[OTP_VD_ENTRY_SIZE] = {
            static_cast<BYTE>(m_wPendingAddr[p] >> 8), static_cast<BYTE>(m_wPendingAddr[p]),
            static_cast<BYTE>(m_wPendingLen[p] >> 8), static_cast<BYTE>(m_wPendingLen[p]),
            OTP_VD_FREE};
        if (!PlaceVDEntryAbove(index, entry, &scope)) return 0;
        m_iPendingEntries[p] = index;
    }
    return 1;
}

BOOL CMpFlow_OTP::VoidPendingRecords() {
    BYTE records[OTP_ECC_TABLE_SIZE];
    if (!ReadECCTable(records, 0)) {
        ReadFailed();
        return 0;
    }
    for (int k = 1; k <= OTP_ECC_COUNT; ++k) {
        OTPECCRecord r = OTPECCRecord::From(records + OTP_ECC_RECORD_SIZE * (k - 1));
        bool inBlock = false;
        for (int p = 0; p < m_iPendingCount; ++p) {
            inBlock |= r.Address() >= m_wPendingAddr[p] &&
                       r.Address() < DWORD{m_wPendingAddr[p]} + m_wPendingLen[p];
        }
        if (r.InUse() && inBlock && MP_OTPWriteEnale() &&
            !VoidOTPBytes(OTPECCRecordAddress(k) + 3, 1)) {
            ReadFailed();
            return 0;
        }
    }
    return 1;
}

BOOL CMpFlow_OTP::MP_OTPDropParts() {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPDropParts");
    // 0xFF over a blank or a live flag reads 0xFF: dead.
    const BYTE dead = OTP_VD_DEAD;
    for (int p = 0; p < m_iPendingCount; ++p) {
        TraceLog(&scope, L"Drop %d\n", m_iPendingEntries[p]);
        if (MP_OTPWriteEnale())
            ProgramOTP(OTPVDEntryAddress(m_iPendingEntries[p]) + 4, 1, OTP_TABLE_WRITE_MODE, &dead);
    }
    BOOL voided = VoidPendingRecords();
    if (!voided) TraceLog(&scope, L"Drop Records Fail\n");
    m_iPendingCount = 0;
    return voided;
}

BOOL CMpFlow_OTP::RetireOlderBlocks() {
    BYTE table[OTP_VD_TABLE_SIZE];
    BYTE records[OTP_ECC_TABLE_SIZE];
    if (!ReadVDTable(table, 0) || !ReadECCTable(records, 0)) return !ReadFailed();
    for (int e = 0; e < OTP_VD_COUNT; ++e) {
        OTPVDEntry entry = OTPVDEntry::From(table + OTP_VD_ENTRY_SIZE * e);
        bool pendingKind = false, pending = false;
        for (int p = 0; p < m_iPendingCount; ++p) {
            pendingKind |= entry.byFlag == m_byPendingFlags[p];
            pending |= e == m_iPendingEntries[p];
        }
        if (!entry.IsLive() || !pendingKind || pending) continue;
        // The block is never read again: its repairs go with it.
        for (int k = 1; k <= OTP_ECC_COUNT; ++k) {
            OTPECCRecord r = OTPECCRecord::From(records + OTP_ECC_RECORD_SIZE * (k - 1));
            DWORD a = r.Address();
            if (!r.InUse() || a < entry.Address() || a >= DWORD{entry.Address()} + entry.Length())
                continue;
            if (MP_OTPWriteEnale() && !VoidOTPBytes(OTPECCRecordAddress(k) + 3, 1))
                return !ReadFailed();
        }
        // Programming the opposite flag over a live flag gives 0xFF: the block is retired.
        BYTE opposite = entry.byFlag == OTP_VD_CODE ? OTP_VD_CONFIG : OTP_VD_CODE;
        if (MP_OTPWriteEnale())
            ProgramOTP(OTPVDEntryAddress(e) + 4, 1, OTP_TABLE_WRITE_MODE, &opposite);
    }
    return 1;
}

void CMpFlow_OTP::MP_OTPFailAction(WORD length) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPFailAction");
    TraceLog(&scope, L"MP_OTPWrite Fail\n");
    if (m_bWriteStarted != 1) return;
    if (!MP_OTPWriteBlockFail(m_wCurAddr, length)) TraceLog(&scope, L"MP_OTPWriteBlock Fail\n");
    MP_OTPClearCurECC(m_wCurAddr, length);
    ReadFailed();
}

WORD CMpFlow_OTP::ProgrammedLength(WORD start, WORD length) {
    // Cells after the last one that reads programmed are still blank and stay free; a stretch
    // that cannot be read is taken whole.
    std::vector<BYTE> cells(length);
    for (DWORD done = 0; done < length;) {
        DWORD chunk = std::min<DWORD>(OTP_CHUNK_SIZE, length - done);
        if (!OTPRead(start + done, chunk, cells.data() + done)) return length;
        done += chunk;
    }
    while (length > 0 && cells[length - 1] == 0) --length;
    return length;
}

BOOL CMpFlow_OTP::MP_OTPWriteBlockFail(WORD curAddr, WORD length) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPWriteBlockFail");
    WORD start = m_wStartAddr;
    // The block up to the cell where programming stopped, which kept its blank value; the whole
    // block when the stop address is none or lies outside it.
    WORD deadLength = length;
    if (curAddr != 0xFFFF && curAddr >= start && curAddr - start < length) {
        deadLength = static_cast<WORD>(curAddr - start);
    }
    deadLength = ProgrammedLength(start, deadLength);
    // Nothing was programmed: the entry stays free for the next block.
    if (deadLength == 0) return 1;
    BYTE entry[OTP_VD_ENTRY_SIZE] = {static_cast<BYTE>(start >> 8), static_cast<BYTE>(start),
                                     static_cast<BYTE>(deadLength >> 8),
                                     static_cast<BYTE>(deadLength), OTP_VD_DEAD};
    std::memcpy(m_byCurVD, entry, sizeof entry);
    if (!MP_OTPWriteEnale()) {
        NotifyUI(WM_UI_FAIL, IDS_OTP_LOCKED, 0);
        return 0;
    }
    if (ProgramOTP(OTPVDEntryAddress(m_iSelBlock), OTP_VD_ENTRY_SIZE, OTP_TABLE_WRITE_MODE,
                   m_byCurVD) != 0) {
        return MP_OTPReduantVDFlag(m_iSelBlock);
    }
    return 1;
}

BOOL CMpFlow_OTP::MP_OTPClearCurECC(WORD curAddr, WORD length) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPClearCurECC");
    BYTE table[OTP_ECC_TABLE_SIZE];
    ReadECCTable(table, 0xFF);
    WORD start = m_wStartAddr;
    WORD end = curAddr != 0xFFFF ? curAddr : static_cast<WORD>(start + length);
    BYTE listed[OTP_MAX_REPAIRS] = {};
    DWORD count = 0;
    for (int k = 1; k <= OTP_ECC_COUNT && count < OTP_MAX_REPAIRS; ++k) {
        OTPECCRecord record = OTPECCRecord::From(table + OTP_ECC_RECORD_SIZE * (k - 1));
        if (!record.InUse() || record.Address() < start || record.Address() >= end) continue;
        listed[count++] = static_cast<BYTE>(k);
        TraceLog(&scope, L"byActualECCNum is %d\n", count);
        TraceLog(&scope, L"i is %d\n", k);
        TraceLog(&scope, record.byValue ? L"--------\n" : L"----\n");
    }
    for (DWORD i = 0; i < count; ++i) {
        TraceLog(&scope, L"byECCNo is %d\n", listed[i]);
        if (MP_OTPWriteEnale() && !VoidOTPBytes(OTPECCRecordAddress(listed[i]) + 3, 1)) break;
    }
    return 1;
}
