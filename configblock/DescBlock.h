// A whole configuration block read into item objects, checked end to end, and laid out anew.
// Reading refuses anything that does not hold together (lengths, count, code blob) instead of
// reading past it; writing places the code blob right after the last item.
#pragma once
#include <memory>
#include <vector>

#include "configblock/CDescGlobal.h"
#include "configblock/CDescHeaderItems.h"

enum class DescBlockStatus {
    Ok,
    NoBlock,  // fewer than 6 bytes, or no signature
    Corrupt,  // a length, the count or the code blob does not fit the block
};

struct DescBlock {
    CDescGlobal header;  // as read; the writer sets its length and count
    std::unique_ptr<CDescHWAPVersion> hwapVersion;
    std::unique_ptr<CDescEEPInfo> eepInfo;
    std::unique_ptr<CDescBankCopyInfo> bankCopyInfo;  // chip codes 25 and 26 only
    std::unique_ptr<CDescForceUpdateInfo> forceUpdateInfo;
    std::vector<std::unique_ptr<CDescriptor>> items;  // the ordinary items, in block order

    size_t HeaderItemCount() const;
};

// Reads the block at data; size is every byte available from the block start (the block, its
// code blob and whatever follows). The walk ends at the header's length or at an item whose
// length byte is 0; the items met, header items included, must be as many as the header's
// count. Each code blob is copied into its CDescCodeInfo.
DescBlockStatus ReadDescBlock(const BYTE* data, size_t size, DescBlock& block);

// Writes the block into out: the header, the header items, the items and then the code blobs,
// setting the header's length and count, each CDescCodeInfo's blob offset and each cache item's
// data offset. FALSE (out emptied) when an item cannot be written or the block outgrows its
// 16-bit length and offsets or its 8-bit count.
BOOL WriteDescBlock(DescBlock& block, std::vector<BYTE>& out);
