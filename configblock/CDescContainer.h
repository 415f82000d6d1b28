// Reads a configuration block item by item, and writes a new block item by item.
//
// A reader loads a block (LoadBlock), takes its header and header items (ReadHeader) and walks the
// ordinary items with GetNextDesc, stepping over what it does not return with SkipDesc. A writer
// starts a block from a header (BuildHeader), appends items (AddDesc) and copies the finished
// block with its code blob out (OutputBlock). One container is either a reader or a writer.
//
// GetNextDesc returns items up to the header's length; SkipDesc steps over any item whose framing
// stays inside the loaded bytes, also past the header's length and items shorter than their
// two-byte header. Only an item running past the loaded bytes breaks the walk, so callers that
// still expect items report the block as corrupt. An item of length 0 ends the items. Items are
// read from their own bytes, and a code blob or cache data reaching past the loaded bytes reads
// 0xFF there.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "configblock/CDescGlobal.h"

// The block header as a container reads it: the six header bytes and, beside them, the values of
// the header items that follow. After ReadHeader, m_count is the number of ordinary items.
class CDescHeader : public CDescGlobal {
public:
    WORD m_appVersion = 0;
    BOOL m_bEEPInfo = FALSE;
    BYTE m_eepInfo = 0;
    BOOL m_bBankCopyInfo = FALSE;
    BYTE m_bankCopyInfo = 0;
    BOOL m_bForceUpdateInfo = FALSE;
    BYTE m_forceUpdateInfo = 0;
};

class CDescContainer {
public:
    static constexpr size_t kMaxBlockBytes = 0x200000;  // loaded or written, code blob included
    static constexpr size_t kOutputSlack = 128;         // room OutputBlock wants beyond the block

    CDescContainer() = default;
    CDescContainer(const CDescContainer&) = delete;
    CDescContainer& operator=(const CDescContainer&) = delete;

    // --- reading ---

    // Copies min(size, 2 MB) bytes as the block, puts the cursor after the 6-byte header and
    // runs ReadHeader. A null pointer loads nothing.
    void LoadBlock(const BYTE* bytes, size_t size);
    // Parses the header and takes the header items at the cursor (HWAPVersion, EEPInfo,
    // BankCopyInfo for chip codes 25 and 26, ForceUpdateInfo), leaving the cursor at the first
    // ordinary item and the count at the number of ordinary items. The header is read once: a
    // later run returns it unchanged. None without a loaded block of at least 6 bytes.
    CDescHeader* ReadHeader();
    // The next item, owned by the caller, with its code blob or cache data collected; none at
    // the end of the items (the header's length, or an item whose length byte is 0) and on an
    // item that does not hold together or is shorter than its header.
    CDescriptor* GetNextDesc();
    // Steps over the item at the cursor by its framing alone; FALSE at a length of 0, at the
    // end of the loaded bytes, or when the framing runs past them.
    BOOL SkipDesc();
    // TRUE when the walk has reached the end of the items (the header's length, or a length 0).
    BOOL AtEnd() const;
    // Walks the ordinary items to the header's count: visit(item) for each item returned (the
    // item is deleted after it), SkipDesc where none is; an item of length 0 ends the walk.
    // FALSE when an item can be neither read nor skipped while some remain, or when visit
    // returns false.
    template <class Visit>
    BOOL WalkItems(Visit visit);
    // The items the last WalkItems read or stepped over (below the count when a length 0 ended it).
    int ItemsWalked() const { return m_itemsWalked; }
    // The next item the count covers, wherever it lies in the loaded bytes: as GetNextDesc reads
    // it, also past the header's length; an item no class reads (one shorter than its two-byte
    // header, or one its class refuses) as a CDescDummy of its bytes. None at a length of 0 and
    // when the framing runs past the loaded bytes.
    CDescriptor* TakeCountedDesc();
    // Walks the ordinary items to the header's count with TakeCountedDesc, so that a block
    // rebuilt from them keeps every item the count covers; an item of length 0 ends the walk.
    // FALSE when an item cannot be taken while some remain, or when visit returns false.
    template <class Visit>
    BOOL WalkCountedItems(Visit visit);

    const CDescHeader& Header() const { return m_header; }
    // The header items ReadHeader took (HWAPVersion, EEPInfo, BankCopyInfo, ForceUpdateInfo).
    int HeaderItemCount() const
    {
        return int(m_consumedHWAPVersion != 0) + int(m_consumedEEPInfo != 0) +
               int(m_consumedBankCopyInfo != 0) + int(m_consumedForceUpdateInfo != 0);
    }
    const BYTE* Block() const { return m_block.empty() ? nullptr : m_block.data(); }
    size_t Size() const { return m_block.size(); }
    size_t CursorOffset() const { return m_cursor; }
    // The blob of the last CodeInfo item or the data of the last cache item met or added.
    const BYTE* CodeBlob() const { return m_code.data(); }
    size_t CodeBlobLength() const { return m_code.size(); }

    // --- writing ---

    // Starts a block with the source's storage type, variant and chip code (signature 0xA5,
    // length 6, count 0), then adds the header items: a HWAPVersion when asked (the chip id of
    // the chip code, the source's application version or 0x1060 when that is 0), and EEPInfo,
    // BankCopyInfo (chip codes 25 and 26) and ForceUpdateInfo where the source has them.
    void BuildHeader(const CDescHeader& source, BOOL withHWAPVersion);
    // Appends an item; a CodeInfo item's blob becomes the block's code blob and a cache item's
    // data offset is set to where its data lands. FALSE when the item cannot be written or the
    // block would outgrow 2 MB.
    BOOL AddDesc(CDescriptor* item);
    // Places the code blob after the items, writes the header and copies the block with its
    // blob to dest. FALSE (nothing copied) when the total exceeds 0xFFFF bytes, the items
    // exceed 255, or room is below the total plus 128.
    BOOL OutputBlock(BYTE* dest, size_t room);
    // The length of the last block OutputBlock copied, code blob included.
    DWORD OutputLength() const { return m_outputLength; }
    // The running length of the block being written (header and items).
    DWORD RunningLength() const { return m_writeLength; }

private:
    void Reset();
    size_t WalkEnd() const;
    BOOL AtZeroLength() const;
    bool ReadFrame(DescFrame& frame) const;
    std::unique_ptr<CDescriptor> ReadItem(size_t end);
    void TakeHeaderValue(BOOL& consumed, BYTE type, BOOL* present, BYTE* value, int& count);
    void CopyCode(size_t offset, size_t length);
    void CollectCode(CDescriptor& item);
    bool EnsureRoom(size_t end);

    std::vector<BYTE> m_block;  // reader: the loaded bytes; writer: the block being written
    std::vector<BYTE> m_code;   // the code blob
    size_t m_cursor = 0;
    CDescHeader m_header;
    bool m_headerRead = false;
    bool m_writing = false;
    BOOL m_consumedHWAPVersion = FALSE;
    BOOL m_consumedEEPInfo = FALSE;
    BOOL m_consumedBankCopyInfo = FALSE;
    BOOL m_consumedForceUpdateInfo = FALSE;

    DWORD m_writeLength = 0;
    int m_writeCount = 0;
    bool m_hasCodeInfo = false;
    size_t m_codeOffsetField = 0;  // place of the CodeInfo item's offset field in the output
    DWORD m_outputLength = 0;
    int m_itemsWalked = 0;
};

template <class Visit>
BOOL CDescContainer::WalkItems(Visit visit)
{
    m_itemsWalked = 0;
    for (int left = m_header.m_count; left > 0; --left) {
        std::unique_ptr<CDescriptor> item(GetNextDesc());
        if (!item && AtZeroLength())
            return TRUE;
        if (item ? !visit(*item) : !SkipDesc())
            return FALSE;
        ++m_itemsWalked;
    }
    return TRUE;
}

template <class Visit>
BOOL CDescContainer::WalkCountedItems(Visit visit)
{
    m_itemsWalked = 0;
    for (int left = m_header.m_count; left > 0; --left) {
        std::unique_ptr<CDescriptor> item(TakeCountedDesc());
        if (!item)
            return AtZeroLength();
        if (!visit(*item))
            return FALSE;
        ++m_itemsWalked;
    }
    return TRUE;
}
