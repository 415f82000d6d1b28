// The loop that the EEPROM and NOR data steps share: pieces from offset 0, a stop check before
// each, the device call, and the step's share of the progress bar after each.
#pragma once
#include <algorithm>

#include "flow/DevFlow.h"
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

inline bool AllErased(const BYTE* data, DWORD length) {
    return std::all_of(data, data + length, [](BYTE b) { return b == 0xFF; });
}

}  // namespace mpflow3
