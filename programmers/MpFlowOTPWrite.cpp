// The OTP write engine's main path: the space pre-checks, the choice of VD entry and start, the
// chunked programming of a part with its repair budget, the read-back and compare, and the
// chunked reads.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "device/DevLib.h"
#include "programmers/OTPInfo.h"
#include "programmers/OTPTrace.h"
#include "platform/user/messagebox.h"
#include "worker/StatusReport.h"

OTPWritePartInfo OTPWritePart;

namespace {

// Yes to a low-space question; No is the default answer.
bool OperatorContinues(const wchar_t* question) {
    return AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

DWORD Progress(DWORD done, DWORD length) {
    return 10 + static_cast<DWORD>(static_cast<unsigned long long>(done) * 80 / length);
}

}  // namespace

BOOL CMpFlow_OTP::OTP_CheckSpaceAndUpdate(BYTE* data, WORD length) {
    // The same figures the space reports give; read failures leave no figure: the write fails
    // as a read.
    ResetOTPReadFailures();
    DWORD freeBytes = ComputeOTPSpace(MP_OTPGetOccupiedCodeBytes(), {}, 0, false).free;
    int freeVD = MP_OTPGetFreeVDNum();
    if (ReadFailed()) return 0;
    if (freeVD == 0) {
        AfxMessageBox(L"No Available VD Block!", MB_OK);
        return MP_OTPRefuseUpdate();
    }
    if (!m_bLowSpaceAnswered && !MP_OTPOperatorContinues(freeBytes, freeVD))
        return MP_OTPRefuseUpdate();
    return OTP_UpdateEx_Cmd2(data, length);
}

BOOL CMpFlow_OTP::MP_OTPOperatorContinues(DWORD freeBytes, int freeVD) {
    if (freeBytes <= OTP_LOW_SPACE &&
        !OperatorContinues(L"OTP Code Size Less than 5K,\nContinue to Update!")) {
        return 0;
    }
    return freeVD > OTP_LOW_VD_ENTRIES ||
           OperatorContinues(L"OTP VD Block Less than 4,\nContinue to Update!");
}

BOOL CMpFlow_OTP::MP_OTPRefuseUpdate() {
    MP_ResetAndReopen(9, 0);
    NotifyUI(WM_UI_FAIL, IDS_WRITE_OTP_FAIL, 0);
    return 0;
}

BOOL CMpFlow_OTP::OTP_UpdateEx_Cmd2(BYTE* data, WORD length) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::OTP_UpdateEx_Cmd2");
    if (IsStopRequested()) {
        NotifyUI(WM_UI_FAIL, IDS_RESET_DEVICE_FAIL, 0);
        return 0;
    }
    if (!AllocReadBuffer(length)) {
        NotifyUI(WM_UI_FAIL, IDS_MALLOC_DATA_FAIL, 0);
        return 0;
    }
    // A failed read must not leave stale heap bytes to compare.
    std::memset(m_pReadBuffer, 0, length);
    if (!m_bHoldParts) m_iPendingCount = 0;
    if (!MP_OTPWrite(length, data)) {
        MP_OTPFailAction(length);
        return 0;
    }
    // A block that cannot be read back is not compared: it fails as a read.
    OTP_Veriry_Cmd2(m_wStartAddr, length, m_pReadBuffer);
    MP_OTPGetCorrectCodeData(m_wStartAddr, length, m_pReadBuffer);
    if (OTPReadFailures()) {
        MP_OTPFailAction(length);
        return 0;
    }
    bool same = m_pImageCopy && m_uImageCopySize >= length &&
                std::memcmp(m_pImageCopy, m_pReadBuffer, length) == 0;
    if (!same) {
        TraceLog(&scope, L"Compare OTP Code Fail\n");
        NotifyUI(WM_UI_FAIL, IDS_COMPARE_DATA_FAIL, 0);
        MP_OTPFailAction(length);
        return 0;
    }
    if (!MP_OTPWriteBlock(length)) {
        MP_OTPClearCurECC(m_wCurAddr, length);
        if (!OTPReadFailures()) NotifyUI(WM_UI_FAIL, IDS_WRITE_BLOCK_FAIL, 0);
        TraceLog(&scope, L"MP_OTPWriteBlock Fail\n");
        return 0;
    }
    // A part written alone goes live at once; the parts of a download go live together.
    return m_bHoldParts ? 1 : MP_OTPCommitParts();
}

BOOL CMpFlow_OTP::MP_OTPWrite(WORD length, BYTE* data) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPWrite");
    m_uTotalErrorNum = 0;
    m_wCurAddr = 0xFFFF;
    m_bWriteStarted = 0;
    ResetOTPReadFailures();
    if (!MP_CheckVDNUM() || ReadFailed()) return 0;
    if (!MP_CheckVDInfo(length) || ReadFailed()) return 0;
    if (MP_CheckOTPWriteInValid(m_wStartAddr)) {
        TraceLog(&scope, L"Last OTP Write Operation Abnomal\n");
        NotifyUI(WM_UI_FAIL, IDS_LAST_OTP_WRITE_ABNORMAL, 0);
        return 0;
    }
    TraceLog(&scope, L"wStartAddr is 0x%x\n", m_wStartAddr);
    TraceLog(&scope, L"wTotalLen  is 0x%x\n", 0);
    TraceLog(&scope, L"wLen  is 0x%x\n", length);
    MP_OTPInit();
    MP_OTPGetTotalErrorNum(m_wStartAddr, length);
    // With more than eight reserved records after the block the difference wraps and the free
    // records decide; the budget never exceeds the eight pending-repair slots.
    m_uExecECCNum = std::min({OTP_MAX_REPAIRS - m_uSubECCNum, m_uVirtualECCNum, OTP_MAX_REPAIRS});
    if (m_uExecECCNum == 0) TraceLog(&scope, L"0 == m_uExecECCNum\n");
    MP_OTPConvertBinaryData(m_wStartAddr, length, data);
    // A budget or a reserved cell taken from a table that could not be read: nothing programmed.
    if (ReadFailed()) return 0;
    m_bWriteStarted = 1;
    NotifyUI(WM_UI_STATUS, IDS_STEP_DOWNLOAD, 0);

    WORD cur = m_wStartAddr;
    for (DWORD written = 0; written < length;) {
        WORD chunk = static_cast<WORD>(std::min<DWORD>(OTP_CHUNK_SIZE, length - written));
        // The dead block of a failure ends where programming may have reached: before a chunk
        // that was never sent, after one that failed without a stop address.
        if (IsStopRequested()) {
            m_wCurAddr = cur;
            TraceLog(&scope, L"MP_OTPWriteWithRetry Fail 0x%x\n", cur);
            return 0;
        }
        if (!MP_OTPWriteWithRetry(cur, chunk, m_uExecECCNum, data + (cur - m_wStartAddr))) {
            if (m_wCurAddr == 0xFFFF) m_wCurAddr = static_cast<WORD>(cur + chunk);
            TraceLog(&scope, L"MP_OTPWriteWithRetry Fail 0x%x\n", cur);
            return 0;
        }
        cur = static_cast<WORD>(cur + chunk);
        written += chunk;
        if (OTPWritePart.bIsCode) NotifyUI(WM_UI_PROGRESS, Progress(written, length), 0);
    }
    m_wCurAddr = 0xFFFF;
    BOOL result = MP_OTPReduant();
    if (!result) TraceLog(&scope, L"MP_OTPReduant Fail\n");
    // A read that failed is posted (41928) by MP_OTPFailAction, once.
    return result && OTPReadFailures() == 0;
}

BOOL CMpFlow_OTP::MP_CheckVDNUM() {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_CheckVDNUM");
    ReadVDTable(m_byVDTable, 0xFF);
    m_uVDFlagNum = 0;
    for (int i = 0; i < OTP_VD_COUNT; ++i) {
        if (OTPVDEntry::From(m_byVDTable + OTP_VD_ENTRY_SIZE * i).IsBlank()) ++m_uVDFlagNum;
    }
    TraceLog(&scope, L"m_uVDFLagNum is %d\n", m_uVDFlagNum);
    if (m_uVDFlagNum == 0) {
        TraceLog(&scope, L"0 == m_uVDFlagNum\n");
        NotifyUI(WM_UI_FAIL, IDS_NOT_ENOUGH_VD_BLOCK, 0);
        return 0;
    }
    return 1;
}

BOOL CMpFlow_OTP::MP_CheckVDInfo(WORD length) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_CheckVDInfo");
    m_iPreSelBlock = MP_OTPGetLastValidVDIndex();
    // Entries are taken upward: a blank entry below a written one is a hole left by an entry
    // write that failed and could not be voided, and a block there would start below blocks
    // recorded above it.
    int first = OTP_VD_COUNT;
    while (first > 0 && OTPVDEntry::From(m_byVDTable + OTP_VD_ENTRY_SIZE * (first - 1)).IsBlank())
        --first;
    int i = 0;
    for (; i < OTP_VD_COUNT; ++i) {
        const BYTE* e = m_byVDTable + OTP_VD_ENTRY_SIZE * i;
        TraceLog(&scope, L"MP_CheckVDInfo 0x%x 0x%x 0x%x 0x%x 0x%x\n", e[0], e[1], e[2], e[3],
                 e[4]);
        BOOL valid = MP_OTPBlockValidAndSet(OTPVDEntryAddress(i), i);
        // An entry or record that could not be read or voided ends the walk (41928).
        if (ReadFailed()) return 0;
        if (valid && i >= first && OTPVDEntry::From(e).IsBlank()) break;
    }
    if (i == OTP_VD_COUNT) {
        TraceLog(&scope, L"value i is %d\n", i);
        TraceLog(&scope, L"Not Find Sel Block\n");
        NotifyUI(WM_UI_FAIL, IDS_NOT_FIND_VDBLOCK, 0);
        return 0;
    }
    m_iSelBlock = i;
    // The new block goes after every programmed cell and every live or pending block, not after
    // the entry below as recorded: a voided entry names no place and a dead one may name cells
    // that were never programmed.
    m_wStartAddr = static_cast<WORD>(MP_OTPGetOccupiedCodeBytes());
    TraceLog(&scope, L"m_iPreSelBlock is %d\n", m_iPreSelBlock);
    TraceLog(&scope, L"Find Sel Block\n");
    TraceLog(&scope, L"CheckVDInfo 0x%x  %d\n", m_wStartAddr, m_iSelBlock);
    if (static_cast<DWORD>(m_wStartAddr) + length > OTP_CODE_AREA_SIZE) {
        TraceLog(&scope, L"Exceed Code Length\n");
        m_iSelBlock = m_iPreSelBlock;
        NotifyUI(WM_UI_FAIL, IDS_CODE_EXCEED_MAX_LENGTH, 0);
        return 0;
    }
    return 1;
}

BOOL CMpFlow_OTP::MP_OTPBlockValidAndSet(DWORD entryAddress, int index) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPBlockValidAndSet");
    BYTE table[OTP_ECC_TABLE_SIZE];
    ReadECCTable(table, 0xFF);
    for (int k = 1; k <= OTP_ECC_COUNT; ++k) {
        OTPECCRecord record = OTPECCRecord::From(table + OTP_ECC_RECORD_SIZE * (k - 1));
        TraceLog(&scope, L"ECC Data 0x%x  %d %d\n", record.Address(), record.byValue,
                 record.byMarker);
        DWORD address = record.Address();
        if (record.InUse() && address >= entryAddress &&
            address <= entryAddress + OTP_VD_ENTRY_SIZE - 1) {
            // A void that fails stops here; its read is counted (OTPReadFailures) and
            // MP_CheckVDInfo posts it.
            if (!VoidOTPBytes(OTPVDEntryAddress(index) + 4, 1) ||
                !VoidOTPBytes(OTPECCRecordAddress(k) + 3, 1)) {
                TraceLog(&scope, L"Void Fail %d\n", index);
            }
            return 0;
        }
    }
    return 1;
}

BOOL CMpFlow_OTP::MP_CheckOTPWriteInValid(WORD start) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_CheckOTPWriteInValid");
    // Eight non-zero bytes in a row: an earlier write reached here without leaving its entry.
    DWORD run = 0;
    if (!MP_OTPAreaWritten(start, &run)) return 0;
    TraceLog(&scope, L"OTP wAddr 0x%x abnormal\n", run);
    return 1;
}

void CMpFlow_OTP::DelayOneMicrosecond() {
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::microseconds(1)) {
    }
}

BOOL CMpFlow_OTP::MP_OTPWriteEnale() {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPWriteEnale");
    DelayOneMicrosecond();
    BYTE status = 0xFF;  // no device: locked
    ReadMem(OTP_STATUS_REGISTER, 1, &status);
    if (status & OTP_LOCK_BIT) {
        TraceLog(&scope, L"Lock\n");
        return 0;
    }
    TraceLog(&scope, L"Not Lock\n");
    return 1;
}

BOOL CMpFlow_OTP::MP_OTPWriteWithRetry(WORD address, WORD length, DWORD mode,
                                       const BYTE* data) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::MP_OTPWriteWithRetry");
    if (!MP_OTPWriteEnale()) {
        m_wCurAddr = address;  // nothing of this chunk was sent
        NotifyUI(WM_UI_FAIL, IDS_OTP_LOCKED, 0);
        return 0;
    }
    // A chunk lost on the way shows at the compare after the read-back.
    if (m_hDevice) DevLib_OTPWrite(m_hDevice, address, static_cast<WORD>(mode), length, data);
    return MP_OTPAnalyzeECC(address, length, data);
}

BOOL CMpFlow_OTP::OTP_ReadEx_Cmd2(WORD start, WORD length, BYTE* buffer, BOOL showProgress) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::OTP_ReadEx_Cmd2", TRACE_FLOW);
    NotifyUI(WM_UI_STATUS, IDS_STEP_READ, 0);
    if (length == 0) return 0;
    for (DWORD done = 0; done < length;) {
        if (IsStopRequested()) return 0;
        DWORD chunk = std::min<DWORD>(OTP_CHUNK_SIZE, length - done);
        if (!ReadOTPCounted(start + done, chunk, buffer + done)) return 0;
        done += chunk;
        if (showProgress) NotifyUI(WM_UI_PROGRESS, Progress(done, length), 0);
    }
    return 1;
}

BOOL CMpFlow_OTP::OTP_Veriry_Cmd2(WORD start, WORD length, BYTE* buffer) {
    CTraceScope scope = OTPStepScope(L"CMpFlow_OTP::OTP_Veriry_Cmd2", TRACE_FLOW);
    return OTP_ReadEx_Cmd2(start, length, buffer, FALSE);
}
