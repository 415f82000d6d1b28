// The EEPROM leaves against the chip model: each operation of each leaf with and without a fault,
// as the posted status ids and progress, the last verdict, the EEPROM's content, the write-protect
// registers and the resets made.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/temp_folder.h"
#include "programmers/EepromInfo.h"
#include "programmers/eeprom_nor_fixture.h"
#include "tools/imagebuilder/ImageBuilder.h"

namespace {

using namespace eepromtest;  // the fixture and the posts it records

constexpr DWORD kEepromSize = 4096;
constexpr DWORD kImageSize = 20;

// What the steps post for a 20-byte image.
const std::vector<Posted> kOpen = {Status(41718)};
const std::vector<Posted> kWrite = StatusThen(41721, {58, 66, 70});
const std::vector<Posted> kVerify = StatusThen(41722, {78, 86, 90});
const std::vector<Posted> kRead = StatusThen(41735, {42, 74, 90});
const std::vector<Posted> kCheck = StatusThen(41720, {32, 35, 37, 40, 42, 45, 47, 50});
const std::vector<Posted> kErase = {Progress(30)};
const std::vector<Posted> kTag = {Status(41723)};
const std::vector<Posted> kReset = {Status(41724)};

// The image as the downloads leave it on the EEPROM: the tag at address 1.
std::vector<BYTE> Tagged(std::vector<BYTE> image) {
    image[1] = 0xA5;
    return image;
}

class EepromLeafTest : public eepromtest::LeafFixture {
protected:
    sim::MemoryKind Kind() const {
        return leafType_ == MEM_EEPROM16 ? sim::MemoryKind::eeprom16 : sim::MemoryKind::eeprom8;
    }
    void StartLeaf(int memType, const nlohmann::json& registers = nlohmann::json::object()) {
        leafType_ = memType;
        const char* kind = memType == MEM_EEPROM16 ? "eeprom16" : "eeprom8";
        StartChip(memType, Memories({{kind, memType == MEM_EEPROM16 ? kEepromSize : 256}}),
                  registers);
    }
    // Pin asserted: 0xFEA0 bit 5 and 0xFEA1 bit 1 clear.
    bool WriteProtectOn() { return !(Register(0xFEA0) & 0x20) && !(Register(0xFEA1) & 0x02); }
    bool WriteProtectOff() { return (Register(0xFEA0) & 0x20) && (Register(0xFEA1) & 0x02); }

    int leafType_ = MEM_EEPROM16;
};

TEST_F(EepromLeafTest, TheFactoryMakesTheLeafOfEachAddressWidth) {
    StartLeaf(MEM_EEPROM16);
    EXPECT_NE(dynamic_cast<CEepromInfo16_USB*>(leaf_), nullptr);
    StartLeaf(MEM_EEPROM8);
    auto* leaf8 = dynamic_cast<CEepromInfo8_USB*>(leaf_);
    ASSERT_NE(leaf8, nullptr);
    EXPECT_TRUE(leaf8->Reserved_ReturnTRUE(0));
    EXPECT_TRUE(leaf8->Reserved_ReturnTRUE(0xFFFFFFFF));
}

struct DownloadCase {
    const char* what;
    int memType;
    DWORD mask;
    const char* fault;      // on the device, or null
    int stuckCell;          // an EEPROM cell whose bit 0 stays set, -1 none
    std::vector<std::vector<Posted>> posts;
    int lastStatus;         // g_LastStatus afterwards
    bool written;           // the EEPROM holds the tagged image afterwards (else it is blank)
    bool protectedAfter;    // the write-protect pins are asserted afterwards
    int64_t resets;
};

class EepromDownloadTest : public EepromLeafTest,
                           public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(EepromDownloadTest, RunsItsStepsAndReportsOneVerdict) {
    const DownloadCase& c = GetParam();
    StartLeaf(c.memType);
    if (c.fault) AddFault(0, c.fault);
    if (c.stuckCell >= 0) {
        // The cell holds 0x00 and its bit 0 can never be set again.
        Poke(Kind(), c.stuckCell, {0x00});
        std::string fault = R"({"kind": "stuck_bits", "memory": ")" +
                            std::string(c.memType == MEM_EEPROM16 ? "eeprom16" : "eeprom8") +
                            R"(", "from": ")" + std::to_string(c.stuckCell) +
                            R"(", "mask": 1})";
        AddFault(0, fault.c_str());
    }
    g_uUpdateStepMask = c.mask;
    const std::vector<BYTE> image = Pattern(kImageSize);
    SetFileImage(image);

    BOOL result = leaf_->Download();
    EXPECT_EQ(result, c.lastStatus == 0 ? 1 : 0);
    EXPECT_EQ(Posts(), Join(c.posts));
    EXPECT_EQ(g_LastStatus.load(), c.lastStatus);
    std::vector<BYTE> content = Bytes(Kind(), 0, kImageSize);
    if (c.written) {
        EXPECT_EQ(content, Tagged(image));
    } else {
        EXPECT_NE(content[1], 0xA5) << "no tag";
    }
    EXPECT_EQ(c.protectedAfter ? WriteProtectOn() : WriteProtectOff(), true);
    EXPECT_EQ(Resets(), c.resets);
}

const char* const kStall16Write = R"({"kind": "stall", "op": "I2C_EEP16_Write", "from": "8"})";
const char* const kStall16Read = R"({"kind": "stall", "op": "I2C_EEP16_Read"})";
const char* const kStallWpRead = R"({"kind": "stall", "op": "ReadMem", "from": "0xFEA0"})";
const char* const kLostReset = R"({"kind": "never_returns", "op": "ResetToRom"})";
// The erase's write of 64 bytes is the first occurrence; the data write's second piece the next.
const char* const kStall8Write =
    R"({"kind": "stall", "op": "I2C_EEP8_Write", "from": "8", "nth": 2, "count": 0})";
const char* const kStall8Read = R"({"kind": "stall", "op": "I2C_EEP8_Read", "from": "8"})";
const char* const kStall8Erase =
    R"({"kind": "stall", "op": "I2C_EEP8_Write", "from": "0", "to": "63"})";

INSTANTIATE_TEST_SUITE_P(
    Rows, EepromDownloadTest,
    ::testing::Values(
        // 16-bit: write protect off, write, read back, compare, tag, write protect on, reset.
        DownloadCase{"wide_mask_19", MEM_EEPROM16, 19, nullptr, -1,
                     {kOpen, kWrite, kVerify, kTag, kReset, {Progress(100), Pass(41854)}}, 0,
                     true, true, 2},
        DownloadCase{"wide_without_reset", MEM_EEPROM16, 18, nullptr, -1,
                     {kOpen, kWrite, kVerify, kTag, {Progress(100), Pass(41854)}}, 0, true,
                     true, 1},
        DownloadCase{"wide_without_write", MEM_EEPROM16, 3, nullptr, -1,
                     {kOpen, kReset, {Progress(100), Pass(41854)}}, 0, false, true, 2},
        DownloadCase{"wide_pins_unreadable", MEM_EEPROM16, 19, kStallWpRead, -1,
                     {kOpen, {Fail(41710)}}, 41710, false, true, 1},
        DownloadCase{"wide_write_fails", MEM_EEPROM16, 19, kStall16Write, -1,
                     {kOpen, StatusThen(41721, {58}), {Fail(41804)}}, 41804, false, true, 1},
        DownloadCase{"wide_read_back_fails", MEM_EEPROM16, 19, kStall16Read, -1,
                     {kOpen, kWrite, {Status(41722), Fail(41802)}}, 41802, false, true, 1},
        DownloadCase{"wide_compare_differs", MEM_EEPROM16, 19, nullptr, 4,
                     {kOpen, kWrite, kVerify, {Fail(41709)}}, 41709, false, true, 1},
        DownloadCase{"wide_final_reset_lost", MEM_EEPROM16, 19, kLostReset, -1,
                     {kOpen, kWrite, kVerify, kTag, kReset, {Fail(41512)}}, 41512, true, true,
                     2},
        // 8-bit: write protect off, erase 64 bytes, check empty, write, read, compare, tag,
        // write protect on, reset. A failure skips the rest, the write protect included.
        DownloadCase{"narrow_mask_19", MEM_EEPROM8, 19, nullptr, -1,
                     {kOpen, kErase, kCheck, kWrite, kRead, kTag, kReset,
                      {Progress(100), Pass(41854)}},
                     0, true, true, 2},
        DownloadCase{"narrow_without_check", MEM_EEPROM8, 17, nullptr, -1,
                     {kOpen, kErase, kWrite, kRead, kTag, kReset, {Progress(100), Pass(41854)}},
                     0, true, true, 2},
        DownloadCase{"narrow_erase_fails", MEM_EEPROM8, 19, kStall8Erase, -1,
                     {kOpen, kErase, {Fail(41803)}}, 41803, false, false, 1},
        DownloadCase{"narrow_not_empty", MEM_EEPROM8, 19, nullptr, 60,
                     {kOpen, kErase, kCheck, {Fail(41717)}}, 41717, false, false, 1},
        DownloadCase{"narrow_write_fails", MEM_EEPROM8, 17, kStall8Write, -1,
                     {kOpen, kErase, StatusThen(41721, {58}), {Fail(41804)}}, 41804, false, false,
                     1},
        DownloadCase{"narrow_read_fails", MEM_EEPROM8, 17, kStall8Read, -1,
                     {kOpen, kErase, kWrite, StatusThen(41735, {42}), {Fail(41802)}}, 41802,
                     false, false, 1},
        DownloadCase{"narrow_compare_differs", MEM_EEPROM8, 17, nullptr, 4,
                     {kOpen, kErase, kWrite, kRead, {Fail(41709)}}, 41709, false, false, 1},
        DownloadCase{"narrow_final_reset_lost", MEM_EEPROM8, 19, kLostReset, -1,
                     {kOpen, kErase, kCheck, kWrite, kRead, kTag, kReset, {Fail(41512)}}, 41512,
                     true, true, 2}),
    [](const auto& info) { return std::string(info.param.what); });

// The 16-bit update writes 0xFF at address 1 and the tag only after the read-back matched; the
// 8-bit download writes the image's own byte 1 first.
TEST_F(EepromLeafTest, AddressOneIsBlankOrTheImagesOwnByteUntilTheTag) {
    for (int memType : {MEM_EEPROM16, MEM_EEPROM8}) {
        SCOPED_TRACE(memType);
        StartLeaf(memType);
        std::vector<BYTE> image = Pattern(kImageSize);
        image[1] = 0x3C;
        SetFileImage(image);
        ASSERT_TRUE(leaf_->Download());
        EXPECT_EQ(Bytes(Kind(), 0, kImageSize), Tagged(image));
        // The second byte of the data write's first piece (behind the 8-bit erase's write).
        std::string first;
        for (const auto& t : devlibtest::Transfers(Machine())) {
            bool data8 = t.type == 0x40 && t.request == 0x36 && t.index == 0 && t.length == 8;
            bool dataXu = t.type == 0x21 && t.length == 8 && (t.value >> 8) == 11;
            if ((memType == MEM_EEPROM8 ? data8 : dataXu) && t.data.size() >= 5) {
                first = t.data.substr(3, 2);
                if (memType == MEM_EEPROM16) break;
            }
        }
        EXPECT_EQ(first, memType == MEM_EEPROM16 ? "FF" : "3C");
        if (memType == MEM_EEPROM16) {
            EXPECT_EQ(leaf_->m_pFileImage[1], 0xFF) << "the caller's image keeps the blank";
        }
    }
}

TEST_F(EepromLeafTest, AnImageThatCannotBeWrittenFailsBeforeTheChipIsTouched) {
    struct Case {
        int memType;
        std::vector<BYTE> image;
    };
    const Case cases[] = {
        {MEM_EEPROM16, {}}, {MEM_EEPROM16, {0x12}}, {MEM_EEPROM8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.size());
        StartLeaf(c.memType);
        SetFileImage(c.image);
        SetUpdateImage(c.image);
        EXPECT_FALSE(leaf_->Download());
        EXPECT_FALSE(leaf_->Update());
        EXPECT_EQ(Posts(), (std::vector<Posted>{Fail(41530), Fail(41530)}));
        EXPECT_EQ(Resets(), 0);
        for (const auto& t : devlibtest::Transfers(Machine())) {
            EXPECT_NE(t.type, 0x40u) << "nothing written to the chip";
        }
    }
}

// With bit 3 of the mask the data steps run with a data control size of 64, and 8 after them;
// a failure in between puts 8 back in its clean-up.
TEST_F(EepromLeafTest, WideTransfersSpanOnlyTheDataSteps) {
    struct Case {
        const char* what;
        const char* fault;
        std::vector<std::string> sizes;  // the sizes asked, in order
    };
    const Case cases[] = {
        {"passing", nullptr, {"40 00", "08 00"}},
        {"failing write", R"({"kind": "stall", "op": "I2C_EEP16_Write", "from": "8"})",
         {"40 00", "08 00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartLeaf(MEM_EEPROM16);
        if (c.fault) AddFault(0, c.fault);
        g_uUpdateStepMask = 19 | STEP_DATA_CONTROL_64;
        SetFileImage(Pattern(kImageSize));
        EXPECT_EQ(leaf_->Download(), c.fault ? 0 : 1);
        std::vector<std::string> sizes;
        for (const auto& t : devlibtest::Transfers(Machine())) {
            // Command block 00 16: w2 is the size asked.
            if (t.type == 0x21 && (t.value >> 8) == 10 && t.data.rfind("00 16", 0) == 0) {
                sizes.push_back(t.data.substr(12, 5));
            }
        }
        EXPECT_EQ(sizes, c.sizes);
    }
}

// A stop asked for before the sequence starts fails it at once, without touching the pins.
TEST_F(EepromLeafTest, AStopBeforeTheWideSequenceFailsItUntouched) {
    StartLeaf(MEM_EEPROM16);
    auto* leaf = dynamic_cast<CEepromInfo16_USB*>(leaf_);
    ASSERT_NE(leaf, nullptr);
    ui_->dialog.WriteStopRequest(TRUE);
    std::vector<BYTE> image = Pattern(kImageSize);
    EXPECT_FALSE(leaf->EE16_Update(image.data(), kImageSize));
    EXPECT_EQ(Posts(), (std::vector<Posted>{Fail(41512)}));
    EXPECT_TRUE(devlibtest::Transfers(Machine()).empty());
    EXPECT_EQ(image[1], Pattern(kImageSize)[1]);
}

TEST_F(EepromLeafTest, UpdateProgramsTheUpdateImageAndPassesWithItsOwnId) {
    struct Case {
        int memType;
        DWORD mask;
        std::vector<std::vector<Posted>> posts;
        int64_t resets;
    };
    const Case cases[] = {
        {MEM_EEPROM16, 19, {kOpen, kWrite, kVerify, kTag, kReset}, 2},
        {MEM_EEPROM16, 18, {kOpen, kWrite, kVerify, kTag}, 1},
        // The 8-bit update ignores the mask: no empty check, always the reset.
        {MEM_EEPROM8, 18, {kOpen, kErase, kWrite, kRead, kTag, kReset}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memType * 100 + c.mask);
        StartLeaf(c.memType);
        g_uUpdateStepMask = c.mask;
        const std::vector<BYTE> image = Pattern(kImageSize, 5);
        SetUpdateImage(image);
        SetFileImage(Pattern(kImageSize, 9));
        EXPECT_TRUE(leaf_->Update());
        std::vector<Posted> expected = Join(c.posts);
        expected.push_back(Progress(100));
        expected.push_back(Pass(41853));
        EXPECT_EQ(Posts(), expected);
        EXPECT_EQ(Bytes(Kind(), 0, kImageSize), Tagged(image));
        EXPECT_EQ(Resets(), c.resets);
    }
}

TEST_F(EepromLeafTest, ReadAlwaysEndsInTheNewCodeAndKeepsWhatItRead) {
    for (int memType : {MEM_EEPROM16, MEM_EEPROM8}) {
        SCOPED_TRACE(memType);
        StartLeaf(memType);
        g_uUpdateStepMask = 18;  // no reset asked for: the read resets all the same
        g_uImageSize = 16;
        const std::vector<BYTE> content = Pattern(16, 7);
        Poke(Kind(), 0, content);
        EXPECT_TRUE(leaf_->Read());
        ASSERT_EQ(leaf_->m_uReadBufferSize, 16u);
        EXPECT_EQ(std::vector<BYTE>(leaf_->m_pReadBuffer, leaf_->m_pReadBuffer + 16), content);
        EXPECT_EQ(Posts(), Join({kOpen, StatusThen(41735, {50, 90}), kReset,
                                 {Progress(100), Pass(41851)}}));
        EXPECT_EQ(Resets(), 2);
    }

    StartLeaf(MEM_EEPROM16);
    g_uImageSize = 16;
    AddFault(0, R"({"kind": "stall", "op": "I2C_EEP16_Read", "from": "8"})");
    EXPECT_FALSE(leaf_->Read());
    EXPECT_EQ(Posts(), Join({kOpen, StatusThen(41735, {50}), {Fail(41802)}}));
    EXPECT_EQ(Resets(), 1);
}

TEST_F(EepromLeafTest, EraseBlanksThePartAndResetsOnlyWhenAsked) {
    struct Case {
        const char* what;
        int memType;
        int silentFlag;    // -1: Erase, else Silence_Erase(flag)
        DWORD imageSize;   // g_uImageSize
        std::vector<std::vector<Posted>> posts;
        int lastStatus;    // the erase's pass id is not one that clears the status
        int64_t resets;
        int fea0;          // 0xFEA0 afterwards (it starts at 0x00)
    };
    const std::vector<Posted> passed = {Progress(100), Pass(41852)};
    const Case cases[] = {
        {"wide with reset", MEM_EEPROM16, -1, kEepromSize, {kOpen, kErase, kReset, passed}, 41852,
         2, 0x00},
        {"wide silent without reset", MEM_EEPROM16, 0, kEepromSize, {kOpen, kErase, passed},
         41852, 1, 0x00},
        {"wide silent with reset", MEM_EEPROM16, 1, kEepromSize,
         {kOpen, kErase, kReset, passed}, 41852, 2, 0x00},
        // A length past the part is refused whole; the pins are asserted again all the same.
        {"wide past the part", MEM_EEPROM16, -1, kEepromSize + 8, {kOpen, kErase, {Fail(41803)}},
         41803, 1, 0x00},
        {"narrow without pins", MEM_EEPROM8, 0, 256, {kOpen, kErase, passed}, 41852, 1, 0x00},
        {"narrow past the part", MEM_EEPROM8, 0, 300, {kOpen, kErase, {Fail(41803)}}, 41803, 1,
         0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartLeaf(c.memType);
        ASSERT_EQ(Memory(Kind()).Fill(0x00), sim::MemoryResult::ok);
        g_uImageSize = c.imageSize;
        const bool passes = c.lastStatus == 41852;
        BOOL result = c.silentFlag < 0 ? leaf_->Erase() : leaf_->Silence_Erase(c.silentFlag);
        EXPECT_EQ(result, passes ? 1 : 0);
        if (c.silentFlag >= 0) {
            EXPECT_EQ(g_uUpdateStepMask & 1, DWORD(c.silentFlag));
        }
        EXPECT_EQ(Posts(), Join(c.posts));
        EXPECT_EQ(g_LastStatus.load(), c.lastStatus);
        EXPECT_EQ(Resets(), c.resets);
        EXPECT_EQ(Register(0xFEA0), c.fea0);
        const DWORD size = c.memType == MEM_EEPROM16 ? kEepromSize : 256;
        EXPECT_EQ(Bytes(Kind(), 0, size), std::vector<BYTE>(size, passes ? 0xFF : 0x00));
    }
}

// The 16-bit erase lifts the write protect around its erase; the 8-bit one leaves the pins alone.
TEST_F(EepromLeafTest, OnlyTheWideEraseSwitchesTheWriteProtect) {
    for (int memType : {MEM_EEPROM16, MEM_EEPROM8}) {
        SCOPED_TRACE(memType);
        StartLeaf(memType);
        g_uImageSize = 256;
        ASSERT_TRUE(leaf_->Erase());
        std::vector<unsigned> pinWrites;
        for (const auto& t : devlibtest::Transfers(Machine())) {
            if (t.request == 0x24 && (t.index & 0xFFF0) == 0xFEA0) pinWrites.push_back(t.index);
        }
        if (memType == MEM_EEPROM16) {
            EXPECT_EQ(pinWrites, (std::vector<unsigned>{0xFEA0, 0xFEA6, 0xFEA1, 0xFEA7, 0xFEA0,
                                                        0xFEA6, 0xFEA1, 0xFEA7}));
        } else {
            EXPECT_TRUE(pinWrites.empty());
        }
    }
}

// The silent file operations of the command line.
class EepromSilentTest : public EepromLeafTest {
protected:
    void SetUp() override {
        EepromLeafTest::SetUp();
        g_CmdLineMode = 1;
    }
    // name with backslashes.
    CString Path(const wchar_t* name) { return CString(folder_.WinPath(name).c_str()); }
    std::string HostPath(const char* name) { return folder_.Path() + "/" + name; }
    void WriteFile(const char* name, const std::vector<BYTE>& bytes) {
        std::ofstream out(HostPath(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // A built image of the leaf kind memType for chipCode, written to fw.kfw.
    std::vector<BYTE> WriteBuiltImage(int memType, BYTE chipCode, BYTE fill) {
        imagebuilder::ImageRecipe wanted;
        wanted.chipCode = chipCode;
        wanted.memory = memType == MEM_EEPROM16 ? imagebuilder::MemoryKind::Eeprom16
                                              : imagebuilder::MemoryKind::Eeprom8;
        wanted.code = imagebuilder::MakeFillerCode(64, fill);
        imagebuilder::Bytes built;
        std::string error;
        EXPECT_TRUE(imagebuilder::BuildImage(wanted, built, error)) << error;
        const std::vector<BYTE> image(built.begin(), built.end());
        WriteFile("fw.kfw", image);
        return image;
    }
    std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    testutil::TempFolder folder_;
};

TEST_F(EepromSilentTest, ReadBinAndReadHexWriteWhatTheEepromHolds) {
    for (int memType : {MEM_EEPROM16, MEM_EEPROM8}) {
        SCOPED_TRACE(memType);
        StartLeaf(memType);
        g_uImageSize = 18;
        const std::vector<BYTE> content = Pattern(18, 2);
        Poke(Kind(), 0, content);
        EXPECT_TRUE(leaf_->Silence_ReadBin(Path(L"out\\read.bin")));
        EXPECT_EQ(ReadFile(HostPath("out/read.bin")), std::string(content.begin(), content.end()));
        EXPECT_TRUE(leaf_->Silence_ReadHex(Path(L"hex\\read.txt")));
        std::string hex = ReadFile(HostPath("hex/read.txt"));
        EXPECT_EQ(hex.substr(0, 6), "02 0F ");
        EXPECT_NE(hex.find("\r\n"), std::string::npos);
    }
}

TEST_F(EepromSilentTest, AReadWhoseFileCannotBeWrittenFails) {
    StartLeaf(MEM_EEPROM16);
    g_uImageSize = 8;
    WriteFile("blocker", {1});
    // "blocker" is a file, so nothing can be made below it.
    EXPECT_FALSE(leaf_->Silence_ReadBin(Path(L"blocker\\read.bin")));
    EXPECT_EQ(Posts().back(), Fail(41802));
}

// A built image of the leaf's kind for chip code imageCode, on a chip ini of chip code 21.
TEST_F(EepromSilentTest, VerifyComparesWithTheImageAsTheDownloadLeavesIt) {
    struct Case {
        const char* what;
        int memType;
        BYTE imageCode;
        int differAt;  // an EEPROM address made to differ, -1 none
        int lastStatus;
    };
    const Case cases[] = {
        {"wide after a download", MEM_EEPROM16, 21, -1, 0},
        {"narrow after a download", MEM_EEPROM8, 21, -1, 0},
        {"wide differing", MEM_EEPROM16, 21, 17, 41709},
        {"narrow differing at 0", MEM_EEPROM8, 21, 0, 41709},
        // Refused as the write refuses it, before anything is read.
        {"another chip's image", MEM_EEPROM16, 7, -1, 41715},
    };
    const int customizeUI = g_CustomizeUI;
    g_CustomizeUI = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<BYTE> image = WriteBuiltImage(c.memType, c.imageCode, 4);
        StartLeaf(c.memType);
        delete g_pICTypeIni;
        g_pICTypeIni = new CICTypeIni();
        g_pICTypeIni->m_ChipCode = 21;
        std::vector<BYTE> content = Tagged(image);
        if (c.differAt >= 0) content[c.differAt] ^= 0x40;
        Poke(Kind(), 0, content);

        EXPECT_EQ(leaf_->Silence_VerifyBin(Path(L"fw.kfw")), c.lastStatus == 0 ? 1 : 0);
        EXPECT_EQ(g_LastStatus.load(), c.lastStatus);
        if (c.lastStatus == 41715) {
            EXPECT_EQ(Posts(), (std::vector<Posted>{Fail(41715)}));
            EXPECT_EQ(Resets(), 0);
        } else {
            EXPECT_EQ(g_uImageSize, image.size());
            // The read passed; a difference leaves its id as the last status without a message.
            ASSERT_FALSE(Posts().empty());
            EXPECT_EQ(Posts().back(), Pass(41851));
        }
        delete g_pICTypeIni;
        g_pICTypeIni = nullptr;
    }
    g_CustomizeUI = customizeUI;
}

TEST_F(EepromSilentTest, WriteFailsOnAFileItCannotLoadOrParse) {
    StartLeaf(MEM_EEPROM16);
    EXPECT_FALSE(leaf_->Silence_WriteBin(Path(L"missing.bin")));
    EXPECT_FALSE(leaf_->Silence_WriteSNBin(Path(L"missing.bin"), CString(L"SN1")));
    WriteFile("plain.bin", Pattern(64));  // no configuration block
    EXPECT_FALSE(leaf_->Silence_WriteBin(Path(L"plain.bin")));
    EXPECT_EQ(Posts(), (std::vector<Posted>{Fail(41530), Fail(41530), Fail(41531)}));
    EXPECT_EQ(Resets(), 0);
    EXPECT_EQ(Bytes(Kind(), 0, 64), std::vector<BYTE>(64, 0xFF));
}

// A built image of this leaf's kind and chip code, on a chip ini of iniCode.
TEST_F(EepromSilentTest, WriteDownloadsAnImageMadeForTheChip) {
    struct Case {
        const char* what;
        int memType;
        BYTE imageCode, iniCode;
        int lastStatus;
    };
    const Case cases[] = {
        {"wide, same chip", MEM_EEPROM16, 21, 21, 0},
        {"narrow, same chip", MEM_EEPROM8, 21, 21, 0},
        {"another chip's image", MEM_EEPROM16, 7, 21, 41715},
    };
    const int customizeUI = g_CustomizeUI;
    g_CustomizeUI = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<BYTE> image = WriteBuiltImage(c.memType, c.imageCode, 3);
        ASSERT_LE(image.size(), c.memType == MEM_EEPROM16 ? kEepromSize : 256u);
        StartLeaf(c.memType);
        delete g_pICTypeIni;
        g_pICTypeIni = new CICTypeIni();
        g_pICTypeIni->m_ChipCode = c.iniCode;

        EXPECT_EQ(leaf_->Silence_WriteSNBin(Path(L"fw.kfw"), CString(L"unused")),
                  c.lastStatus == 0 ? 1 : 0);
        EXPECT_EQ(g_LastStatus.load(), c.lastStatus);
        const DWORD size = static_cast<DWORD>(image.size());
        EXPECT_EQ(Bytes(Kind(), 0, size) == Tagged(image), c.lastStatus == 0);
        EXPECT_EQ(Resets(), c.lastStatus == 0 ? 2 : 0);
        delete g_pICTypeIni;
        g_pICTypeIni = nullptr;
    }
    g_CustomizeUI = customizeUI;
}

}  // namespace
