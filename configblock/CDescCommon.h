// The items every chip code shares besides the strings: the USB ids and the code-blob record.
#pragma once
#include <vector>

#include "configblock/CDescriptor.h"

constexpr BYTE kDescTypeVIDPID = 4;
constexpr BYTE kDescTypeCodeInfo = 15;
constexpr size_t kVIDPIDLength = 8;
constexpr size_t kCodeInfoLength = 6;

// Vendor id, product id and revision, u16 LE each.
class CDescVIDPID : public CDescriptor {
public:
    CDescVIDPID() : CDescriptor(kDescTypeVIDPID) {}
    BOOL Parse(const BYTE* item, size_t avail) override;
    BOOL Emit(BYTE* dest, size_t room) override;
    size_t EmitLength() const override { return FixedLength(kVIDPIDLength); }
    const char* ClassName() const override { return "CDescVIDPID"; }

    WORD m_vendorId = 0;
    WORD m_productId = 0;
    WORD m_revision = 0;
};

// The offset of the code blob from the block start and its length (u16 LE each). The blob
// itself lies outside the item; the block reader hands it over with SetCode.
class CDescCodeInfo : public CDescriptor {
public:
    CDescCodeInfo() : CDescriptor(kDescTypeCodeInfo) {}
    BOOL Parse(const BYTE* item, size_t avail) override;
    // FALSE when the item has no blob.
    BOOL Emit(BYTE* dest, size_t room) override;
    size_t EmitLength() const override { return FixedLength(kCodeInfoLength); }
    const char* ClassName() const override { return "CDescCodeInfo"; }

    // Copies the blob into the item and makes its length the item's; FALSE when the length
    // does not fit the 16-bit field.
    BOOL SetCode(const BYTE* code, size_t length);
    bool HasCode() const { return m_hasCode; }
    const std::vector<BYTE>& Code() const { return m_code; }

    WORD m_codeOffset = 0;
    WORD m_codeLength = 0;

private:
    std::vector<BYTE> m_code;
    bool m_hasCode = false;
};
