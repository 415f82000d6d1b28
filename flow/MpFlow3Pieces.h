// What the EEPROM and NOR steps share: the loop over pieces from offset 0 with a stop check before
// each, the device call and the step's share of the progress bar after each; the whole data step
// around it; the tag step.
#pragma once
#include <algorithm>

#include "flow/DevFlow.h"
#include "flow/MpFlow3.h"
#include "worker/StatusReport.h"

namespace mpflow3 {

// base + done * span / total, unsigned, wide enough for any size.
inline DWORD Progress(DWORD base, DWORD span, DWORD done, DWORD total) {
    return base + static_cast<DWORD>(static_cast<unsigned long long>(done) * span / total);
}

// Calls move(offset, length) for each piece of size bytes; 0 on a stop or a failed piece, else
// the last call's result. The progress is base + done * span / progressTotal.
template <typename Move>
BOOL MovePieces(DWORD size, DWORD piece, DWORD base, DWORD span, DWORD progressTotal, Move move) {
    BOOL result = 0;
    for (DWORD offset = 0; offset < size; offset += piece) {
        if (IsStopRequested()) return 0;
        DWORD length = std::min(piece, size - offset);
        result = move(offset, length);
        if (!result) return 0;
        NotifyUI(WM_UI_PROGRESS, Progress(base, span, offset + length, progressTotal), 0);
    }
    return result;
}

// A data step: its status id, 0 for an empty size, else the pieces through one of the flow's
// retrying reads or writes at data + offset, to device address offset.
template <typename Byte>
BOOL DataStep(CMpFlow& flow, DWORD statusId, DWORD piece, DWORD base, DWORD span,
              BOOL (CMpFlow::*retry)(DWORD, DWORD, Byte*), Byte* data, DWORD size) {
    NotifyUI(WM_UI_STATUS, statusId, 0);
    if (size == 0) return 0;
    return MovePieces(size, piece, base, span, size, [&](DWORD offset, DWORD length) {
        return (flow.*retry)(offset, length, data + offset);
    });
}

// A tag step: "Write Tag", then the device library's tag write of the memory; 0 without a device.
inline BOOL TagStep(CMpFlow& flow, int (*writeTag)(DWORD hDevice, DWORD flags)) {
    NotifyUI(WM_UI_STATUS, IDS_STEP_WRITE_TAG, 0);
    if (!flow.m_hDevice) return 0;
    return writeTag(flow.m_hDevice, flow.m_uDevIndex);
}

inline bool AllErased(const BYTE* data, DWORD length) {
    return std::all_of(data, data + length, [](BYTE b) { return b == 0xFF; });
}

}  // namespace mpflow3
