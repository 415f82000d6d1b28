// The header items that may follow the block header, in this order, each present or absent:
// HWAPVersion (chip id and application version), EEPInfo, BankCopyInfo (chip codes 25 and 26)
// and ForceUpdateInfo (one value byte each).
#pragma once
#include "configblock/CDescriptor.h"

constexpr BYTE kDescTypeHWAPVersion = 47;
constexpr BYTE kDescTypeEEPInfo = 8;
constexpr BYTE kDescTypeBankCopyInfo = 20;
constexpr BYTE kDescTypeForceUpdateInfo = 21;
constexpr size_t kHWAPVersionLength = 6;
constexpr size_t kHeaderValueLength = 3;

// The application version a new HWAPVersion item takes when its source has none.
constexpr WORD kDefaultAppVersion = 0x1060;

// The chip id that belongs to a chip code, 0 for codes without one.
WORD ChipIdForChipCode(BYTE chipCode);

class CDescHWAPVersion : public CDescriptor {
public:
    CDescHWAPVersion() : CDescriptor(kDescTypeHWAPVersion) {}
    BOOL Parse(const BYTE* item, size_t avail) override;
    BOOL Emit(BYTE* dest, size_t room) override;
    size_t EmitLength() const override { return FixedLength(kHWAPVersionLength); }
    const char* ClassName() const override { return "CDescHWAPVersion"; }

    WORD m_chipId = 0;
    WORD m_appVersion = 0;
};

// The three one-byte header items.
class CDescHeaderValue : public CDescriptor {
public:
    BOOL Parse(const BYTE* item, size_t avail) override;
    BOOL Emit(BYTE* dest, size_t room) override;
    size_t EmitLength() const override { return FixedLength(kHeaderValueLength); }

    BYTE m_value = 0;

protected:
    explicit CDescHeaderValue(BYTE type) : CDescriptor(type) {}
};

class CDescEEPInfo : public CDescHeaderValue {
public:
    CDescEEPInfo() : CDescHeaderValue(kDescTypeEEPInfo) {}
    const char* ClassName() const override { return "CDescEEPInfo"; }
};

class CDescBankCopyInfo : public CDescHeaderValue {
public:
    CDescBankCopyInfo() : CDescHeaderValue(kDescTypeBankCopyInfo) {}
    const char* ClassName() const override { return "CDescBankCopyInfo"; }
};

class CDescForceUpdateInfo : public CDescHeaderValue {
public:
    CDescForceUpdateInfo() : CDescHeaderValue(kDescTypeForceUpdateInfo) {}
    const char* ClassName() const override { return "CDescForceUpdateInfo"; }
};
