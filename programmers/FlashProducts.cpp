// The products the SPI flash download treats apart: those rebooted into new firmware without a
// question, and those whose own data an update carries into the new image.
#include <algorithm>
#include <iterator>

#include "programmers/FlashInfo.h"

namespace {

struct Product {
    WORD vid;
    WORD pid;
};

constexpr WORD kCustomerVid = 0x7A4C;
constexpr WORD kMakerVid = 0x7A4B;

// The customer's boards (the board images of the built-in firmware) and the production lines of
// three partner vendors.
constexpr Product kNoRebootPrompt[] = {
    {kCustomerVid, 0x0002}, {kCustomerVid, 0x0003}, {kCustomerVid, 0x0005},
    {kCustomerVid, 0x0010}, {kCustomerVid, 0x0011}, {kCustomerVid, 0x0012},
    {kCustomerVid, 0x0020}, {kCustomerVid, 0x0021}, {kCustomerVid, 0x0030},
    {kCustomerVid, 0x0031}, {kCustomerVid, 0x0040},
    {0x7B10, 0x0101}, {0x7B10, 0x0102}, {0x7B10, 0x0103}, {0x7B10, 0x0104},
    {0x7B10, 0x0105}, {0x7B10, 0x0106}, {0x7B10, 0x0107}, {0x7B10, 0x0108},
    {0x7B10, 0x0111}, {0x7B10, 0x0112}, {0x7B10, 0x0113}, {0x7B10, 0x0114},
    {0x7B10, 0x0121}, {0x7B10, 0x0122}, {0x7B10, 0x0123}, {0x7B10, 0x0124},
    {0x7B10, 0x0131}, {0x7B10, 0x0132}, {0x7B10, 0x0133}, {0x7B10, 0x0141},
    {0x7B10, 0x0142}, {0x7B10, 0x0151}, {0x7B10, 0x0152},
    {0x7B20, 0x2001}, {0x7B20, 0x2002}, {0x7B20, 0x2003}, {0x7B20, 0x2004},
    {0x7B20, 0x2011}, {0x7B20, 0x2012}, {0x7B20, 0x2021}, {0x7B20, 0x2022},
    {0x7B30, 0x3001},
};
static_assert(std::size(kNoRebootPrompt) == 43, "11 customer products and 32 of three vendors");

// Customer boards that keep their per-device data item of the flash header.
constexpr Product kDeviceDataItem[] = {{kCustomerVid, 0x0020}, {kCustomerVid, 0x0021}};
// The maker's board that keeps its flash sector at 0x1F000.
constexpr Product kFlashSector[] = {{kMakerVid, 0x0001}};

template <size_t N>
bool Listed(const Product (&list)[N], WORD vid, WORD pid) {
    return std::any_of(std::begin(list), std::end(list),
                       [&](const Product& p) { return p.vid == vid && p.pid == pid; });
}

}  // namespace

bool IsNoRebootPromptProduct(WORD vid, WORD pid) { return Listed(kNoRebootPrompt, vid, pid); }
bool KeepsDeviceDataItem(WORD vid, WORD pid) { return Listed(kDeviceDataItem, vid, pid); }
bool KeepsFlashSector(WORD vid, WORD pid) { return Listed(kFlashSector, vid, pid); }
