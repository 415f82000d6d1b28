// The small cache-code item of chip codes 21 and 24, always in the escape form: FF E7, the item
// length 8 + d (u16 LE), the data's offset from the block start, the data length d, the data.
#pragma once
#include <vector>

#include "configblock/CDescriptor.h"

constexpr size_t kSmallCachecodeMaxData = 8192;
constexpr size_t kSmallCachecodeHeader = 8;

class CDescSmallCachecode : public CDescriptor {
public:
    CDescSmallCachecode() : CDescriptor(kDescTypeSmallCachecode) {}

    // Takes the data offset, the data length d and as much of the data as d, the item and
    // 8192 bytes hold; FALSE only when the framing is broken.
    BOOL Parse(const BYTE* item, size_t avail) override;
    // FALSE when the item has no data. An item read and not given new data writes its own
    // bytes again, with the data offset the block writer set.
    BOOL Emit(BYTE* dest, size_t room) override;
    size_t EmitLength() const override
    {
        return !m_ownBytes.empty() && !m_dataSet ? m_length
                                                 : kSmallCachecodeHeader + m_data.size();
    }
    const char* ClassName() const override { return "CDescSmallCachecode"; }

    // Copies the data in; FALSE when it is longer than 8192 bytes.
    BOOL SetData(const BYTE* data, size_t length);
    bool HasData() const { return m_hasData; }
    const std::vector<BYTE>& Data() const { return m_data; }

    WORD m_dataLength = 0;
    WORD m_dataOffset = 0;  // from the block start; the writer of the block sets it

private:
    std::vector<BYTE> m_data;
    bool m_hasData = false;
    bool m_dataSet = false;  // SetData since the item was read
};
