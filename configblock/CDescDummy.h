// An item of a kind this system does not interpret. It keeps the bytes it was read from and
// writes them back unchanged, so a block rebuilt from another never loses or garbles it.
#pragma once
#include <vector>

#include "configblock/CDescriptor.h"

class CDescDummy : public CDescriptor {
public:
    explicit CDescDummy(BYTE descType = 0) : CDescriptor(descType) {}

    BOOL Parse(const BYTE* item, size_t avail) override;
    // Keeps length bytes from item as the item, whatever their framing (a one-byte item too).
    void TakeBytes(const BYTE* item, size_t length);
    // Writes the bytes read (none for an item that was never read).
    BOOL Emit(BYTE* dest, size_t room) override;
    size_t EmitLength() const override { return m_bytes.size(); }
    const char* ClassName() const override { return "CDescDummy"; }

    const std::vector<BYTE>& Bytes() const { return m_bytes; }

private:
    std::vector<BYTE> m_bytes;
};
