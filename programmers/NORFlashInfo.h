// NOR flash memory-info leaf (memory type 1, bus type 0). Its one real operation is the download
// of the record's file image; read, erase and update report success without touching the device,
// and the silent operations are the defaults ("Not Support!").
#pragma once
#include "programmers/FlashInfo.h"

class CNORFlashInfo_USB : public CFlashInfo {
public:
    BOOL Read() override { return 1; }
    BOOL Erase() override { return 1; }
    BOOL Update() override { return 1; }
    BOOL Download() override { return FFU_NORDownload(); }
    virtual BOOL Reserved_ReturnTRUE(DWORD) { return 1; }

    // Erase, empty check, write, read back and compare, tag (unless the record's no-tag flag is
    // set), reset into the new code, as the step mask asks; one WM_UI_FAIL with the failed step's
    // id. An image that is missing or empty fails with 41530 before the chip is touched.
    BOOL FFU_NORDownload();
};
