// The built-in data beside the chip inis: the firmware-name table and the VID/PID list text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/FirmwareNames.h"
#include "support/ICTypeIni.h"

namespace {

// The value of four upper-case hexadecimal digits at pos, or -1.
int Hex4At(const std::string& text, size_t pos) {
    // Needs four characters from pos on; a shorter tail gives -1 before any character is read.
    if (pos + 4 > text.size()) return -1;
    int value = 0;
    for (size_t i = pos; i < pos + 4; ++i) {
        const char c = text[i];
        // Only 0-9 and upper-case A-F count, so "7a4c" gives -1 while "7A4C" gives 7*4096 + 10*256
        // + 4*16 + 12, which is 0x7A4C.
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return -1;
        value = value * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return value;
}

// The vendor id of text in the form prefix VVVV middle PPPP suffix, or -1.
int VendorOf(const std::string& text, const std::string& prefix, const std::string& middle,
             const std::string& suffix) {
    // Offset of the product digits. For "FFU_7A4B_0001" with prefix "FFU_", middle "_" and an
    // empty suffix this is 4 + 4 + 1 = 9, and the text must be 9 + 4 + 0 = 13 characters long.
    const size_t pid = prefix.size() + 4 + middle.size();
    // The exact length test means any extra text, such as a trailing blank, rejects the whole
    // text.
    if (text.size() != pid + 4 + suffix.size()) return -1;
    if (text.compare(0, prefix.size(), prefix) != 0) return -1;
    if (text.compare(prefix.size() + 4, middle.size(), middle) != 0) return -1;
    if (text.compare(pid + 4, suffix.size(), suffix) != 0) return -1;
    // The product digits must be valid hexadecimal, but only the vendor value is returned.
    if (Hex4At(text, pid) < 0) return -1;
    return Hex4At(text, prefix.size());
}

TEST(FirmwareNameTable, BoardRowsHaveTheirFormVendorsAndIds) {
    const std::set<std::string> chipNames = {"FFU_3110", "FFU_3130", "FFU_3140",
                                             "FFU_3150", "FFU_3120", "FFU_3160"};
    std::set<int> boardIds;
    // Three single ids, seven from 3038 to 3044 and 38 from 3047 to 3084 make the 48 checked
    // below.
    for (int id : {3021, 3022, 3035}) boardIds.insert(id);
    for (int id = 3038; id <= 3044; ++id) boardIds.insert(id);
    for (int id = 3047; id <= 3084; ++id) boardIds.insert(id);
    ASSERT_EQ(boardIds.size(), 48u);

    std::set<std::string> names;
    std::set<int> seenBoardIds;
    std::map<int, int> rowsByVendor;
    // Each row either names a chip image, whose base image is then itself, or is a board row
    // FFU_VVVV_PPPP whose base image is a chip name and whose resource id is one of the board ids,
    // used once.
    for (const FirmwareNameRow& row : kFirmwareNames) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second) << "name twice";
        EXPECT_EQ(chipNames.count(row.baseImage), 1u);
        if (chipNames.count(row.name)) {
            EXPECT_STREQ(row.baseImage, row.name);
            continue;
        }
        const int vendor = VendorOf(row.name, "FFU_", "_", "");
        ASSERT_GE(vendor, 0) << "not FFU_VVVV_PPPP";
        ++rowsByVendor[vendor];
        EXPECT_EQ(boardIds.count(row.resourceId), 1u) << row.resourceId;
        EXPECT_TRUE(seenBoardIds.insert(row.resourceId).second) << "id twice";
    }
    // Together with the per-row checks this means exactly one board row for each of the 48 ids.
    EXPECT_EQ(seenBoardIds, boardIds);
    EXPECT_EQ(rowsByVendor.size(), 7u);
    EXPECT_EQ(rowsByVendor[0x7A4B], 1);
    EXPECT_EQ(rowsByVendor[0x7A4C], 11);
    // The set holds the same table.
    CICTypeIni set;
    // The count is taken from a freshly built set's own table, not from kFirmwareNames.
    EXPECT_EQ(set.m_FirmwareNames.size(), 54u);
}

// The list text as the program holds it after loading resource 3034.
std::vector<std::string> VidPidListLines(std::wstring* raw) {
    CICTypeIni set;
    EXPECT_TRUE(set.LoadIniResource(3034));
    *raw = set.m_RawText.Str();
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits only at CR LF pairs; start skips both characters, so a lone CR or LF would stay
    // inside a line.
    for (size_t end; (end = raw->find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
        lines.emplace_back(raw->begin() + start, raw->begin() + end);
    // Text after the last CR LF would leave start short of the end.
    EXPECT_EQ(start, raw->size()) << "the last line ends with CR LF";
    return lines;
}

TEST(BuiltInVidPidList, HasItsShape) {
    std::wstring raw;
    const std::vector<std::string> lines = VidPidListLines(&raw);
    EXPECT_EQ(lines.size(), 85u);
    // Only CR, LF and printable ASCII may appear, which is what makes the narrowing in
    // VidPidListLines exact.
    for (wchar_t ch : raw) ASSERT_TRUE(ch == L'\r' || ch == L'\n' || (ch >= 0x20 && ch < 0x7F));

    int empty = 0;
    int entries = 0;
    std::vector<std::string> active;
    std::set<int> vendors;
    for (const std::string& line : lines) {
        if (line.empty()) {
            ++empty;
            continue;
        }
        // A line of blanks would end the program's scan before the entries after it.
        const bool disabled = line.compare(0, 2, "//") == 0;
        const int vendor =
            VendorOf(line.substr(disabled ? 2 : 0), "VID_", "&PID_", "&REV_0000");
        // Any non-empty line that is not an entry, disabled or not, fails here.
        ASSERT_GE(vendor, 0) << "not an entry: '" << line << "'";
        ++entries;
        vendors.insert(vendor);
        if (!disabled) active.push_back(line);
    }
    EXPECT_EQ(empty, 13);
    // The 13 empty lines plus 72 entries account for all 85 lines.
    EXPECT_EQ(entries, 72);
    EXPECT_EQ(vendors.size(), 9u);
    EXPECT_EQ(vendors.count(0x7A4B), 1u);
    EXPECT_EQ(vendors.count(0x7A4C), 1u);
    // Only two entries are enabled, both of vendor 7A4C, one of them product 0001.
    ASSERT_EQ(active.size(), 2u);
    EXPECT_THAT(active, testing::Contains("VID_7A4C&PID_0001&REV_0000"));
    for (const std::string& entry : active) EXPECT_EQ(entry.substr(0, 9), "VID_7A4C&");
}

}  // namespace
