// The top layers of the flow chain below the device-type info: bringing the device into the state
// in which a programmer may write it, and the OTP space text of the device listing.
#pragma once
#include "flow/MpFlow3.h"
#include "platform/kernel/types.h"
#include "platform/mfc/cstring.h"

class CTraceScope;

// Status ids of the ROM open.
constexpr DWORD IDS_WAIT_DEVICE_RESET = 41718;  // "Wait device to reset"
constexpr DWORD IDS_RESET_DEVICE_FAIL = 41512;  // "Reset Device Fail!"

// Size of the OTP code area.
constexpr DWORD OTP_CODE_AREA_SIZE = 0x3F60;

class CMpFlow4 : public CMpFlow3 {
public:
    // Non-zero when the device is ready for programming.
    BOOL MP_OpenRomDevice();

    // Register 0xD6AD of the 0xD011 chip: set bit 1 (and clear bit 5) when set, the reverse when
    // not. Nothing sets it yet; it starts at 0.
    DWORD m_bRegD6ADFlag = 0;

private:
    // FALSE when the register could not be read (it is then left as it is) or written.
    BOOL SetRegD6AD(bool setFlagBits);
    // The chip-specific preparations of a chip that already runs its ROM code.
    BOOL PrepareInRom(WORD key);
    // Clears the code marker of a 0xB013/0xB014 chip that boots from its flash.
    BOOL ClearCodeMarker();
    BOOL FailOpen(CTraceScope& scope, const wchar_t* line);
};

// Status id of an OTP whose figures could not be read.
constexpr DWORD IDS_READ_OTP_FAIL = 41928;  // "Read OTP Fail!"

// What one download of an image programs into the OTP: the bytes of its parts (not the file's
// padding) and the entries they take, one per part.
struct OTPDownloadSize {
    DWORD bytes = 0;
    int parts = 0;
};
// The parts of the image at the start of data; nothing when it holds no block to split.
OTPDownloadSize MeasureOTPDownload(const BYTE* data, DWORD size);

// Used and free OTP code bytes (used never past the code area, free never below 0) and how many
// downloads of an image still fit: bounded by the free bytes over the bytes one download programs
// and by the free entries over the entries it takes (a stretch cut off before its entry takes
// one entry of its own first).
struct OTPSpace {
    DWORD used = 0;
    DWORD free = 0;
    int times = 0;
};
OTPSpace ComputeOTPSpace(DWORD used, const OTPDownloadSize& download, int freeVdEntries,
                         bool cutStretch);
// The device listing's text (one line) and the command line's report (three lines); without an
// image (size 0) the listing tells no times.
CString FormatOTPSpaceText(const OTPSpace& space, DWORD imageSize);
CString FormatOTPSpaceReport(const OTPSpace& space);

class CMpFlow_Customize : public CMpFlow4 {
public:
    // The used OTP bytes (with a stretch written without its entry); writes the record's
    // device-status text, its programmable times counted in downloads of the record's image, or
    // "Read OTP Fail!" (and 0) when a read the figures need fails.
    DWORD MP_GetOTPSpaceText();
    // The OTP figures for downloads of the image in data; FALSE when a read they need fails
    // (also on a chip without OTP).
    BOOL MP_OTPReadSpace(const BYTE* data, DWORD size, OTPSpace& space);

    // Readers of the OTP VD table (flow/MpFlowOtpSpaceText.cpp; layout in programmers/OTPLayout.h).
    // Each takes the highest matching entry; 0 when none matches.
    // Length of the highest used entry (flag 0x55, 0xAA or 0xFF).
    DWORD MP_OTPGetLastVDLength();
    // Address of the highest used entry of this length.
    DWORD MP_OTPGetLastVDAddress(DWORD length);
    // Entries above the highest used one; 16 when none is used.
    int MP_OTPGetFreeVDNum();
    // Index of the highest entry with a non-zero flag that MP_OTPBlockValid accepts.
    int MP_OTPGetLastValidVDIndex();
    // FALSE when an ECC record, whatever its marker, names one of the entry's five bytes.
    BOOL MP_OTPBlockValid(DWORD entryAddress);
    // Length of the highest live code (TRUE) or configuration (FALSE) entry.
    DWORD MP_OTPGetVDLengthByFlag(BOOL code);
    // Address of the highest live entry of this length.
    DWORD MP_OTPGetVDAddressByLength(DWORD length);
    // End of the highest used block: MP_OTPGetLastVDAddress(L) + L with L its length.
    DWORD MP_OTPGetUsedCodeBytes();
    // TRUE when the area after start looks written: eight non-zero bytes in a row within its
    // first 256 bytes (a download cut off before it wrote its entry); runStart gets the first
    // address of that run.
    BOOL MP_OTPAreaWritten(DWORD start, DWORD* runStart = nullptr);
    // The end of a stretch written from start on without an entry (a part's block header at
    // start, or an area that looks written): the address after the last non-zero byte up to the
    // end of the code area; start when there is none.
    DWORD MP_OTPGetUnrecordedEnd(DWORD start);
    // The used code bytes with a stretch written after them without an entry: what the space
    // reports count and where the next block really goes.
    DWORD MP_OTPGetOccupiedCodeBytes();
    // The end of the recorded stretches (any used entry: live, retired or dead) that reach past
    // start within the code area; start when none does. Such bytes are never a cut-off stretch.
    DWORD MP_OTPGetRecordedEndAfter(DWORD start);
    // OTPRead for the readers above, counting the reads that fail for the figures.
    BOOL ReadOTPCounted(DWORD address, DWORD length, BYTE* buffer);

private:
    DWORD m_uOTPReadFailures = 0;
};
