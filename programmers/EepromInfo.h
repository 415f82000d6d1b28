// I2C EEPROM memory-info leaves: 16-bit addresses (memory type 3) and 8-bit addresses (memory
// type 2), both over USB. Download of the file image, update of the update image, read, erase
// and the silent file operations of the command line.
#pragma once
#include "configblock/EepromConfigInfo.h"
#include "support/TraceLog.h"

class CEepromInfo : public CEepromConfigInfo {
public:
    BOOL EEU16_Download();
    BOOL EEU16_Read();
    BOOL EEU16_Erase();
    BOOL EEU16_Silence_WriteBin(CString file);
    BOOL EEU16_Silence_WriteSNBin(CString file, CString serialNumber);
    BOOL EEU16_Silence_ReadBin(CString file);
    BOOL EEU16_Silence_VerifyBin(CString file);
    BOOL EEU16_Silence_ReadHex(CString file);

    BOOL EEU8_Download();
    BOOL EEU8_Update();
    BOOL EEU8_Read();
    BOOL EEU8_Erase();
    BOOL EEU8_Silence_WriteBin(CString file);
    BOOL EEU8_Silence_WriteSNBin(CString file, CString serialNumber);
    BOOL EEU8_Silence_ReadBin(CString file);
    BOOL EEU8_Silence_VerifyBin(CString file);
    BOOL EEU8_Silence_ReadHex(CString file);

protected:
    enum class Width { Bits16, Bits8 };
    enum class FileForm { Binary, HexText };

    BOOL ReadWhole(Width width);
    // Reset into the new code when bit 0 of the step mask asks for it, then the pass of an erase.
    BOOL FinishErase(BOOL erased);
    BOOL SilenceWrite(CString file, Width width, const wchar_t* scopeName);
    BOOL SilenceRead(CString file, Width width, FileForm form);
    BOOL SilenceVerify(CString file, Width width, const wchar_t* scopeName);
    // FALSE with 41530 posted when image cannot be written whole (none, or shorter than
    // minimumSize).
    static BOOL ImageWritable(const BYTE* image, DWORD size, DWORD minimumSize);
    // Outside the command line with "SaveSN" set: two seconds of countdown after a pass.
    static void SaveSNCountdown();
};

class CEepromInfo16_USB : public CEepromInfo {
public:
    BOOL Read() override { return EEU16_Read(); }
    BOOL Erase() override { return EEU16_Erase(); }
    // Opens and runs the 16-bit update sequence on the update image.
    BOOL Update() override;
    BOOL Download() override { return EEU16_Download(); }
    BOOL Silence_WriteBin(CString file) override { return EEU16_Silence_WriteBin(file); }
    BOOL Silence_WriteSNBin(CString file, CString serialNumber) override {
        return EEU16_Silence_WriteSNBin(file, serialNumber);
    }
    BOOL Silence_ReadBin(CString file) override { return EEU16_Silence_ReadBin(file); }
    BOOL Silence_VerifyBin(CString file) override { return EEU16_Silence_VerifyBin(file); }
    BOOL Silence_ReadHex(CString file) override { return EEU16_Silence_ReadHex(file); }
    // Sets (non-zero) or clears bit 0 of the step mask, then erases.
    BOOL Silence_Erase(DWORD flag) override;
};

class CEepromInfo8_USB : public CEepromInfo {
public:
    BOOL Read() override { return EEU8_Read(); }
    BOOL Erase() override { return EEU8_Erase(); }
    BOOL Update() override { return EEU8_Update(); }
    BOOL Download() override { return EEU8_Download(); }
    BOOL Silence_WriteBin(CString file) override { return EEU8_Silence_WriteBin(file); }
    BOOL Silence_WriteSNBin(CString file, CString serialNumber) override {
        return EEU8_Silence_WriteSNBin(file, serialNumber);
    }
    BOOL Silence_ReadBin(CString file) override { return EEU8_Silence_ReadBin(file); }
    BOOL Silence_VerifyBin(CString file) override { return EEU8_Silence_VerifyBin(file); }
    BOOL Silence_ReadHex(CString file) override { return EEU8_Silence_ReadHex(file); }
    BOOL Silence_Erase(DWORD flag) override;
    virtual BOOL Reserved_ReturnTRUE(DWORD) { return TRUE; }
};
