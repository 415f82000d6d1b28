// The chip-type ini set over the built-in chip inis and over *.INI files beside the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "platform/kernel/resource.h"
#include "sim/machine_folder.h"
#include "support/ICTypeIni.h"

namespace {

namespace fs = std::filesystem;

// A fresh current set in built-in mode for every test; the globals come back as they were.
class ChipTypeIniTest : public testing::Test {
protected:
    // g_IniType 0 selects the built-in chip inis; g_nBusType starts at kUntouchedBus so a test can
    // see whether a reader wrote it.
    void SetUp() override {
        g_IniType = 0;
        g_nBusType = kUntouchedBus;
        g_pICTypeIni = new CICTypeIni;
    }
    // Besides freeing the set, resources removed or overridden by a test are restored for the next
    // one.
    void TearDown() override {
        delete g_pICTypeIni;
        g_pICTypeIni = nullptr;
        g_IniType = 0;
        g_nBusType = 0;
        Resource_ResetOverrides();
    }
    // Replaces the current set, as chip-type detection does for each candidate.
    static void Recreate() {
        delete g_pICTypeIni;
        g_pICTypeIni = new CICTypeIni;
        // The new set starts without a list, so the list is built again before any selection.
        CICTypeIni::BuildIniList();
    }
    static void LoadText(const wchar_t* text) {
        // Clearing first means only the given text is in the set; LoadIniResource, by contrast,
        // adds to what is already there.
        g_pICTypeIni->Clear();
        g_pICTypeIni->ParseText(text);
    }
    // Not one of the values 0, 1 and 2 that the Bus Type words give.
    static constexpr int kUntouchedBus = 77;
};

TEST_F(ChipTypeIniTest, StartUpInBuiltInModeLoadsTheVKM3130Ini) {
    // A fresh set has no list until BuildIniList runs.
    EXPECT_FALSE(CICTypeIni::HasIniList());
    CICTypeIni::BuildIniList();
    EXPECT_TRUE(CICTypeIni::HasIniList());
    std::vector<std::wstring> names;
    for (int i = 0; i < g_pICTypeIni->GetIniCount(); ++i)
        names.push_back(g_pICTypeIni->GetIniName(i).Str());
    // The six names come in this fixed order, which the index-based tests below rely on.
    EXPECT_THAT(names, testing::ElementsAre(L"VKM3140.INI", L"VKM3160.INI", L"VKM3150.INI",
                                            L"VKM3110.INI", L"VKM3120.INI", L"VKM3130.INI"));
    // Indices outside 0..5 give an empty name rather than failing.
    EXPECT_EQ(g_pICTypeIni->GetIniName(-1).Str(), L"");
    EXPECT_EQ(g_pICTypeIni->GetIniName(6).Str(), L"");

    // The fresh set's current name is VKM3130.INI, so this loads the ini whose Def Bin is FFU_3130
    // and keeps that name.
    CICTypeIni::LoadCurrentIni();
    CICTypeIni::ReadIcConfig();
    // 0 is the value that the word USB gives, as the bus-type test below shows.
    EXPECT_EQ(g_nBusType, 0);
    EXPECT_EQ(g_pICTypeIni->m_ChipName.Str(), L"VKM3130");
    int id = 0;
    EXPECT_TRUE(CICTypeIni::GetDefBinId(&id));
    EXPECT_EQ(id, 3018);  // only resource 2031 names FFU_3130
    int address = 0;
    EXPECT_TRUE(g_pICTypeIni->GetVendorInfoValue("ConfigAddress", &address));
    EXPECT_EQ(address, 0xF000);
    EXPECT_EQ(g_pICTypeIni->m_CurIniName.Str(), L"VKM3130.INI");
}

TEST_F(ChipTypeIniTest, CurrentNameThatNoRowGivesLoadsTheFirstChipIni) {
    // Built-in mode matches the current name exactly: a lower-case, empty or unknown name each
    // load the first chip ini, and the name is left as it was, unlike file mode, which rewrites
    // it.
    for (const wchar_t* name : {L"vkm3130.ini", L"", L"OTHER.INI"}) {
        SCOPED_TRACE(testing::Message() << name);
        g_pICTypeIni->m_CurIniName = name;
        CICTypeIni::LoadCurrentIni();
        int id = 0;
        EXPECT_TRUE(CICTypeIni::GetDefBinId(&id));
        EXPECT_EQ(id, 3012);  // resource 2030
        EXPECT_EQ(g_pICTypeIni->m_CurIniName.Str(), name);
    }
}

// Every built-in chip ini, selected by its place in the chip table.
struct ChipIniCase {
    // Place in the chip table, as passed to SelectIniByIndex.
    int index;
    const wchar_t* icName;
    // Firmware id that the ini's Def Bin name maps to.
    int defBinId;
    int configAddress;
    int configSize;
    // Section names in file order; "one" and "two" differ only by a second register section.
    std::vector<std::string> sections;
};

TEST_F(ChipTypeIniTest, EachBuiltInChipIniCarriesItsKeys) {
    const std::vector<std::string> one = {"Tarnwell Config", "Camera_Register_00",
                                          "Property Config", "Vendor Info M1"};
    const std::vector<std::string> two = {"Tarnwell Config", "Camera_Register_00",
                                          "Camera_Register_01", "Property Config",
                                          "Vendor Info M1"};
    const ChipIniCase cases[] = {
        {0, L"VKM3130", 3020, 0xF000, 4096, two},  // 2032
        {1, L"VKM3130", 3046, 0xF000, 4096, one},  // 2035
        {2, L"VKM3130", 3023, 0xF000, 4096, one},  // 2033
        {3, L"VKM3110", 3012, 0xAE00, 512, two},   // 2030
        {4, L"VKM3130", 3045, 0xF000, 4096, one},  // 2034
        {5, L"VKM3130", 3018, 0xF000, 4096, one},  // 2031
    };
    for (const ChipIniCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "chip table row " << c.index);
        // Reset for each row so ReadIcConfig must write the bus type again.
        g_nBusType = kUntouchedBus;
        CICTypeIni::SelectIniByIndex(c.index);
        CICTypeIni::ReadIcConfig();
        EXPECT_EQ(g_nBusType, 0);
        EXPECT_EQ(g_pICTypeIni->m_ChipName.Str(), c.icName);
        int id = 0, address = 0, size = 0, tag = 0;
        EXPECT_TRUE(CICTypeIni::GetDefBinId(&id));
        EXPECT_EQ(id, c.defBinId);
        EXPECT_TRUE(g_pICTypeIni->GetVendorInfoValue("ConfigAddress", &address));
        EXPECT_EQ(address, c.configAddress);
        EXPECT_TRUE(g_pICTypeIni->GetConfigSize(&size));
        EXPECT_EQ(size, c.configSize);
        EXPECT_TRUE(g_pICTypeIni->GetVendorInfoValue("TagAddress", &tag));
        // Every built-in chip ini has the same tag address.
        EXPECT_EQ(tag, 0xEFFE);
        EXPECT_EQ(g_pICTypeIni->GetValue("Tarnwell Config", "Project Type", ""), "FLASH");

        std::vector<std::string> sections;
        for (int i = 0; i < g_pICTypeIni->SectionCount(); ++i)
            sections.push_back(g_pICTypeIni->SectionName(i));
        EXPECT_EQ(sections, c.sections);  // also shows that nothing of an earlier ini stays
        // ANSI text with CR LF after every line, the last included.
        const std::wstring& raw = g_pICTypeIni->m_RawText.Str();
        // The raw text must at least hold the final CR LF.
        ASSERT_GE(raw.size(), 2u);
        EXPECT_EQ(raw.substr(raw.size() - 2), L"\r\n");
        size_t pairs = 0;
        for (size_t at = 0; (at = raw.find(L"\r\n", at)) != std::wstring::npos; at += 2) ++pairs;
        // Every LF and every CR belongs to a CR LF pair, so no bare CR or LF is left anywhere in
        // the text.
        EXPECT_EQ(std::count(raw.begin(), raw.end(), L'\n'), pairs);
        EXPECT_EQ(std::count(raw.begin(), raw.end(), L'\r'), pairs);
    }
}

// Chip-type detection: re-create the set for each candidate and stop at the first match.
struct DetectionCase {
    BYTE register1;
    BYTE register2;
    int matchedIndex;  // -1: no chip ini matches
    // Value of ChipInfo in the matching register section.
    BYTE chipCode;
};

TEST_F(ChipTypeIniTest, RegisterPairsFindTheirChipIniInDetectionOrder) {
    // The "both sections" rows show that either register section of a two-section ini, 00 or 01,
    // can match; the last five pairs match no section of any ini.
    const DetectionCase cases[] = {
        {0x10, 0xF0, 0, 24}, {0x10, 0xC0, 0, 24},  // 2032, both sections
        {0x10, 0x10, 1, 26},                       // 2035
        {0x10, 0xD0, 2, 25},                       // 2033
        {0x00, 0x00, 3, 17}, {0x10, 0x70, 3, 17},  // 2030, both sections
        {0x10, 0xE0, 4, 23},                       // 2034
        {0x10, 0xB0, 5, 21},                       // 2031
        {0x10, 0xB1, -1, 0}, {0x00, 0x10, -1, 0}, {0x20, 0xB0, -1, 0},
        {0xFF, 0xFF, -1, 0}, {0x70, 0x10, -1, 0},
    };
    for (const DetectionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.register1) << " " << int(c.register2));
        int matched = -1;
        // As in detection, every candidate gets a fresh set and the first matching index wins, so
        // table order decides between inis.
        for (int n = 0; n < 6; ++n) {
            Recreate();
            if (CICTypeIni::MatchIniByRegister(c.register1, c.register2, n)) {
                matched = n;
                break;
            }
        }
        EXPECT_EQ(matched, c.matchedIndex);
        // After the last Recreate nothing matched, so these are a fresh set's values; a failed
        // match writes none of them, as the next test shows.
        if (matched < 0) {
            EXPECT_EQ(g_pICTypeIni->m_ChipCode, 0);
            EXPECT_EQ(g_pICTypeIni->m_Register1, 0xFF);
            EXPECT_EQ(g_pICTypeIni->m_Register2, 0xFF);
            continue;
        }
        EXPECT_EQ(g_pICTypeIni->m_ChipCode, c.chipCode);
        EXPECT_EQ(g_pICTypeIni->m_Register1, c.register1);
        EXPECT_EQ(g_pICTypeIni->m_Register2, c.register2);
    }
}

TEST_F(ChipTypeIniTest, FailedMatchKeepsTheMatchedBytes) {
    // The pair 0x10/0x70 is in index 3's register sections, giving chip code 17.
    ASSERT_TRUE(CICTypeIni::MatchIniByRegister(0x10, 0x70, 3));
    // The failed match leaves the chip code and register bytes of the earlier success in place.
    EXPECT_FALSE(CICTypeIni::MatchIniByRegister(0x10, 0xB1, 5));
    EXPECT_EQ(g_pICTypeIni->m_ChipCode, 17);
    EXPECT_EQ(g_pICTypeIni->m_Register2, 0x70);
    // Rows outside the chip table load nothing, so nothing matches.
    EXPECT_FALSE(CICTypeIni::MatchIniByRegister(0x10, 0xB0, 6));
    EXPECT_FALSE(CICTypeIni::MatchIniByRegister(0x10, 0xB0, -1));
    // The set is left empty, so its earlier sections were cleared even though nothing could be
    // loaded.
    EXPECT_EQ(g_pICTypeIni->SectionCount(), 0);
}

TEST_F(ChipTypeIniTest, RegisterSectionsAreNamedByHexIndexAndMatchedByLowByte) {
    // Two upper-case hexadecimal digits follow the prefix, with a leading zero below 0x10.
    EXPECT_EQ(MakeRegisterSectionName(0), "Camera_Register_00");
    EXPECT_EQ(MakeRegisterSectionName(0x0F), "Camera_Register_0F");
    EXPECT_EQ(MakeRegisterSectionName(0xAB), "Camera_Register_AB");
    // Section 0F is the last one tried; 10 is never tried; values compare by their low byte.
    LoadText(L"[Camera_Register_10]\nICRegister1=1\nICRegister2=2\nChipInfo=5\n"
             L"[camera_register_0f]\nICRegister1=0x130\nICRegister2=0x240\nChipInfo=0x109\n");
    // The pair (1, 2) appears only in section 10, which is never read.
    EXPECT_FALSE(g_pICTypeIni->MatchChipRegister(1, 2));
    // The section is found despite its lower-case name, and 0x130 and 0x240 compare as their low
    // bytes 0x30 and 0x40.
    EXPECT_TRUE(g_pICTypeIni->MatchChipRegister(0x30, 0x40));
    // ChipInfo 0x109 is likewise kept as its low byte.
    EXPECT_EQ(g_pICTypeIni->m_ChipCode, 0x09);
}

TEST_F(ChipTypeIniTest, ReadChipInfoTakesRegisterSectionZeroOrKeepsTheCallersByte) {
    // Index 5 is the ini from resource 2031, whose section 00 gives ChipInfo 21.
    CICTypeIni::SelectIniByIndex(5);
    BYTE chip = 0x33;
    // The value goes both to the caller's byte and to m_ChipCode.
    EXPECT_TRUE(CUserIni::ReadChipInfo(&chip));
    EXPECT_EQ(chip, 21);
    EXPECT_EQ(g_pICTypeIni->m_ChipCode, 21);

    // Without section 00 the caller's 0x33 stays, yet the call still succeeds and copies that byte
    // into m_ChipCode.
    LoadText(L"[Camera_Register_01]\nChipInfo=24\n");
    chip = 0x33;
    EXPECT_TRUE(CUserIni::ReadChipInfo(&chip));
    EXPECT_EQ(chip, 0x33);
    EXPECT_EQ(g_pICTypeIni->m_ChipCode, 0x33);

    // A null target fails.
    EXPECT_FALSE(CUserIni::ReadChipInfo(nullptr));
}

TEST_F(ChipTypeIniTest, BusTypeWordsOutsideTheTableLeaveTheBusType) {
    // Only the exact upper-case words USB, PCIE and MIPI map to 0, 1 and 2; another case, a
    // trailing blank, a missing key or the key in another section leave g_nBusType untouched.
    const struct {
        const wchar_t* text;
        int busType;
    } cases[] = {
        {L"[Tarnwell Config]\nBus Type=USB\n", 0},
        {L"[Tarnwell Config]\nBus Type=PCIE\n", 1},
        {L"[Tarnwell Config]\nBus Type=MIPI\n", 2},
        {L"[Tarnwell Config]\nBus Type=usb\n", kUntouchedBus},
        {L"[Tarnwell Config]\nBus Type=USB \n", kUntouchedBus},
        {L"[Tarnwell Config]\nIc Name=X\n", kUntouchedBus},
        {L"[Other]\nBus Type=USB\n", kUntouchedBus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text);
        g_nBusType = kUntouchedBus;
        LoadText(c.text);
        CICTypeIni::ReadIcConfig();
        EXPECT_EQ(g_nBusType, c.busType);
    }
}

// ReadIcName reads only Ic Name, unlike ReadIcConfig, which would also set the bus type from MIPI.
TEST_F(ChipTypeIniTest, ReadIcNameLeavesTheBusTypeAlone) {
    LoadText(L"[Tarnwell Config]\nBus Type=MIPI\nIc Name=VKM3110\n");
    CICTypeIni::ReadIcName();
    EXPECT_EQ(g_pICTypeIni->m_ChipName.Str(), L"VKM3110");
    EXPECT_EQ(g_nBusType, kUntouchedBus);
}

TEST_F(ChipTypeIniTest, FirmwareNamesLookUpExactly) {
    const struct {
        const char* name;
        int id;  // 0: not listed
    } cases[] = {
        {"FFU_3110", 3012}, {"FFU_3130", 3018}, {"FFU_3140", 3020}, {"FFU_3150", 3023},
        {"FFU_3120", 3045}, {"FFU_3160", 3046}, {"FFU_7A4B_0001", 3021},
        {"FFU_7A4C_0002", 3022}, {"FFU_7A55_5011", 3084},
        {"ffu_3130", 0}, {"FFU_3130 ", 0}, {"FFU_7A4C_0001", 0}, {"", 0}, {"FFU_3170", 0},
    };
    // Lookup is exact: another case, a trailing blank or an unlisted product give no id, and the
    // output keeps its old -5.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int id = -5;
        EXPECT_EQ(CICTypeIni::GetBinIdByName(c.name, &id), c.id != 0);
        EXPECT_EQ(id, c.id != 0 ? c.id : -5);
    }
}

// A Def Bin that is missing, names an unlisted image or is empty gives false with the id
// untouched.
TEST_F(ChipTypeIniTest, DefBinMissingOrUnknownGivesNoId) {
    for (const wchar_t* text : {L"[Tarnwell Config]\nIc Name=VKM3130\n",
                                L"[Tarnwell Config]\nDef Bin=FFU_9999\n",
                                L"[Tarnwell Config]\nDef Bin=\n"}) {
        SCOPED_TRACE(testing::Message() << text);
        LoadText(text);
        int id = -5;
        EXPECT_FALSE(CICTypeIni::GetDefBinId(&id));
        EXPECT_EQ(id, -5);
    }
}

TEST_F(ChipTypeIniTest, EmptySetGivesTheReadersDefaults) {
    // Resource 2031 is what the fresh set's current name loads, so removing it leaves the set
    // empty.
    Resource_Remove(L"ICINI", 2031);
    CICTypeIni::LoadCurrentIni();
    EXPECT_EQ(g_pICTypeIni->SectionCount(), 0);
    CICTypeIni::ReadIcConfig();
    EXPECT_EQ(g_nBusType, kUntouchedBus);
    EXPECT_EQ(g_pICTypeIni->m_ChipName.Str(), L"");
    int value = -5;
    EXPECT_FALSE(CICTypeIni::GetDefBinId(&value));
    // An empty set still gives config size 0 with success; only the null targets and register
    // matching fail.
    EXPECT_TRUE(g_pICTypeIni->GetConfigSize(&value));
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(g_pICTypeIni->GetConfigSize(nullptr));
    EXPECT_FALSE(g_pICTypeIni->GetVendorInfoValue("ConfigAddress", nullptr));
    EXPECT_FALSE(g_pICTypeIni->MatchChipRegister(0x10, 0xB0));
}

TEST_F(ChipTypeIniTest, MissingOrEmptyResourceLeavesTheObjectUnchanged) {
    // Index 5 loads resource 2031; the failed loads below must not disturb its text or sections.
    CICTypeIni::SelectIniByIndex(5);
    const CString raw = g_pICTypeIni->m_RawText;
    const int sections = g_pICTypeIni->SectionCount();

    Resource_Remove(L"ICINI", 2030);
    // An existing but zero-length resource fails just like a missing one.
    Resource_Override(L"ICINI", 2033, {});
    EXPECT_FALSE(g_pICTypeIni->LoadIniResource(2030));
    EXPECT_FALSE(g_pICTypeIni->LoadIniResource(2033));
    EXPECT_FALSE(g_pICTypeIni->LoadIniResource(4242));
    EXPECT_EQ(g_pICTypeIni->m_RawText.Str(), raw.Str());
    EXPECT_EQ(g_pICTypeIni->SectionCount(), sections);
}

TEST_F(ChipTypeIniTest, ResourceTextIsKeptWholeAndAddedToTheContent) {
    // Bytes from the ANSI code page, a text after a rejected line, and no clearing first.
    Resource_Override(L"ICINI", 2031,
                      {'[', 'A', ']', '\r', '\n', 'k', '=', 0xE9, '\r', '\n', '\t', 'x', '\n'});
    // Loading index 3 first shows that LoadIniResource adds to the sections already there instead
    // of clearing them.
    CICTypeIni::SelectIniByIndex(3);  // 2030
    testing::internal::CaptureStdout();
    // The tab-started last line is rejected with a message on standard output, yet the load still
    // succeeds.
    EXPECT_TRUE(g_pICTypeIni->LoadIniResource(2031));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failing on char 9\n");
    // m_RawText becomes the whole new text, the rejected line and the lone LF included, with byte
    // 0xE9 converted through the ANSI code page.
    EXPECT_EQ(g_pICTypeIni->m_RawText.Str(), L"[A]\r\nk=\u00e9\r\n\tx\n");
    EXPECT_EQ(g_pICTypeIni->GetValue("A", "k", ""), "\xE9");
    // Ic Name from resource 2030 is still there beside the new section A.
    EXPECT_EQ(g_pICTypeIni->GetValue("Tarnwell Config", "Ic Name", ""), "VKM3110");
}

// Without a current set every class operation returns false or does nothing, leaving outputs and
// globals as they were.
TEST_F(ChipTypeIniTest, ClassOperationsWithoutACurrentSetDoNothing) {
    delete g_pICTypeIni;
    g_pICTypeIni = nullptr;
    int id = -5;
    BYTE chip = 7;
    CICTypeIni::BuildIniList();
    CICTypeIni::LoadCurrentIni();
    CICTypeIni::SelectIniByIndex(0);
    CICTypeIni::ReadIcConfig();
    CICTypeIni::ReadIcName();
    EXPECT_FALSE(CICTypeIni::MatchIniByRegister(0x10, 0xB0, 5));
    EXPECT_FALSE(CICTypeIni::GetDefBinId(&id));
    EXPECT_FALSE(CICTypeIni::GetBinIdByName("FFU_3130", &id));
    EXPECT_FALSE(CUserIni::ReadChipInfo(&chip));
    EXPECT_FALSE(CICTypeIni::HasIniList());
    EXPECT_EQ(id, -5);
    EXPECT_EQ(chip, 7);
    EXPECT_EQ(g_nBusType, kUntouchedBus);
}

// File mode: the *.INI files of a temporary program folder.
class ChipTypeIniFileTest : public ChipTypeIniTest {
protected:
    // g_IniType 1 lists *.INI files beside the program instead of the built-in inis.
    void SetUp() override {
        ChipTypeIniTest::SetUp();
        g_IniType = 1;
        savedProgram_ = sim::ProgramPath();
        // The program's own file is placed inside the temporary folder, so that folder is what the
        // ini list scans.
        sim::SetProgramPath(folder_.Path() + "/unifold");
    }
    void TearDown() override {
        sim::SetProgramPath(savedProgram_);
        ChipTypeIniTest::TearDown();
    }
    void Write(const std::string& name, const std::string& text) { folder_.Write(name, text); }
    void MakeFolder(const std::string& name) {
        fs::create_directories(folder_.Path() + "/" + name);
    }
    static std::vector<std::wstring> List() {
        std::vector<std::wstring> names;
        for (int i = 0; i < g_pICTypeIni->GetIniCount(); ++i)
            names.push_back(g_pICTypeIni->GetIniName(i).Str());
        return names;
    }
    // A minimal chip ini: PCIE gives bus type 1, and register section 00 holds ICRegister1 0x10
    // with the given second register.
    static std::string ChipIni(const char* icName, const char* r2, int chipInfo) {
        return std::string("[Tarnwell Config]\r\nBus Type=PCIE\r\nIc Name=") + icName +
               "\r\n[Camera_Register_00]\r\nICRegister1=0x10\r\nICRegister2=" + r2 +
               "\r\nChipInfo=" + std::to_string(chipInfo) + "\r\n";
    }

    testutil::TempFolder folder_;
    std::string savedProgram_;
};

TEST_F(ChipTypeIniFileTest, ListsIniFilesButNotLowerCaseConfigIniNorFolders) {
    Write("a.ini", ChipIni("A", "0x20", 1));
    Write("Config.ini", "");
    Write("config.ini", "");
    Write("b.Ini", ChipIni("B", "0x30", 2));
    Write("notes.txt", "");
    Write("c.ini.bak", "");
    MakeFolder("x.INI");
    MakeFolder("y.ini");

    CICTypeIni::BuildIniList();
    // Names are upper-cased and an extension in any case counts, except that the all-lower-case
    // config.ini is left out while Config.ini appears as CONFIG.INI; folders named like inis and
    // other extensions are not listed.
    EXPECT_THAT(List(), testing::UnorderedElementsAre(L"A.INI", L"B.INI", L"CONFIG.INI"));

    // Building again starts from an empty list.
    CICTypeIni::BuildIniList();
    // Three, not six, so the second build did not append to the first.
    EXPECT_EQ(g_pICTypeIni->GetIniCount(), 3);
    EXPECT_EQ(g_pICTypeIni->GetIniName(-1).Str(), L"");
    EXPECT_EQ(g_pICTypeIni->GetIniName(3).Str(), L"");
}

TEST_F(ChipTypeIniFileTest, DetectionAndSelectionReadTheFiles) {
    Write("a.ini", ChipIni("A", "0x20", 1));
    Write("b.ini", ChipIni("B", "0x30", 2));
    CICTypeIni::BuildIniList();
    const std::vector<std::wstring> names = List();
    ASSERT_EQ(names.size(), 2u);
    // The listing order is not fixed, so B's index is looked up.
    const int b = names[0] == L"B.INI" ? 0 : 1;

    // Only B's file holds the pair 0x10/0x30.
    EXPECT_FALSE(CICTypeIni::MatchIniByRegister(0x10, 0x30, 1 - b));
    EXPECT_TRUE(CICTypeIni::MatchIniByRegister(0x10, 0x30, b));
    EXPECT_EQ(g_pICTypeIni->m_ChipCode, 2);
    // In file mode a match also makes the matched file the current name.
    EXPECT_EQ(g_pICTypeIni->m_CurIniName.Str(), L"B.INI");
    // Index 2 is past the list: no match, and the current name is cleared.
    EXPECT_FALSE(CICTypeIni::MatchIniByRegister(0x10, 0x30, 2));
    EXPECT_EQ(g_pICTypeIni->m_CurIniName.Str(), L"");

    CICTypeIni::SelectIniByIndex(b);
    CICTypeIni::ReadIcConfig();
    EXPECT_EQ(g_pICTypeIni->m_ChipName.Str(), L"B");
    // PCIE in the file gives bus type 1.
    EXPECT_EQ(g_nBusType, 1);
}

TEST_F(ChipTypeIniFileTest, CurrentNameFallsBackToTheFirstListedFile) {
    Write("a.ini", ChipIni("A", "0x20", 1));
    Write("b.ini", ChipIni("B", "0x30", 2));
    CICTypeIni::BuildIniList();
    const std::wstring first = g_pICTypeIni->GetIniName(0).Str();
    const std::wstring second = g_pICTypeIni->GetIniName(1).Str();

    const struct {
        std::wstring current;
        std::wstring loaded;
    } cases[] = {
        {second, second},
        {L"", first},
        {L"b.ini", first},  // the list is upper case, so a lower-case name is never listed
        {L"VKM3130.INI", first},
    };
    // File mode sets the current name to the file actually loaded; a listed name loads itself, any
    // other name the first file.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current);
        g_pICTypeIni->m_CurIniName = c.current.c_str();
        CICTypeIni::LoadCurrentIni();
        EXPECT_EQ(g_pICTypeIni->m_CurIniName.Str(), c.loaded);
        CICTypeIni::ReadIcName();
        EXPECT_EQ(g_pICTypeIni->m_ChipName.Str(), c.loaded == L"A.INI" ? L"A" : L"B");
        EXPECT_EQ(g_pICTypeIni->SectionCount(), 2);  // cleared before each load
    }
}

TEST_F(ChipTypeIniFileTest, SingleFileIsTakenWhateverTheCurrentName) {
    // With one file the unlisted current name falls back to it.
    Write("only.ini", ChipIni("ONLY", "0x20", 1));
    CICTypeIni::BuildIniList();
    g_pICTypeIni->m_CurIniName = L"OTHER.INI";
    CICTypeIni::LoadCurrentIni();
    EXPECT_EQ(g_pICTypeIni->m_CurIniName.Str(), L"ONLY.INI");
    CICTypeIni::ReadIcName();
    EXPECT_EQ(g_pICTypeIni->m_ChipName.Str(), L"ONLY");
}

TEST_F(ChipTypeIniFileTest, NoFilesLoadsNothing) {
    // The lower-case config.ini is never listed, even with a valid chip ini inside.
    Write("config.ini", ChipIni("CFG", "0xB0", 21));
    CICTypeIni::BuildIniList();
    EXPECT_EQ(g_pICTypeIni->GetIniCount(), 0);
    // HasIniList reports false for a list that was built but has no entries.
    EXPECT_FALSE(CICTypeIni::HasIniList());
    CICTypeIni::LoadCurrentIni();
    EXPECT_EQ(g_pICTypeIni->m_CurIniName.Str(), L"");
    EXPECT_EQ(g_pICTypeIni->SectionCount(), 0);

    g_pICTypeIni->m_CurIniName = L"VKM3130.INI";
    // Selecting into an empty list clears the current name and loads nothing.
    CICTypeIni::SelectIniByIndex(0);
    EXPECT_EQ(g_pICTypeIni->m_CurIniName.Str(), L"");
    EXPECT_FALSE(CICTypeIni::MatchIniByRegister(0x10, 0xB0, 0));
    EXPECT_EQ(g_pICTypeIni->SectionCount(), 0);
}

}  // namespace
