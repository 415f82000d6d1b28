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
// padding), the entries they take (one per part) and the length of its last part.
struct OTPDownloadSize {
    DWORD bytes = 0;
    int parts = 0;
    DWORD last = 0;
};
// The parts of the image at the start of data; nothing when it holds no block to split.
OTPDownloadSize MeasureOTPDownload(const BYTE* data, DWORD size);

// Free code bytes and free entries at or below which the operator is asked before a part is
// written.
constexpr DWORD OTP_LOW_SPACE = 5120;
constexpr int OTP_LOW_VD_ENTRIES = 4;
// TRUE when a part written with these free bytes and entries asks the low-space questions.
bool OTPAsksOperator(DWORD freeBytes, int freeVdEntries);
// TRUE when a download fits these free bytes and entries and, when the operator answers No
// (the command line), asks no question: the questions come before the first part, with the room
// the last part will find.
bool OTPDownloadTaken(DWORD freeBytes, int freeVdEntries, const OTPDownloadSize& download,
                      bool answersNo);

// Used and free OTP code bytes (used never past the code area, free never below 0) and how many
// downloads of an image are still taken one after the other.
struct OTPSpace {
    DWORD used = 0;
    DWORD free = 0;
    int times = 0;
};
OTPSpace ComputeOTPSpace(DWORD used, const OTPDownloadSize& download, int freeVdEntries,
                         bool answersNo);
// The device listing's text (one line) and the command line's report (three lines); without an
// image (size 0) the listing tells no times.
CString FormatOTPSpaceText(const OTPSpace& space, DWORD imageSize);
CString FormatOTPSpaceReport(const OTPSpace& space);

class CMpFlow_Customize : public CMpFlow4 {
public:
    // The used OTP bytes; writes the record's device-status text, its programmable times
    // counted in downloads of the record's image that the operator may answer Yes to, or
    // "Read OTP Fail!" (and 0) when a read the figures need fails.
    DWORD MP_GetOTPSpaceText();
    // The OTP figures for downloads of the image in data (answersNo: as the command line takes
    // them); FALSE when a read they need fails (also on a chip without OTP).
    BOOL MP_OTPReadSpace(const BYTE* data, DWORD size, OTPSpace& space, bool answersNo);

    // Readers of the OTP VD table (flow/MpFlowOtpSpaceText.cpp; layout in programmers/OTPLayout.h).
    // Each takes the highest matching entry; 0 when none matches.
    // Length of the highest used entry (flag 0x55, 0xAA or 0xFF).
    DWORD MP_OTPGetLastVDLength();
    // Address of the highest used entry of this length.
    DWORD MP_OTPGetLastVDAddress(DWORD length);
    // Entries above the highest written one (live, dead, voided or pending): the entries a new
    // block can still take; 16 when none is written.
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
    // Where the next block goes, from the cells as they stand: after the whole stretch of every
    // live, pending, retired or dead block, every programmed cell of the code area and every
    // finished repair record's cell. A voided entry names no block and adds nothing.
    DWORD MP_OTPGetOccupiedCodeBytes();
    // OTPRead for the readers above and the OTP write engine, counting the reads that fail:
    // a figure or a decision made on a failed read is no figure.
    BOOL ReadOTPCounted(DWORD address, DWORD length, BYTE* buffer);
    void ResetOTPReadFailures() { m_uOTPReadFailures = 0; }
    DWORD OTPReadFailures() const { return m_uOTPReadFailures; }

private:
    DWORD m_uOTPReadFailures = 0;
};
