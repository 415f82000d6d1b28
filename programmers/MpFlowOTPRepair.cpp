// The repair side of the OTP write engine: the budget of repairs a new block may use, the
// reserved records inside the block, the analysis of the fail-address reply after every chunk
// into eight pending-repair slots, one ECC record per pending repair, and the application of the
// records to data read back.
#include <cstring>

#include "device/DevLib.h"
#include "programmers/OTPInfo.h"
#include "programmers/OTPTrace.h"
#include "worker/StatusReport.h"

namespace {

// Lowest pending-repair slot not in use, -1 when all are.
int FreeSlot(const DWORD* flags) {
    // Slots are taken in index order, so pending repairs fill from slot 0 upward.
    for (DWORD s = 0; s < OTP_MAX_REPAIRS; ++s) {
        if (!flags[s]) return static_cast<int>(s);
    }
    return -1;
}

}  // namespace

// Resets every pending-repair slot to unused, with address 0xFFFF and value 0. It must run before
// a block's chunks are analysed, or slots left from an earlier block would be matched as already
// pending.
void CMpFlow_OTP::MP_OTPInit() {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPInit");
    for (WORD& address : m_wFailAddr) address = 0xFFFF;
    std::memset(m_byFailValue, 0, sizeof m_byFailValue);
    std::memset(m_bFailFlag, 0, sizeof m_bFailFlag);
}

// Counts the table for a block. Every in-use record below start takes one off the OTP_MAX_REPAIRS
// budget, which never goes below 0. A reserved record (in use, value 0) counts as virtual below
// end, and as sub from end up to OTP_CODE_AREA_SIZE. A free record counts as virtual. Example: two
// in-use records below start give m_uActualECCNum 8 − 2 = 6.
BOOL CMpFlow_OTP::MP_OTPGetTotalErrorNum(WORD start, WORD length) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPGetTotalErrorNum");
    ReadECCTable(m_byECCTable, 0xFF);
    m_uActualECCNum = OTP_MAX_REPAIRS;
    m_uVirtualECCNum = 0;
    m_uSubECCNum = 0;
    // end is held as a DWORD so that start + length does not wrap; for example 0xFF00 + 0x200
    // gives 0x10100.
    DWORD end = static_cast<DWORD>(start) + length;
    for (int k = 1; k <= OTP_ECC_COUNT; ++k) {
        OTPECCRecord r = OTPECCRecord::From(m_byECCTable + OTP_ECC_RECORD_SIZE * (k - 1));
        DWORD a = r.Address();
        TraceLog(&scope, L"ECC Data 0x%x  %d %d\n", a, r.byValue, r.byMarker);
        // Any in-use record below start takes this branch whatever its value. In-use records at or
        // above start with a nonzero value are not counted at all.
        if (r.InUse() && a < start) {
            if (m_uActualECCNum != 0) {
                --m_uActualECCNum;
                TraceLog(&scope, L"m_uActualECCNum is %d\n", m_uActualECCNum);
                TraceLog(&scope, L"i is %d\n", k);
                TraceLog(&scope, r.byValue ? L"--------\n" : L"----\n");
            }
        } else if (r.InUse() && r.byValue == 0) {
            if (a < end) {
                ++m_uVirtualECCNum;
            } else if (a < OTP_CODE_AREA_SIZE) {
                ++m_uSubECCNum;
            }
        } else if (r.IsFree()) {
            ++m_uVirtualECCNum;
        }
    }
    TraceLog(&scope, L"m_uActualECCNum is %d m_uVirtualECCNum is %d m_uSubECCNum %d\n",
             m_uActualECCNum, m_uVirtualECCNum, m_uSubECCNum);
    return 1;
}

// For each reserved record whose address lies in [start, end), reads the OTP cell and adjusts the
// image byte at address − start. data must hold at least length bytes.
void CMpFlow_OTP::MP_OTPConvertBinaryData(WORD start, WORD length, BYTE* data) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPConvertBinaryData");
    BYTE table[OTP_ECC_TABLE_SIZE];
    ReadECCTable(table, 0xFF);
    DWORD end = static_cast<DWORD>(start) + length;
    for (int k = 0; k < OTP_ECC_COUNT; ++k) {
        OTPECCRecord r = OTPECCRecord::From(table + OTP_ECC_RECORD_SIZE * k);
        WORD a = r.Address();
        if (!r.InUse() || r.byValue != 0 || a < start || a >= end) continue;
        TraceLog(&scope, L"ErrAddr 0x%04x\n", a);
        BYTE otpByte = 0xFF;  // no device: every bit counts as set
        ReadOTPCounted(a, 1, &otpByte);
        data[a - start] = MP_ChangeBinaryData(otpByte, data[a - start], a);
        TraceLog(&scope, L"Change Data\n");
    }
}

// Clears from the image byte every bit already set in the OTP cell, then queues a repair with the
// adjusted value. Example: OTP 0x05 with image 0x0F gives 0x0A.
BYTE CMpFlow_OTP::MP_ChangeBinaryData(BYTE otpByte, BYTE imageByte, WORD address) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_ChangeBinaryData");
    TraceLog(&scope, L"byBinaryData is 0x%02x byOTPData is 0x%02x\n", imageByte, otpByte);
    // Bits the bad cell already holds are not asked for again.
    for (int bit = 0; bit < 8; ++bit) {
        if (otpByte & (1 << bit)) {
            TraceLog(&scope, L"byTestBit TRUE\n");
            imageByte = static_cast<BYTE>(imageByte & ~(1 << bit));
        }
    }
    MP_OTPReduceErrNum(address, imageByte);
    TraceLog(&scope, L"byBinaryData is 0x%02x\n", imageByte);
    return imageByte;
}

void CMpFlow_OTP::MP_OTPReduceErrNum(WORD address, BYTE value) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPReduceErrNum");
    int slot = FreeSlot(m_bFailFlag);
    if (slot < 0) {
        // Eight repairs pending already: the address stays unrepaired and the compare finds it.
        TraceLog(&scope, L"No Free Slot 0x%04x\n", address);
        return;
    }
    TraceLog(&scope, L"Before m_uExecECCNum is %d\n", m_uExecECCNum);
    TraceLog(&scope, L"Before m_uTotalErrorNum is %d\n", m_uTotalErrorNum);
    // The budget stops at 0 rather than wrapping into a huge mode for the chip.
    if (m_uExecECCNum) --m_uExecECCNum;
    // The total still grows when the budget has already reached 0.
    ++m_uTotalErrorNum;
    TraceLog(&scope, L"After m_uExecECCNum is %d\n", m_uExecECCNum);
    TraceLog(&scope, L"After m_uTotalErrorNum is %d\n", m_uTotalErrorNum);
    m_wFailAddr[slot] = address;
    m_byFailValue[slot] = value;
    m_bFailFlag[slot] = 1;
    TraceLog(&scope, L"Record ECC m_wFailAddr 0x%04x m_byFailValue 0x%02x\n", address, value);
}

// Pending addresses that the reply lists again are taken off the reply's count, one per matching
// slot. What remains must fit the budget, which then shrinks by that amount. Each new listed
// address then fills a free slot with the chunk's byte. Example: a count of 3 listing 0x120, 0x121
// and 0x130, with 0x121 pending, leaves 2; a budget of 5 drops to 3.
BOOL CMpFlow_OTP::MP_OTPAnalyzeECC(WORD chunkStart, WORD chunkLength, const BYTE* chunkData) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPAnalyzeECC");
    OTPFailAddrReply reply;
    // Without a handle no reply is requested, and the reply keeps the contents it was constructed
    // with.
    if (m_hDevice) DevLib_OTPPrgmFailAddr(m_hDevice, OTP_FAIL_REPLY_SIZE, reply.bytes);
    m_uCurErrorNum = reply.Count();
    TraceLog(&scope, L"Before m_uCurErrorNum is %d\n", m_uCurErrorNum);
    // The count can exceed the address fields, and only the listed addresses can be stored. The
    // loop below stops when they run out, even if the count is still above 0.
    int listed = reply.Count() < OTP_FAIL_REPLY_FIELDS ? reply.Count() : OTP_FAIL_REPLY_FIELDS;
    auto pending = [this](WORD address) {
        for (DWORD s = 0; s < OTP_MAX_REPAIRS; ++s) {
            if (m_bFailFlag[s] && m_wFailAddr[s] == address) return true;
        }
        return false;
    };
    for (DWORD s = 0; s < OTP_MAX_REPAIRS; ++s) {
        if (!m_bFailFlag[s]) continue;
        for (int f = 0; f < listed; ++f) {
            if (reply.Address(f) == m_wFailAddr[s]) {
                TraceLog(&scope, L"Reduant Addr Again\n");
                if (m_uCurErrorNum) --m_uCurErrorNum;
                break;
            }
        }
    }
    TraceLog(&scope, L"After m_uCurErrorNum is %d\n", m_uCurErrorNum);
    if (m_uCurErrorNum == 0) {
        TraceLog(&scope, L"No Error Num\n");
        return 1;
    }
    if (m_uCurErrorNum > m_uExecECCNum) {
        m_wCurAddr = reply.StopAddress();
        TraceLog(&scope, L"m_uCurErrorNum > m_uExecECCNum\n");
        TraceLog(&scope, L"m_wCurAddr is 0x%x\n", m_wCurAddr);
        NotifyUI(WM_UI_FAIL, IDS_ERROR_NUM_EXCEED_8, 0);
        return 0;
    }
    TraceLog(&scope, L"Before m_uExecECCNum is %d\n", m_uExecECCNum);
    TraceLog(&scope, L"Before m_uTotalErrorNum is %d\n", m_uTotalErrorNum);
    m_uExecECCNum -= m_uCurErrorNum;
    m_uTotalErrorNum += m_uCurErrorNum;
    TraceLog(&scope, L"After m_uExecECCNum is %d\n", m_uExecECCNum);
    TraceLog(&scope, L"After m_uTotalErrorNum is %d\n", m_uTotalErrorNum);
    for (int f = 0; f < listed && m_uCurErrorNum > 0; ++f) {
        WORD address = reply.Address(f);
        if (pending(address)) continue;
        int slot = FreeSlot(m_bFailFlag);
        // Only the chunk just programmed can fail; any other address is a reply not to trust.
        if (slot < 0 || address < chunkStart || address - chunkStart >= chunkLength) {
            TraceLog(&scope, L"Invalid Addr\n");
            m_wCurAddr = reply.StopAddress();
            NotifyUI(WM_UI_FAIL, IDS_FAIL_ADDRESS, 0);
            return 0;
        }
        TraceLog(&scope, L"index i is %d\n", slot);
        TraceLog(&scope, L"index j is %d\n", f);
        m_wFailAddr[slot] = address;
        m_byFailValue[slot] = chunkData[address - chunkStart];
        m_bFailFlag[slot] = 1;
        TraceLog(&scope, L"Record ECC m_wFailAddr 0x%04x m_byFailValue 0x%02x\n", address,
                 m_byFailValue[slot]);
        --m_uCurErrorNum;
    }
    return 1;
}

// Walks the slots upward. Detail returns 0 when a record was written, which advances to the next
// slot. It returns 1 when the record failed and was voided, which retries the same slot on a later
// record. It returns 2 when no record is left and 3 when the device is locked. Flags are not
// cleared. The walk succeeds once the total reaches 0 or past the last slot.
BOOL CMpFlow_OTP::MP_OTPReduant() {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPReduant");
    DWORD s = 0;
    TraceLog(&scope, L"index is %d\n", s);
    for (;;) {
        if (!m_bFailFlag[s]) {
            ++s;
        } else {
            TraceLog(&scope, L"wErrAddr is 0x%x, byValue is %d\n", m_wFailAddr[s],
                     m_byFailValue[s]);
            int r = MP_OTPReduantDetail(m_wFailAddr[s], m_byFailValue[s]);
            if (r == 3) return 0;
            if (r == 0) {
                TraceLog(&scope, L"MP_OTPReduantDetail Success\n");
                if (m_uVirtualECCNum) --m_uVirtualECCNum;
                if (m_uTotalErrorNum) --m_uTotalErrorNum;
                ++s;
            } else if (r == 1) {
                TraceLog(&scope, L"MP_OTPReduantDetail Fail Extern\n");
                if (m_uVirtualECCNum) --m_uVirtualECCNum;
            }
            if (r != 2 && m_uTotalErrorNum == 0) {
                TraceLog(&scope, L"m_uCurErrorNum become zero\n");
                return 1;
            }
            // r 2: no record was left to take the repair.
            if (r == 2 || m_uVirtualECCNum < m_uTotalErrorNum || m_uVirtualECCNum == 0) {
                TraceLog(&scope, L"m_uVirtualECCNum lower m_uCurErrorNum\n");
                NotifyUI(WM_UI_FAIL, IDS_ECC_NUM_LOWER, 0);
                return 0;
            }
        }
        TraceLog(&scope, L"index is %d\n", s);
        if (s > OTP_MAX_REPAIRS - 1) {
            TraceLog(&scope, L"FailFlag Exceed 7 Condition2\n");
            return 1;
        }
    }
}

// Tries records in table order. The first one that is either reserved for this address or free is
// programmed with the address's high byte, its low byte, the value and the in-use marker.
int CMpFlow_OTP::MP_OTPReduantDetail(WORD address, BYTE value) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPReduantDetail");
    ReadECCTable(m_byECCTable, 0xFF);
    if (!MP_OTPWriteEnale()) {
        NotifyUI(WM_UI_FAIL, IDS_OTP_LOCKED, 0);
        return 3;
    }
    for (int k = 1; k <= OTP_ECC_COUNT; ++k) {
        OTPECCRecord r = OTPECCRecord::From(m_byECCTable + OTP_ECC_RECORD_SIZE * (k - 1));
        TraceLog(&scope, L"ECC Data 0x%x  %d %d\n", r.Address(), r.byValue, r.byMarker);
        BYTE record[OTP_ECC_RECORD_SIZE] = {static_cast<BYTE>(address >> 8),
                                            static_cast<BYTE>(address), value, OTP_ECC_IN_USE};
        if (r.InUse() && r.byValue == 0 && r.Address() == address) {
            // A reserved record takes the image's own byte, not the adjusted one programmed.
            DWORD offset = static_cast<WORD>(address - m_wStartAddr);
            if (m_pImageCopy && offset < m_uImageCopySize) record[2] = m_pImageCopy[offset];
            TraceLog(&scope, L"Write ECC Condition 1 %d byValue %d\n", k, record[2]);
        } else if (r.IsFree()) {
            TraceLog(&scope, L"Write ECC Condition 2 %d byValue %d\n", k, value);
        } else {
            continue;
        }
        if (ProgramOTP(OTPECCRecordAddress(k), OTP_ECC_RECORD_SIZE, OTP_TABLE_WRITE_MODE,
                       record) == 0) {
            TraceLog(&scope, L"Success\n");
            return 0;
        }
        TraceLog(&scope, L"Fail HW Error\n");
        // A record that cannot be read to be voided must not be taken for voided.
        if (!VoidOTPBytes(OTPECCRecordAddress(k) + 3, 1)) return 2;
        return 1;
    }
    TraceLog(&scope, L"No ECC Record Left\n");
    return 2;
}

// Overwrites buffer bytes with the values of in-use records that fall in [start, end). Records are
// read in table order, so a later record for the same address wins. buffer must hold at least
// length bytes.
void CMpFlow_OTP::MP_OTPGetCorrectCodeData(WORD start, WORD length, BYTE* buffer) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPGetCorrectCodeData");
    DWORD end = static_cast<DWORD>(start) + length;
    for (int k = 1; k <= OTP_ECC_COUNT; ++k) {
        BYTE bytes[OTP_ECC_RECORD_SIZE] = {};
        ReadOTPCounted(OTPECCRecordAddress(k), OTP_ECC_RECORD_SIZE, bytes);
        OTPECCRecord r = OTPECCRecord::From(bytes);
        if (r.InUse() && r.Address() >= start && r.Address() < end) {
            buffer[r.Address() - start] = r.byValue;
        }
    }
}
