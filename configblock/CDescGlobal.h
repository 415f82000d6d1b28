// The 6-byte block header: storage type, signature, variant and chip code, the length of the
// header and all items (the code blob not counted), and the count of all items.
#pragma once
#include "configblock/CDescriptor.h"

constexpr BYTE kConfigSignature = 0xA5;
constexpr size_t kConfigHeaderLength = 6;

class CDescGlobal : public CDescriptor {
public:
    // FALSE when fewer than 6 bytes are there; a missing signature still parses (the callers
    // check HasSignature).
    BOOL Parse(const BYTE* block, size_t avail) override;
    BOOL Emit(BYTE* dest, size_t room) override;
    size_t EmitLength() const override { return kConfigHeaderLength; }
    const char* ClassName() const override { return "CDescGlobal"; }

    bool HasSignature() const { return m_signature == kConfigSignature; }

    BYTE m_storageType = 0;
    BYTE m_signature = 0;
    BYTE m_variant = 0;   // bits 0-2 of byte 2
    BYTE m_chipCode = 0;  // bits 3-7 of byte 2
    WORD m_blockLength = 0;
    BYTE m_count = 0;
};
