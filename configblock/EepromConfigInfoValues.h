// The chip-ini values and image tests that the configuration-block layer reads at each use.
#pragma once
#include <algorithm>

#include "configblock/CDescContainer.h"
#include "support/ICTypeIni.h"

namespace configinfo {

// An integer of "Vendor Info M1" of the current chip ini; 0 when absent or without a chip ini.
inline DWORD VendorInfo(const char* key)
{
    int value = 0;
    if (g_pICTypeIni)
        g_pICTypeIni->GetVendorInfoValue(key, &value);
    return static_cast<DWORD>(value);
}

inline DWORD ConfigAddress() { return VendorInfo("ConfigAddress"); }
inline DWORD TagAddress() { return VendorInfo("TagAddress"); }

inline DWORD ConfigSize()
{
    int value = 0;
    if (g_pICTypeIni)
        g_pICTypeIni->GetConfigSize(&value);
    return static_cast<DWORD>(value);
}

// The chip ini names the chip whose small images keep their block at offset 0.
inline bool IsChip3130() { return g_pICTypeIni && g_pICTypeIni->m_ChipName == L"VKM3130"; }

// Every byte 0xFF (also an empty or missing image).
inline bool IsBlankImage(const BYTE* image, DWORD size)
{
    return !image || std::all_of(image, image + size, [](BYTE b) { return b == 0xFF; });
}

// Loads the block at address (at most size - address bytes) into the container; true when it
// carries the signature.
inline bool LoadBlockAt(CDescContainer& container, const BYTE* image, DWORD size, DWORD address)
{
    if (!image || address > size)
        return false;
    container.LoadBlock(image + address,
                        std::min<size_t>(size - address, CDescContainer::kMaxBlockBytes));
    const CDescHeader* header = container.ReadHeader();
    return header && header->HasSignature();
}

// The block at address, else the one at offset 0; loadedAt tells which one was taken.
inline bool LoadBlockWithFallback(CDescContainer& container, const BYTE* image, DWORD size,
                                  DWORD address, DWORD& loadedAt)
{
    loadedAt = address;
    if (LoadBlockAt(container, image, size, address))
        return true;
    loadedAt = 0;
    return LoadBlockAt(container, image, size, 0);
}

}  // namespace configinfo
