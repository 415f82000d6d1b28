// The EEPROM update-sequence layer, first below CDevFlow in every memory-info leaf: the 16-bit
// EEPROM update (write protect off, write with 0xFF at offset 1, read back, compare, tag, write
// protect on, reset into the new code).
#pragma once
#include "flow/DevFlow.h"

class CMpFlow_Eeprom : public CDevFlow {
public:
    // Status ids of the EEPROM programmers.
    static constexpr DWORD IDS_LOAD_FILE_FAIL = 41530;  // "Load File Data Fail!"
    static constexpr DWORD IDS_PARSE_FW_FILE_FAIL = 41531;  // "Parse FW File Fail!"
    static constexpr DWORD IDS_MALLOC_DATA_FAIL = 41708;  // "Malloc Data Fail!"
    static constexpr DWORD IDS_COMPARE_DATA_FAIL = 41709;  // "Compare Data Fail!"
    static constexpr DWORD IDS_DISABLE_WP_FAIL = 41710;  // "Disable Write Protect Fail!"
    static constexpr DWORD IDS_ENABLE_WP_FAIL = 41711;  // "Enable Write Protect Fail!"
    static constexpr DWORD IDS_WRITE_TAG_FAIL = 41712;  // "Write Tag Fail!"
    static constexpr DWORD IDS_FW_NOT_FOR_DEVICE = 41715;  // "Firmware is not for the device!"
    static constexpr DWORD IDS_CHECK_EMPTY_FAIL = 41717;  // "Check Empty Fail!"
    static constexpr DWORD IDS_RESET_TO_NEW_CODE = 41724;  // "Reset to new code"
    static constexpr DWORD IDS_READ_EEPROM_FAIL = 41802;  // "Read EERPOM Fail!"
    static constexpr DWORD IDS_ERASE_EEPROM_FAIL = 41803;  // "Erase EEPROM Fail!"
    static constexpr DWORD IDS_UPDATE_EEPROM_FAIL = 41804;  // "Update EEPROM Data Fail!"
    static constexpr DWORD IDS_READ_EEPROM_PASS = 41851;  // "Read EEPROM Code Succeed."
    static constexpr DWORD IDS_ERASE_EEPROM_PASS = 41852;  // "Erase EEPROM Code Succeed."
    static constexpr DWORD IDS_UPDATE_EEPROM_PASS = 41853;  // "Update EEPROM Code Succeed."
    static constexpr DWORD IDS_DOWNLOAD_EEPROM_PASS = 41854;  // "Download EEPROM Code Succeed."

    // The signature byte the EEPROM tag puts at address 1.
    static constexpr DWORD EEPROM_TAG_ADDRESS = 1;
    static constexpr BYTE EEPROM_TAG = 0xA5;

    // Makes the read-back buffer length bytes long, then runs EE16_UpdateEx. 0xFF is left at
    // offset 1 of image.
    BOOL EE16_Update(BYTE* image, DWORD length);
    // The sequence with its clean-up: a failure switches the data control size back to 8 and the
    // write protect on again, then posts its id. An image of fewer than 2 bytes fails with 41530
    // before the chip is touched.
    BOOL EE16_UpdateEx(BYTE* image, DWORD length);
    // The steps; a failure leaves its id in errorId. resetFailed is set when the final reset was
    // the step that failed.
    BOOL EE16_UpdateEx_Cmd2(BYTE* image, DWORD length, DWORD& errorId, bool& resetFailed);

    // The device's firmware version record (GetFwInfoCodeVersion of its status block), refreshed
    // at the end of the downloads.
    BYTE m_FwCodeVersion[8] = {};

protected:
    // Reads the status block (zeroed first; unread without a device) into m_FwCodeVersion.
    void StoreFwCodeVersion();
    // The data control size of the extension unit, when a device is open.
    void SetDataControlSize(DWORD size);
    // "Reset to new code" and the reset into it; FALSE when the reset fails.
    BOOL ResetToNewCode();
    // The end of a read: the reset into the new code (FALSE with 41512 when it fails); exactly 1
    // keeps the read-back buffer (outside the command line), then 100 % and the pass id.
    BOOL FinishReadInNewCode(DWORD passId);
};
