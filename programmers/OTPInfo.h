// The OTP memory-info leaf and the OTP write engine below it. The engine writes one image part (the
// code part or the configuration part) as a new block of the OTP: it picks the next free VD entry,
// programs the part in 4096-byte chunks with a budget of at most eight repairs, writes one ECC
// record per failed cell, reads the block back with the records applied, compares and writes the
// block's VD entry with its flag still blank (pending). When every part of the download stands so,
// one program command sets their flags (they go live together) and the older blocks of their kinds
// are retired; a download that fails leaves its pending entries dead, so the older download stays
// the live one. A block that fails after programming began is left as a dead VD entry. The next
// block goes after every programmed cell. The stored layout is in programmers/OTPLayout.h.
#pragma once
#include "configblock/EepromConfigInfo.h"
#include "programmers/OTPLayout.h"

// The part being written: set by the part selection, read by the engine.
struct OTPWritePartInfo {
    BYTE bIsCode = 0;        // 1: the code part (VD flag 0x55); 0: the configuration part (0xAA)
    BYTE* data = nullptr;    // the part's bytes (owned by the image record)
    WORD length = 0;
};
extern OTPWritePartInfo OTPWritePart;

// Status ids of the OTP engine and programmer.
constexpr DWORD IDS_WRITE_OTP_FAIL = 41914;         // "Write OTP Fail!"
constexpr DWORD IDS_NOT_ENOUGH_VD_BLOCK = 41916;    // "Not Enough VD Block"
constexpr DWORD IDS_CODE_EXCEED_MAX_LENGTH = 41917; // "Code Exceed Max Length!"
constexpr DWORD IDS_OTP_LOCKED = 41918;             // "OTP Locked,Can't Program!"
constexpr DWORD IDS_ERROR_NUM_EXCEED_8 = 41919;     // "Error Num Exceed 8!"
constexpr DWORD IDS_ECC_NUM_LOWER = 41923;          // "ECC Num lower than Error Num!"
constexpr DWORD IDS_NOT_FIND_VDBLOCK = 41924;       // "Not Find VDBlock!"
constexpr DWORD IDS_GET_VD_CODE_FAIL = 41925;       // "Get VD Code Fail!"
constexpr DWORD IDS_FAIL_ADDRESS = 41926;           // "Fail Address!"
constexpr DWORD IDS_WRITE_BLOCK_FAIL = 41927;       // "Write Block Fail!"
constexpr DWORD IDS_READ_OTP_PASS = 41929;          // "ReadOTP Succeed."
constexpr DWORD IDS_UPDATE_OTP_PASS = 41930;        // "UpdateOTP Succeed."
constexpr DWORD IDS_DOWNLOAD_OTP_PASS = 41931;      // "DownloadOTP Succeed."
constexpr DWORD IDS_OTP_CODE_NOT_EXIST = 41933;     // "OTP Code Not Exist!"
constexpr DWORD IDS_LAST_OTP_WRITE_ABNORMAL = 41937; // "Last OTP Write Abnormal!"

constexpr DWORD OTP_CHUNK_SIZE = 4096;

class CMpFlow_OTP : public CEepromConfigInfo {
public:
    // The pre-checks of free space and entries (asking the operator when they run low), then
    // OTP_UpdateEx_Cmd2. A refusal resets into the ROM code and posts 41914.
    BOOL OTP_CheckSpaceAndUpdate(BYTE* data, WORD length);
    // The low-space questions for these figures, in order; TRUE when none is asked or every
    // answer is Yes.
    BOOL MP_OTPOperatorContinues(DWORD freeBytes, int freeVD);
    // The refusal of the pre-checks: reset into the ROM code, 41914, FALSE.
    BOOL MP_OTPRefuseUpdate();
    // Writes, verifies and records one block, then retires the older ones of its kind.
    BOOL OTP_UpdateEx_Cmd2(BYTE* data, WORD length);
    // Reads a range in 4096-byte chunks ("Read", progress 10..90 with showProgress).
    BOOL OTP_ReadEx_Cmd2(WORD start, WORD length, BYTE* buffer, BOOL showProgress);
    BOOL OTP_Veriry_Cmd2(WORD start, WORD length, BYTE* buffer);

    // Write steps.
    BOOL MP_OTPWrite(WORD length, BYTE* data);
    BOOL MP_CheckVDNUM();
    BOOL MP_CheckVDInfo(WORD length);
    BOOL MP_OTPBlockValidAndSet(DWORD entryAddress, int index);
    BOOL MP_CheckOTPWriteInValid(WORD start);
    BOOL MP_OTPWriteWithRetry(WORD address, WORD length, DWORD mode, const BYTE* data);
    // TRUE when the OTP is not locked.
    BOOL MP_OTPWriteEnale();
    BOOL MP_OTPWriteBlock(WORD length);
    BOOL MP_OTPReduantVDFlag(int index);
    // Sets the flags of the pending entries in one program command, then retires the older
    // live blocks of their kinds and voids those blocks' repair records. When a flag does not
    // take, the entries are voided and the blocks recorded again in the next entries up; with no
    // entry left the download fails 41927 and its blocks' records are voided. FALSE on a failure
    // (41918, 41927, 41928).
    BOOL MP_OTPCommitParts();
    // Makes the pending entries of a download that failed dead and voids their blocks' repair
    // records; FALSE (41928 posted) when a record cannot be read or voided.
    BOOL MP_OTPDropParts();
    void MP_OTPFailAction(WORD length);
    BOOL MP_OTPWriteBlockFail(WORD curAddr, WORD length);
    BOOL MP_OTPClearCurECC(WORD curAddr, WORD length);
    static void DelayOneMicrosecond();

    // Repair steps.
    void MP_OTPInit();
    BOOL MP_OTPGetTotalErrorNum(WORD start, WORD length);
    void MP_OTPConvertBinaryData(WORD start, WORD length, BYTE* data);
    BYTE MP_ChangeBinaryData(BYTE otpByte, BYTE imageByte, WORD address);
    void MP_OTPReduceErrNum(WORD address, BYTE value);
    BOOL MP_OTPAnalyzeECC(WORD chunkStart, WORD chunkLength, const BYTE* chunkData);
    BOOL MP_OTPReduant();
    // 0 written, 1 the record failed in the hardware (voided), 3 OTP locked.
    int MP_OTPReduantDetail(WORD address, BYTE value);
    void MP_OTPGetCorrectCodeData(WORD start, WORD length, BYTE* buffer);

    // Engine state.
    DWORD m_uVDFlagNum = 0;
    WORD m_wCurAddr = 0xFFFF;
    WORD m_wStartAddr = 0;
    BYTE m_byVDTable[OTP_VD_TABLE_SIZE] = {};
    BYTE m_byCurVD[OTP_VD_ENTRY_SIZE] = {};
    int m_iSelBlock = 0;
    int m_iPreSelBlock = 0;
    DWORD m_bWriteStarted = 0;
    // Set while a two-part download runs whose low-space questions were answered before its
    // first part: the pre-checks of its parts ask none again.
    BOOL m_bLowSpaceAnswered = 0;
    // Set while a download of several parts runs: each part's entry stays pending until
    // MP_OTPCommitParts. Without it a part goes live as soon as its entry is written.
    BOOL m_bHoldParts = 0;
    // Entries written pending by the running download, in the order of their parts.
    int m_iPendingEntries[2] = {};
    BYTE m_byPendingFlags[2] = {};
    WORD m_wPendingAddr[2] = {};
    WORD m_wPendingLen[2] = {};
    int m_iPendingCount = 0;

    // Repair state.
    DWORD m_uActualECCNum = 0;
    DWORD m_uVirtualECCNum = 0;
    DWORD m_uSubECCNum = 0;
    DWORD m_uExecECCNum = 0;
    DWORD m_uTotalErrorNum = 0;
    DWORD m_uCurErrorNum = 0;
    BYTE m_byECCTable[OTP_ECC_TABLE_SIZE] = {};
    WORD m_wFailAddr[OTP_MAX_REPAIRS] = {};
    BYTE m_byFailValue[OTP_MAX_REPAIRS] = {};
    DWORD m_bFailFlag[OTP_MAX_REPAIRS] = {};

protected:
    // Programs bytes and reads the fail-address reply; the reply's count (0 when all bytes took
    // their value). A failed transfer counts as one failure.
    int ProgramOTP(DWORD address, DWORD length, WORD mode, const BYTE* data,
                   OTPFailAddrReply* reply = nullptr);
    // Reads the bytes and programs their complement, so every cell that still can reads 1;
    // FALSE (nothing programmed) when the read fails.
    BOOL VoidOTPBytes(DWORD address, DWORD length);
    // Retires the live entries whose flag is one of the pending ones by their opposite flag,
    // after voiding the repair records inside their blocks; FALSE when a read fails.
    BOOL RetireOlderBlocks();
    // One program command from the first pending flag to the last: 0 all set, 1 a flag did not
    // take, -1 locked (41918) or unreadable (41928).
    int SetPendingFlags();
    // Records the pending blocks again, flag blank, in the next usable entries above every
    // written one; FALSE when the entries run out or an entry cannot be read or voided.
    BOOL RecordPendingAgain();
    // Programs entry into the first blank, usable VD entry above index, voiding each one that
    // takes a failed write; index follows the walk and ends on the entry written. FALSE when
    // the entries run out, the OTP is locked, or an entry cannot be read or voided (41928
    // posted).
    BOOL PlaceVDEntryAbove(int& index, const BYTE* entry, CTraceScope* scope);
    // Voids the in-use repair records that lie in the pending blocks; FALSE (41928 posted) at
    // the first record that cannot be read or voided.
    BOOL VoidPendingRecords();
    // The length of the stretch from start up to its last programmed (non-zero) cell; length
    // when the stretch cannot be read.
    WORD ProgrammedLength(WORD start, WORD length);
    // Reads the VD table or the ECC table into buffer (prefilled with fill); a failed read is
    // counted (OTPReadFailures).
    BOOL ReadVDTable(BYTE* buffer, BYTE fill);
    BOOL ReadECCTable(BYTE* buffer, BYTE fill);
    // Posts 41928 and TRUE when an OTP read failed since the write began.
    BOOL ReadFailed();
};

class COTPConfigInfo : public CMpFlow_OTP {};

class COTPInfo : public COTPConfigInfo {
public:
    // kind 0 the code part, 1 the configuration part. 0: the image's block is unusable; 1: the
    // part is built and published in OTPWritePart; 2: the image has no such part.
    int OTP_SelectPartOfFileImage(int kind);
    int OTP_SelectPartOfUpdateImage(int kind);

    BOOL OTP_Download();
    BOOL OTP_ForNormalDownload();
    BOOL OTP_Update();
    BOOL OTP_Read();
    BOOL Silence_OTPWriteBin(CString file);
    BOOL Silence_OTPWriteSNBin(CString file, CString serialNumber);
    BOOL Silence_OTPReadBin(CString file);

private:
    int SelectPart(const BYTE* image, DWORD size, int kind);
    // Lays both parts out and, when there are two, checks that they fit the free code bytes and
    // entries together and asks the low-space questions the configuration part would ask;
    // FALSE (after 41925, 41916 or 41917, or 41914 on a No) when they cannot be placed.
    BOOL PartsFit(bool fileImage);
    // Selects and writes the code part, then the configuration part, of the file image or the
    // update image. FALSE at once when a selection or a write fails; wrote tells whether a part
    // was written, result holds the last part's result.
    BOOL WriteParts(bool fileImage, BOOL& result, bool& wrote);
    BOOL WriteEachPart(bool fileImage, BOOL& result, bool& wrote);
    // The highest live block of the kind, read and repaired into a new buffer (null, length 0
    // when there is none). FALSE when the read fails.
    BOOL ReadBlock(BOOL code, BYTE*& buffer, DWORD& length);
    // The joined image of the two blocks in the read-back buffer; FALSE when it cannot be made.
    BOOL JoinBlocks(const BYTE* code, DWORD codeLength, const BYTE* config, DWORD configLength);
};

class COTPInfo_USB : public COTPInfo {
public:
    BOOL Read() override;
    BOOL Erase() override;
    BOOL Update() override;
    BOOL Download() override;
    BOOL Silence_WriteBin(CString file) override;
    BOOL Silence_WriteSNBin(CString file, CString serialNumber) override;
    BOOL Silence_ReadBin(CString file) override;
    BOOL Silence_VerifyBin(CString file) override;
    BOOL Silence_ReadHex(CString file) override;
    BOOL Silence_Erase(DWORD flag) override;
};
