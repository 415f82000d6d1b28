/*
 * Builds the board list once, on first use. It holds one text per firmware-name row starting
 * "FFU_7A4C_", then consecutive product ids from three vendor ranges. FindRestartBoard returns the
 * first index whose text occurs in the entry.
 */
#include "app/RestartBoards.h"

#include <cwchar>
#include <string>

#include "support/FirmwareNames.h"

namespace {

// The other companies' boards: vendor id, first product id, how many in a row.
struct BoardRange {
    unsigned vid;
    unsigned firstPid;
    unsigned count;
};
// The three ranges give 11, 11 and 10 texts; for example, 0x7B21 runs from PID 0x0101 through
// 0x010B.
const BoardRange kOtherBoards[] = {
    {0x7B21, 0x0101, 11},
    {0x7C35, 0x2001, 11},
    {0x7D48, 0x0A01, 10},
};

std::wstring BoardText(unsigned vid, unsigned pid) {
    // 18 wide characters hold the 17-character text plus its terminator when each id fits four hex
    // digits.
    wchar_t text[18];
    std::swprintf(text, 18, L"VID_%04X&PID_%04X", vid, pid);
    return text;
}

std::vector<std::wstring> MakeBoards() {
    std::vector<std::wstring> boards;
    const std::string prefix = "FFU_7A4C_";
    for (const FirmwareNameRow& row : kFirmwareNames) {
        const std::string name = row.name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // The row name after the prefix becomes the product part: "FFU_7A4C_0012" gives
        // "VID_7A4C&PID_0012".
        boards.push_back(L"VID_7A4C&PID_" + std::wstring(name.begin() + prefix.size(), name.end()));
    }
    for (const BoardRange& range : kOtherBoards) {
        for (unsigned i = 0; i < range.count; ++i) {
            boards.push_back(BoardText(range.vid, range.firstPid + i));
        }
    }
    return boards;
}

}  // namespace

const std::vector<std::wstring>& RestartBoards() {
    static const std::vector<std::wstring> boards = MakeBoards();
    return boards;
}

int FindRestartBoard(const CString& entry) {
    const std::vector<std::wstring>& boards = RestartBoards();
    for (size_t i = 0; i < boards.size(); ++i) {
        if (entry.Find(boards[i].c_str()) >= 0) return static_cast<int>(i);
    }
    return -1;
}
