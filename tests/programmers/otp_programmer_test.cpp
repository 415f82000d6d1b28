// The OTP programmer on the simulated chip: how an image splits into the code part and the
// configuration part, where a download puts them (a blank OTP, and one already holding blocks),
// the read that joins the live blocks into the image again, and the slots that do nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/AppGlobals.h"
#include "common/temp_folder.h"
#include "configblock/CDescContainer.h"
#include "configblock/CDescSmallCachecode.h"
#include "configblock/CDescString.h"
#include "programmers/otp_chip_fixture.h"

namespace {

using otptest::EntryOf;
using otptest::Posted;

constexpr BYTE kChipCode = 21;
constexpr DWORD kHead = 15;

// An OTP image: the block at 0 with HWAPVersion and EEPInfo, then the small cache-code item of
// cacheData bytes (none when 0), then a manufacturer string (none when empty).
std::vector<BYTE> OtpImage(size_t cacheData, const std::string& manufacturer, BYTE seed = 1,
                           BYTE signature = 0xA5) {
    CDescHeader header;
    header.m_storageType = 0x60;
    header.m_variant = 2;
    header.m_chipCode = kChipCode;
    header.m_bEEPInfo = TRUE;
    CDescContainer block;
    block.BuildHeader(header, TRUE);
    CDescSmallCachecode cache;
    if (cacheData) {
        std::vector<BYTE> data(cacheData);
        for (size_t i = 0; i < cacheData; ++i) data[i] = static_cast<BYTE>(i * 5 + seed);
        cache.SetData(data.data(), data.size());
        EXPECT_TRUE(block.AddDesc(&cache));
    }
    CDescStringManu manu;
    if (!manu.SetText(manufacturer) || (!manufacturer.empty() && !block.AddDesc(&manu))) {
        ADD_FAILURE() << "manufacturer item";
    }
    std::vector<BYTE> image(0x4000, 0xFF);
    EXPECT_TRUE(block.OutputBlock(image.data(), image.size()));
    image.resize(block.OutputLength());
    image[1] = signature;
    return image;
}

WORD BlockLength(const std::vector<BYTE>& image) {
    return static_cast<WORD>(image[3] | image[4] << 8);
}

class OtpProgrammerTest : public otptest::OtpChipFixture {
protected:
    void LoadFileImage(const std::vector<BYTE>& image) {
        std::free(otp_.m_pFileImage);
        otp_.m_pFileImage = static_cast<BYTE*>(std::malloc(image.size()));
        std::copy(image.begin(), image.end(), otp_.m_pFileImage);
        otp_.m_uFileImageSize = static_cast<DWORD>(image.size());
        otp_.m_ImageChipCode = kChipCode;
    }
    std::vector<BYTE> ReadBack() {
        return std::vector<BYTE>(otp_.m_pReadBuffer, otp_.m_pReadBuffer + otp_.m_uReadBufferSize);
    }
};

TEST_F(OtpProgrammerTest, DownloadSplitsTheImageAndReadJoinsItAgain) {
    StartOtpChip();
    const auto image = OtpImage(0x200, "Kestrup Audio");
    const WORD codeLength = 0x208 + kHead;  // the cache item with its 8-byte head
    const WORD configLength = static_cast<WORD>(BlockLength(image) - 0x208);
    LoadFileImage(image);
    ASSERT_EQ(otp_.Download(), 1);

    EXPECT_EQ(EntryBytes(0), EntryOf(0x0000, codeLength, 0x55));
    EXPECT_EQ(EntryBytes(1), EntryOf(codeLength, configLength, 0xAA));
    // The code part: the image's head with its own variant, length and count, then the item.
    auto code = std::vector<BYTE>(image.begin(), image.begin() + codeLength);
    code[2] = kChipCode << 3 | 3;
    code[3] = static_cast<BYTE>(codeLength);
    code[4] = static_cast<BYTE>(codeLength >> 8);
    code[5] = 3;
    EXPECT_EQ(Get(0, codeLength), code);
    // The configuration part: the head, then the block after the cache item.
    auto config = std::vector<BYTE>(image.begin(), image.begin() + kHead);
    config.insert(config.end(), image.begin() + codeLength, image.begin() + BlockLength(image));
    config[2] = kChipCode << 3 | 1;
    config[3] = static_cast<BYTE>(configLength);
    config[4] = static_cast<BYTE>(configLength >> 8);
    config[5] = image[5] - 1;
    EXPECT_EQ(Get(codeLength, configLength), config);
    const auto posted = Posts();
    ASSERT_GE(posted.size(), 2u);
    EXPECT_EQ(posted[posted.size() - 2], (Posted{WM_UI_PROGRESS, 100}));
    EXPECT_EQ(posted.back(), (Posted{WM_UI_PASS, 41931}));

    ASSERT_EQ(otp_.Read(), 1);
    EXPECT_EQ(ReadBack(), std::vector<BYTE>(image.begin(), image.begin() + BlockLength(image)));
}

TEST_F(OtpProgrammerTest, SecondDownloadTakesTheNextFreeStretchAndRetiresTheFirst) {
    StartOtpChip();
    const auto first = OtpImage(0x100, "First");
    LoadFileImage(first);
    ASSERT_EQ(otp_.Download(), 1);
    const WORD firstEnd = BlockLength(first) + kHead;

    const auto second = OtpImage(0x180, "Second maker", 9);
    LoadFileImage(second);
    ASSERT_EQ(otp_.Download(), 1);
    const WORD codeLength = 0x188 + kHead;
    EXPECT_EQ(EntryBytes(0)[4], 0xFF);
    EXPECT_EQ(EntryBytes(1)[4], 0xFF);
    EXPECT_EQ(EntryBytes(2), EntryOf(firstEnd, codeLength, 0x55));
    EXPECT_EQ(EntryBytes(3),
              EntryOf(firstEnd + codeLength, BlockLength(second) - 0x188, 0xAA));
    EXPECT_EQ(otp_.MP_OTPGetFreeVDNum(), 12);

    ASSERT_EQ(otp_.Read(), 1);
    EXPECT_EQ(ReadBack(), std::vector<BYTE>(second.begin(), second.begin() + BlockLength(second)));
}

// The second download B over A, failed (a stalled request) or cut (the chip drops off the bus)
// at each of its program commands in turn, data chunks and entry writes alike: the OTP then
// always reads one whole image, A or B, never B's code with A's configuration; the free space
// shrinks only by the cells really programmed; and a rerun of B passes.
TEST_F(OtpProgrammerTest, AFailedOrCutDownloadLeavesTheOlderImageWhole) {
    const auto a = OtpImage(0x300, "First"), b = OtpImage(0x380, "Second maker", 9);
    const std::vector<BYTE> wholeA(a.begin(), a.begin() + BlockLength(a));
    const std::vector<BYTE> wholeB(b.begin(), b.begin() + BlockLength(b));
    for (const char* kind : {"stall", "disconnect"}) {
        // B takes two data chunks, two entries, one command that makes both live and two that
        // retire A: a fault at a later command never fires.
        for (int nth = 1; nth <= 9; ++nth) {
            SCOPED_TRACE(testing::Message() << kind << " at program command " << nth);
            StartOtpChip();
            LoadFileImage(a);
            ASSERT_EQ(otp_.Download(), 1);
            const std::string fault = std::string(R"({"kind": ")") + kind +
                                      R"(", "op": "OTPWrite", "nth": )" + std::to_string(nth) + "}";
            AddFault(0, fault.c_str());
            LoadFileImage(b);
            const BOOL passed = otp_.Download();
            Machine().ClearFaults(0);
            Machine().SetPlugged(0, true);
            ASSERT_TRUE(otp_.MP_OpenDevice(0));
            OTPSpace space;
            ASSERT_TRUE(otp_.MP_OTPReadSpace(nullptr, 0, space, false));
            DWORD programmed = 0x3F60;
            const auto cells = Get(0, 0x3F60);
            while (programmed > 0 && cells[programmed - 1] == 0) --programmed;
            EXPECT_EQ(space.used, programmed);
            ASSERT_EQ(otp_.Read(), 1);
            const auto read = ReadBack();
            if (passed) {
                EXPECT_EQ(read, wholeB);
            }
            EXPECT_TRUE(read == wholeA || read == wholeB);
            LoadFileImage(b);
            ASSERT_EQ(otp_.Download(), 1) << "rerun";
            ASSERT_EQ(otp_.Read(), 1);
            EXPECT_EQ(ReadBack(), wholeB);
            Stop();
        }
    }
}

// A block of chip code 21 laid out item by item: the header items asked for, then the items.
std::vector<BYTE> LaidOutImage(bool eepInfo, bool forceUpdate,
                               const std::vector<std::vector<BYTE>>& items) {
    std::vector<std::vector<BYTE>> all = {{0x06, 0x2F, 0x30, 0x31, 0x60, 0x10}};
    if (eepInfo) all.push_back({0x03, 0x08, 0x00});
    if (forceUpdate) all.push_back({0x03, 0x15, 0x10});
    all.insert(all.end(), items.begin(), items.end());
    std::vector<BYTE> image(6);
    for (const auto& item : all) image.insert(image.end(), item.begin(), item.end());
    image[0] = 0x60;
    image[1] = 0xA5;
    image[2] = static_cast<BYTE>(kChipCode << 3 | 2);
    image[3] = static_cast<BYTE>(image.size());
    image[4] = static_cast<BYTE>(image.size() >> 8);
    image[5] = static_cast<BYTE>(all.size());
    return image;
}

// A cache item of dataLength bytes whose data offset says it stands at `at`.
std::vector<BYTE> CacheAt(WORD dataLength, WORD at) {
    const WORD length = static_cast<WORD>(dataLength + 8), offset = static_cast<WORD>(at + 8);
    std::vector<BYTE> item = {0xFF,
                              0xE7,
                              static_cast<BYTE>(length),
                              static_cast<BYTE>(length >> 8),
                              static_cast<BYTE>(offset),
                              static_cast<BYTE>(offset >> 8),
                              static_cast<BYTE>(dataLength),
                              static_cast<BYTE>(dataLength >> 8)};
    for (WORD i = 0; i < dataLength; ++i) item.push_back(static_cast<BYTE>(i * 3 + 1));
    return item;
}

const std::vector<BYTE> kVidPid = {0x08, 0x04, 0x4C, 0x7A, 0x01, 0x00, 0x00, 0x01};

// The cache item is taken from where it stands; the head is the header with whatever header
// items follow it. Read back, the two blocks give the image's block again, the cache item first.
// The one command that sets B's two flags, over A, finds a flag cell that does not take: both
// of B's entries are voided (none is left live beside A's other part) and B is recorded again in
// the next two entries, where its flags go live together and A's pair is retired.
TEST_F(OtpProgrammerTest, AFlagThatDoesNotTakeRecordsTheDownloadAgain) {
    const auto a = OtpImage(0x300, "First"), b = OtpImage(0x380, "Second maker", 9);
    const std::vector<BYTE> wholeB(b.begin(), b.begin() + BlockLength(b));
    struct Case {
        const char* name;
        int entry;  // B's entry whose flag cell has a stuck bit
        BYTE mask;  // a bit the entry's flag needs
    };
    for (const Case& c : {Case{"the code entry's flag", 2, 0x04},
                          Case{"the configuration entry's flag", 3, 0x02}}) {
        SCOPED_TRACE(c.name);
        StartOtpChip();
        LoadFileImage(a);
        ASSERT_EQ(otp_.Download(), 1);
        const auto codeA = EntryBytes(0), configA = EntryBytes(1);
        StuckCells(OTPVDEntryAddress(c.entry) + 4, OTPVDEntryAddress(c.entry) + 4, c.mask);
        LoadFileImage(b);
        ASSERT_EQ(otp_.Download(), 1);
        for (int e : {2, 3}) {
            const auto bytes = EntryBytes(e);
            EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 4),
                      std::vector<BYTE>(4, 0xFF))
                << "entry " << e << " voided";
            EXPECT_NE(bytes[4], 0x55) << e;
            EXPECT_NE(bytes[4], 0xAA) << e;
        }
        const WORD codeB = static_cast<WORD>(0x388 + kHead);
        const WORD startB = static_cast<WORD>(codeA[2] << 8 | codeA[3]) +
                            static_cast<WORD>(configA[2] << 8 | configA[3]);
        EXPECT_EQ(EntryBytes(4), EntryOf(startB, codeB, 0x55));
        EXPECT_EQ(EntryBytes(5), EntryOf(startB + codeB, BlockLength(b) - 0x388, 0xAA));
        EXPECT_EQ(EntryBytes(0)[4], 0xFF) << "A's code retired";
        EXPECT_EQ(EntryBytes(1)[4], 0xFF) << "A's configuration retired";
        ASSERT_EQ(otp_.Read(), 1);
        EXPECT_EQ(ReadBack(), wholeB);
        Stop();
    }
}

TEST_F(OtpProgrammerTest, TheCacheItemIsFoundWhereverItStands) {
    struct Case {
        const char* name;
        std::vector<BYTE> image;
        DWORD head;
        std::vector<BYTE> joined;  // what the read gives
    };
    const auto force = LaidOutImage(true, true, {CacheAt(0x40, 18), kVidPid});
    const auto noEep = LaidOutImage(false, false, {CacheAt(0x40, 12), kVidPid});
    const auto later = LaidOutImage(true, false, {kVidPid, CacheAt(0x40, 23)});
    // Read back the cache item leads the items, its data right behind its eight header bytes.
    auto laterJoined = LaidOutImage(true, false, {CacheAt(0x40, 15), kVidPid});
    const Case cases[] = {
        {"force_update_info_ahead", force, 18, force},
        {"no_eep_info", noEep, 12, noEep},
        {"after_another_item", later, 15, laterJoined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOtpChip();
        LoadFileImage(c.image);
        ASSERT_EQ(otp_.Download(), 1);
        const WORD codeLength = static_cast<WORD>(c.head + 0x48);
        const WORD configLength = static_cast<WORD>(c.image.size() - 0x48);
        EXPECT_EQ(EntryBytes(0), EntryOf(0, codeLength, 0x55));
        EXPECT_EQ(EntryBytes(1), EntryOf(codeLength, configLength, 0xAA));
        const auto code = Get(0, codeLength);
        EXPECT_EQ(code[2], kChipCode << 3 | 3);
        EXPECT_EQ(code[5], c.head == 12 ? 2 : (c.head == 18 ? 4 : 3));
        EXPECT_EQ(code[c.head + 4], c.head + 8) << "the cache data offset in the code part";
        ASSERT_EQ(otp_.Read(), 1);
        EXPECT_EQ(ReadBack(), c.joined);
    }
}

// Parts that cannot be placed are refused before any cell is programmed.
TEST_F(OtpProgrammerTest, PartsThatCannotBePlacedWriteNothing) {
    struct Case {
        const char* name;
        std::vector<BYTE> image;
        WORD usedBefore;  // a dead block taking the code area's start
        DWORD failId;
    };
    const auto big = LaidOutImage(true, false, {CacheAt(0x1000, 15), kVidPid});
    const Case cases[] = {
        {"two_cache_items", LaidOutImage(true, false, {CacheAt(8, 15), CacheAt(8, 31), kVidPid}),
         0, 41925},
        {"the_configuration_part_past_the_code_area", big,
         static_cast<WORD>(0x3F60 - 0x1017 - 20), 41917},
        {"a_block_longer_than_the_image",
         [] {
             auto image = LaidOutImage(true, false, {CacheAt(8, 15), kVidPid});
             image[3] = static_cast<BYTE>(image[3] + 4);
             return image;
         }(),
         0, 41925},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOtpChip();
        if (c.usedBefore) Put(otptest::Entry{0, 0, c.usedBefore, 0xFF});
        const auto before = Get(0, 0x4000);
        LoadFileImage(c.image);
        g_LastStatus = 0;
        EXPECT_FALSE(otp_.Download());
        EXPECT_EQ(g_LastStatus.load(), static_cast<int>(c.failId));
        EXPECT_EQ(Get(0, 0x4000), before);
    }
}

// The placement boundary: two parts that exactly fill the free code bytes are written (the
// operator going on past the low-space questions), up to 0x3F60; with one byte less of room the
// download is refused before any cell is programmed.
TEST_F(OtpProgrammerTest, TwoPartsThatExactlyFillTheFreeSpaceAreWritten) {
    const auto big = LaidOutImage(true, false, {CacheAt(0x1000, 15), kVidPid});
    const WORD code = 0x1008 + kHead;
    const WORD config = static_cast<WORD>(BlockLength(big) - 0x1008);
    for (WORD shortBy : {0, 1}) {
        SCOPED_TRACE(shortBy);
        StartOtpChip();
        const WORD start = static_cast<WORD>(0x3F60 - code - config + shortBy);
        Put(otptest::Entry{0, 0, start, 0xFF});
        const auto before = Get(0, 0x4000);
        LoadFileImage(big);
        MessageBox_Script(std::vector<int>(4, IDYES));
        g_LastStatus = 0;
        EXPECT_EQ(otp_.Download(), shortBy ? 0 : 1);
        if (shortBy) {
            EXPECT_EQ(g_LastStatus.load(), 41917);
            EXPECT_EQ(Get(0, 0x4000), before);
        } else {
            EXPECT_EQ(EntryBytes(1), EntryOf(start, code, 0x55));
            EXPECT_EQ(EntryBytes(2), EntryOf(start + code, config, 0xAA));
        }
        Stop();
    }
}

// A stretch cut off before its entry costs no entry: with two entries left after it both parts
// are written, after the stretch (the operator going on past the low-entry question).
TEST_F(OtpProgrammerTest, ACutOffStretchCostsNoEntry) {
    StartOtpChip();
    for (int i = 0; i < 14; ++i) Put(otptest::Entry{i, static_cast<WORD>(i * 0x10), 0x10, 0xFF});
    Put(0xE0, {0x60, 0xA5, 0xA9, 0x17, 0x00, 0x03});  // a part's head, its entry never written
    MessageBox_Script({IDYES, IDYES, IDYES, IDYES});
    LoadFileImage(LaidOutImage(true, false, {CacheAt(8, 15), kVidPid}));
    ASSERT_EQ(otp_.Download(), 1);
    EXPECT_EQ(OTPVDEntry::From(EntryBytes(14).data()).Address(), 0xE6);
    EXPECT_EQ(EntryBytes(14)[4], 0x55);
    EXPECT_EQ(EntryBytes(15)[4], 0xAA);
}

// A configuration part that would find the space low is asked about before the code part is
// programmed, once: a No writes nothing, a Yes writes both parts.
TEST_F(OtpProgrammerTest, TheLowSpaceQuestionComesBeforeTheCodePart) {
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "yes" : "no");
        StartOtpChip();
        Put(otptest::Entry{0, 0, 0x27F0, 0xFF});  // 6000 bytes left: the code part leaves 1881
        const auto before = Get(0, 0x4000);
        MessageBox_Script({answer});
        MessageBox_TakeAsked();
        LoadFileImage(LaidOutImage(true, false, {CacheAt(0x1000, 15), kVidPid}));
        g_LastStatus = 0;
        EXPECT_EQ(otp_.Download(), answer == IDYES ? TRUE : FALSE);
        const auto asked = MessageBox_TakeAsked();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, L"OTP Code Size Less than 5K,\nContinue to Update!");
        if (answer == IDNO) {
            EXPECT_EQ(g_LastStatus.load(), 41914);
            EXPECT_EQ(Get(0, 0x4000), before);
        } else {
            EXPECT_EQ(EntryBytes(1), EntryOf(0x27F0, 0x1017, 0x55));
            EXPECT_EQ(OTPVDEntry::From(EntryBytes(2).data()).byFlag, 0xAA);
        }
    }
}

TEST_F(OtpProgrammerTest, AnImageWithOnePartWritesOnlyThatPart) {
    struct Case {
        const char* name;
        size_t cache;
        std::string manufacturer;
        BYTE flag;
    } cases[] = {
        {"cache_item_only", 0x80, "", 0x55},
        {"no_cache_item", 0, "Kestrup Audio", 0xAA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOtpChip();
        const auto image = OtpImage(c.cache, c.manufacturer);
        LoadFileImage(image);
        ASSERT_EQ(otp_.Download(), 1);
        const WORD length = c.cache ? static_cast<WORD>(c.cache + 8 + kHead) : BlockLength(image);
        EXPECT_EQ(EntryBytes(0), EntryOf(0, length, c.flag));
        EXPECT_EQ(EntryBytes(1), EntryOf(0, 0, 0));
        if (!c.cache) {
            // The block goes in unchanged, header included.
            EXPECT_EQ(Get(0, length), std::vector<BYTE>(image.begin(), image.begin() + length));
        }
        ASSERT_EQ(otp_.Read(), 1);
        EXPECT_EQ(otp_.m_uReadBufferSize, length);
    }
}

TEST_F(OtpProgrammerTest, AnImageWithNeitherPartWritesNothing) {
    struct Case {
        const char* name;
        bool update;
        DWORD stepMask;
        BOOL result;  // FALSE without a verdict of its own
    } cases[] = {
        {"download_with_reset", false, STEP_RESET_TO_NEW_CODE, 1},
        {"download_without_reset", false, 0, 0},
        {"update_without_reset", true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOtpChip();
        const auto image = OtpImage(0, "");
        if (c.update) {
            otp_.m_pUpdateImage = static_cast<BYTE*>(std::malloc(image.size()));
            std::copy(image.begin(), image.end(), otp_.m_pUpdateImage);
            otp_.m_uUpdateImageSize = static_cast<DWORD>(image.size());
        } else {
            LoadFileImage(image);
        }
        g_uUpdateStepMask = c.stepMask;
        g_LastStatus = 0;
        EXPECT_EQ(c.update ? otp_.Update() : otp_.Download(), c.result);
        EXPECT_EQ(EntryBytes(0), EntryOf(0, 0, 0));
        if (c.result) {
            const auto posted = Posts();
            EXPECT_EQ(posted.back().message, static_cast<UINT>(WM_UI_PASS));
        } else {
            for (const Posted& p : Posts()) EXPECT_NE(p.message, static_cast<UINT>(WM_UI_FAIL));
        }
    }
}

TEST_F(OtpProgrammerTest, UnusableImageAndEmptyOtpFail) {
    StartOtpChip();
    LoadFileImage(OtpImage(0x40, "Kestrup", 1, 0x00));
    EXPECT_FALSE(otp_.Download());
    EXPECT_EQ(g_LastStatus.load(), 41925);
    EXPECT_EQ(EntryBytes(0), EntryOf(0, 0, 0));

    // Nothing to read is a failure, not a pass over an old read-back buffer.
    EXPECT_FALSE(otp_.Read());
    EXPECT_EQ(g_LastStatus.load(), 41933);
}

TEST_F(OtpProgrammerTest, SlotsWithoutAnOperationReturnZeroAndLeaveTheStatus) {
    StartOtpChip();
    g_LastStatus = 41721;
    EXPECT_EQ(otp_.Erase(), 0);
    EXPECT_EQ(otp_.Silence_VerifyBin(L"Z:\\x.bin"), 0);
    EXPECT_EQ(otp_.Silence_ReadHex(L"Z:\\x.hex"), 0);
    EXPECT_EQ(otp_.Silence_Erase(0), 0);
    EXPECT_EQ(g_LastStatus.load(), 41721);
}

TEST_F(OtpProgrammerTest, SilentReadWritesTheJoinedImageToTheFile) {
    StartOtpChip();
    const auto image = OtpImage(0x40, "Kestrup");
    LoadFileImage(image);
    ASSERT_EQ(otp_.Download(), 1);
    testutil::TempFolder folder;
    ASSERT_EQ(otp_.Silence_ReadBin(CString(folder.WinPath(L"out\\otp.bin").c_str())), 1);
    const std::string bytes = folder.Read("out/otp.bin");
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.end()),
              std::vector<BYTE>(image.begin(), image.begin() + BlockLength(image)));
}

TEST_F(OtpProgrammerTest, SilentWriteChecksTheImageAgainstTheChipType) {
    struct Case {
        const char* name;
        BYTE iniChipCode;
        bool writeFile;
        BOOL result;
        DWORD lastStatus;
    } cases[] = {
        {"for_this_chip", kChipCode, true, 1, 0},
        {"for_another_chip", kChipCode + 1, true, 0, 41715},
        {"missing_file", kChipCode, false, 0, 41530},
    };
    const int savedCustomizeUI = g_CustomizeUI;
    g_CustomizeUI = 6;  // the run mode of the program: the image's chip code is taken
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOtpChip();
        g_pICTypeIni->m_ChipCode = c.iniChipCode;
        testutil::TempFolder folder;
        const auto image = OtpImage(0x40, "Kestrup");
        if (c.writeFile) folder.Write("fw.kfw", std::string(image.begin(), image.end()));
        EXPECT_EQ(otp_.Silence_WriteBin(CString(folder.WinPath(L"fw.kfw").c_str())), c.result);
        EXPECT_EQ(g_LastStatus.load(), static_cast<int>(c.lastStatus));
        EXPECT_EQ(EntryBytes(0)[4], c.result ? 0x55 : 0x00);
    }
    g_CustomizeUI = savedCustomizeUI;
}

// The figures the dialog and the command line give ("Remaining Programmable Times") against the
// downloads that then really pass, the operator answering Yes to every low-space question: OTP
// states (blank, one download, several, voided entries, a cut-off stretch) x images whose parts
// are bound by the entries or by the bytes, or that have one part only. Every
// image file is padded to 16 KB: the padding is never programmed.
TEST_F(OtpProgrammerTest, ProgrammableTimesAreTheDownloadsThatPass) {
    struct State {
        const char* name;
        std::vector<otptest::Entry> entries;
        DWORD cutFrom, cutTo;  // a part's bytes written there without an entry (none when equal)
    };
    std::vector<otptest::Entry> several;
    for (int i = 0; i < 10; ++i) {
        several.push_back({i, static_cast<WORD>(0x300 * i), 0x300, static_cast<BYTE>(i < 8 ? 0xFF : i == 8 ? 0x55 : 0xAA)});
    }
    const State states[] = {
        {"blank", {}, 0, 0},
        {"one_download", {{0, 0x0000, 0x0400, 0x55}, {1, 0x0400, 0x0100, 0xAA}}, 0, 0},
        {"several_downloads", several, 0, 0},
        {"voided_entry_between",
         {{0, 0x0000, 0x0400, 0x55}, {1, 0xFFFF, 0xFFFF, 0xFF}, {2, 0x0400, 0x0100, 0xAA}}, 0, 0},
        {"voided_entry_last",
         {{0, 0x0000, 0x0400, 0x55}, {1, 0x0400, 0x0100, 0xAA}, {2, 0xFFFF, 0xFFFF, 0xFF}}, 0, 0},
        {"dead_entry_last",
         {{0, 0x0000, 0x0400, 0x55}, {1, 0x0400, 0x0100, 0xAA}, {2, 0x0500, 0x0800, 0xFF}}, 0, 0},
        {"cut_stretch", {{0, 0x0000, 0x0400, 0x55}}, 0x0400, 0x0500},
    };
    struct Image {
        const char* name;
        size_t cacheData;
        const char* manufacturer;
    };
    const Image images[] = {
        {"small_parts", 0x80, "Kestrup Audio"},
        {"parts_of_4k", 0x1000, "Kestrup Audio"},
        {"parts_of_8k", 0x1F00, "Kestrup Audio"},
        {"code_part_only", 0x80, ""},
    };
    for (const State& state : states) {
        for (const Image& im : images) {
            SCOPED_TRACE(std::string(state.name) + " x " + im.name);
            StartOtpChip();
            for (const otptest::Entry& e : state.entries) Put(e);
            if (state.cutTo > state.cutFrom) {
                std::vector<BYTE> stretch = otptest::Part(state.cutTo - state.cutFrom, 7);
                stretch[1] = 0xA5;
                Put(state.cutFrom, stretch);
            }
            auto image = OtpImage(im.cacheData, im.manufacturer);
            image.resize(0x4000, 0xFF);
            LoadFileImage(image);
            OTPSpace space;
            ASSERT_TRUE(otp_.MP_OTPReadSpace(otp_.m_pFileImage, otp_.m_uFileImageSize, space, false));
            ASSERT_EQ(otp_.MP_GetOTPSpaceText(), space.used);
            EXPECT_NE(otp_.m_strDeviceStatus.Str().find(
                          L"Remaining Programmable Times: " + std::to_wstring(space.times) + L"."),
                      std::wstring::npos)
                << otp_.m_strDeviceStatus.Str();
            EXPECT_LE(space.used, 0x3F60u);
            int passed = 0;
            for (int attempt = 0; attempt < 20; ++attempt) {
                MessageBox_Script(std::vector<int>(8, IDYES));
                LoadFileImage(image);
                if (otp_.Download() != 1) break;
                ++passed;
            }
            EXPECT_EQ(passed, space.times);
            Stop();
        }
    }
}

}  // namespace
