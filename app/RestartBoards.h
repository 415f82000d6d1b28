// The boards on which a passed update offers to restart Windows: 43 texts "VID_xxxx&PID_xxxx"
// (upper-case hexadecimal), checked in order. The first 11 are the maker's own boards with a
// built-in image (the 7A4C rows of the firmware-name table); 32 rows are boards of three other
// companies.
#pragma once
#include <string>
#include <vector>

#include "platform/mfc/cstring.h"

const std::vector<std::wstring>& RestartBoards();
// The first board text that entry contains (case-sensitive), or -1.
int FindRestartBoard(const CString& entry);
