// The loaders of the firmware image record: firmware and work files, the 16 KiB padding, the
// configuration file, the default and built-in images, and the read-back buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "flow/MpConfig.h"
#include "platform/kernel/module.h"
#include "platform/kernel/resource.h"
#include "sim/machine_folder.h"
#include "support/ICTypeIni.h"

namespace {

// Fills count bytes with a cycle of seven values starting at first, so Bytes(10, 'a') gives
// "abcdefgabc"; a shifted, cut or padded image then differs from the original, which a single fill
// byte would hide.
std::string Bytes(size_t count, char first) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(first + i % 7);
    return bytes;
}

// Turns a buffer and its size into a string, so gtest compares contents and prints the difference;
// a null buffer gives an empty string whatever the size says.
std::string ImageOf(const BYTE* image, DWORD size) {
    return image ? std::string(reinterpret_cast<const char*>(image), size) : std::string();
}

// The program lives in a fresh folder, so relative paths and *.INI files belong to the test.
class MpConfigTest : public testing::Test {
protected:
    // The program path is saved here and restored in TearDown, and the module file name is moved
    // into the temporary folder.
    void SetUp() override {
        savedProgram_ = sim::ProgramPath();
        Module_SetFileName(folder_.WinPath(L"unifold"));
    }
    // Undoes every global the tests change: the chip-type ini object, the ini and bus types, and
    // the resource overrides. g_uImageSize goes back to 0x40000, the starting value that the
    // failure tests expect to find unchanged.
    void TearDown() override {
        delete g_pICTypeIni;
        g_pICTypeIni = nullptr;
        g_IniType = 0;
        g_nBusType = 0;
        g_uImageSize = 0x40000;
        Resource_ResetOverrides();
        sim::SetProgramPath(savedProgram_);
    }

    // A previously loaded update image, so that a loader's effect on it shows.
    void GiveUpdateImage(DWORD size, BYTE fill) {
        // The old buffer is freed first, so the helper can run once per case in a loop without
        // leaking.
        std::free(record_.m_pUpdateImage);
        record_.m_pUpdateImage = static_cast<BYTE*>(std::malloc(size));
        std::memset(record_.m_pUpdateImage, fill, size);
        record_.m_uUpdateImageSize = size;
    }

    // Owns the folder that SetUp points the module file name into.
    testutil::TempFolder folder_;
    std::string savedProgram_;
    // Shared by the tests that check a record across several loads; the loop tests make a fresh
    // CMpConfig per case instead.
    CMpConfig record_;
};

// fw_a.kfw is written after fw_b.kfw but must win because matches are taken in sorted order.
// fw_c.bin matches no pattern.
TEST_F(MpConfigTest, FileLoadersTakeTheFirstMatchInSortedOrder) {
    folder_.Write("fw_b.kfw", Bytes(40, 'b'));
    folder_.Write("fw_a.kfw", Bytes(30, 'a'));
    folder_.Write("fw_c.bin", Bytes(20, 'c'));
    struct {
        const char* name;
        // Member pointers let one loop drive both loaders, each with its own path, image and size
        // fields.
        CString CMpConfig::*path;
        BOOL (CMpConfig::*load)();
        BYTE* CMpConfig::*image;
        DWORD CMpConfig::*size;
    } loaders[] = {
        {"firmware file", &CMpConfig::m_strImagePath, &CMpConfig::LoadFwFile,
         &CMpConfig::m_pFileImage, &CMpConfig::m_uFileImageSize},
        {"work file", &CMpConfig::m_strWorkPath, &CMpConfig::LoadWorkFile,
         &CMpConfig::m_pUpdateImage, &CMpConfig::m_uUpdateImageSize},
    };
    // The patterns are a relative lowercase pattern and an uppercase pattern with '?', which show
    // relative paths and case-insensitive matching. The null entry stands for the full path built
    // below.
    const wchar_t* patterns[] = {L"fw_*.kfw", L"FW_?.KFW", nullptr};
    for (const auto& loader : loaders) {
        for (const wchar_t* pattern : patterns) {
            SCOPED_TRACE(testing::Message() << loader.name << (pattern ? " relative" : " full"));
            const std::wstring full = folder_.WinPath(L"fw_*.kfw");
            CMpConfig record;
            record.*loader.path = pattern ? pattern : full.c_str();
            ASSERT_TRUE((record.*loader.load)());
            // Each loader replaces the pattern with the full path of the file it took.
            EXPECT_EQ(record.*loader.path, CString(folder_.WinPath(L"fw_a.kfw").c_str()));
            EXPECT_EQ(ImageOf(record.*loader.image, record.*loader.size), Bytes(30, 'a'));
            // Both loaders also fill the shared image copy with the same bytes.
            EXPECT_EQ(ImageOf(record.m_pImageCopy, record.m_uImageCopySize), Bytes(30, 'a'));
        }
    }
}

// Each case must fail and leave the file image null with size 0. The "empty file" case shows that
// a zero-byte match counts as a failure, not as an empty image.
TEST_F(MpConfigTest, FirmwareFileFailuresLeaveNoImage) {
    folder_.Write("empty.kfw", "");
    struct {
        const char* name;
        std::wstring path;
    } cases[] = {
        {"empty path", L""},
        {"no match", folder_.WinPath(L"none*.kfw")},
        {"missing folder", folder_.WinPath(L"gone\\fw.kfw")},
        {"empty file", folder_.WinPath(L"empty.kfw")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMpConfig record;
        record.SetImagePath(c.path.c_str());
        EXPECT_FALSE(record.LoadFwFile());
        EXPECT_EQ(record.m_pFileImage, nullptr);
        EXPECT_EQ(record.m_uFileImageSize, 0u);
    }
}

// A kernel attribute file states 4096 bytes and reads a few: the loaders fail and keep no
// buffer of bytes that were not read, and the images laid out before stay.
TEST_F(MpConfigTest, AFileThatReadsShortFailsTheLoad) {
    // A sysfs attribute is used because its stated size exceeds what a read returns. The test
    // skips where the file does not exist.
    const char* shortFile = "/sys/devices/system/cpu/online";
    if (!std::filesystem::exists(shortFile)) GTEST_SKIP() << "no " << shortFile;
    // A symlink puts the attribute inside the folder, so the loader reaches it through an ordinary
    // path.
    std::filesystem::create_symlink(shortFile, folder_.Path() + "/short.kfw");
    record_.SetImagePath(folder_.WinPath(L"short.kfw").c_str());
    EXPECT_FALSE(record_.LoadFwFile());
    EXPECT_EQ(record_.m_pFileImage, nullptr);
    EXPECT_EQ(record_.m_uFileImageSize, 0u);
    EXPECT_EQ(record_.m_pImageCopy, nullptr);

    // A prior 64-byte update image shows that a failed configuration load keeps it; the same
    // failure also leaves g_uImageSize at its start value.
    GiveUpdateImage(64, 0x5A);
    BYTE* before = record_.m_pUpdateImage;
    record_.m_strConfigPath = folder_.WinPath(L"short.kfw").c_str();
    EXPECT_FALSE(record_.LoadConfigFile());
    EXPECT_EQ(record_.m_pConfigImage, nullptr);
    EXPECT_EQ(record_.m_uConfigImageSize, 0u);
    EXPECT_EQ(record_.m_pUpdateImage, before);
    EXPECT_EQ(g_uImageSize, 0x40000u);

    // The same bytes in a plain file load.
    std::ifstream in(shortFile);
    // The attribute's bytes are copied into a plain file, which loads. The failure above therefore
    // came from the short read, not from the content.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    folder_.Write("whole.kfw", bytes.str());
    record_.SetImagePath(folder_.WinPath(L"whole.kfw").c_str());
    EXPECT_TRUE(record_.LoadFwFile());
    EXPECT_GT(record_.m_uFileImageSize, 0u);
}

// A 4096-byte file reaches only the update image and leaves the copy zeroed. Files of 100, 4097
// and 65536 bytes reach both.
TEST_F(MpConfigTest, ConfigurationFileIsLaidIntoSixtyFourKiB) {
    struct {
        const char* name;
        size_t length;
        bool inCopy;  // the image copy receives it too
    } cases[] = {
        {"4096 bytes: update image only", 4096, false},
        {"100 bytes", 100, true},
        {"4097 bytes", 4097, true},
        {"65536 bytes", 65536, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = Bytes(c.length, 'k');
        folder_.Write("cfg.bin", content);
        CMpConfig record;
        record.m_strConfigPath = L"cfg.bin";
        // Reset on each case because a successful load sets it to 0x10000.
        g_uImageSize = 0x40000;
        ASSERT_TRUE(record.LoadConfigFile());
        EXPECT_EQ(ImageOf(record.m_pConfigImage, record.m_uConfigImageSize), content);
        EXPECT_EQ(g_uImageSize, 0x10000u);
        ASSERT_EQ(record.m_uUpdateImageSize, 0x10000u);
        // The update image is the file padded with zeros to 64 KiB; a 100-byte file gets 65436
        // zero bytes.
        std::string update = content + std::string(0x10000 - c.length, '\0');
        EXPECT_EQ(ImageOf(record.m_pUpdateImage, 0x10000), update);
        // The copy buffer holds 64 KiB while its size says 16 KiB.
        EXPECT_EQ(record.m_uImageCopySize, 0x4000u);
        EXPECT_EQ(ImageOf(record.m_pImageCopy, 0x10000),
                  c.inCopy ? update : std::string(0x10000, '\0'));
    }
}

// One byte over 64 KiB is refused. The previous update image, its size and g_uImageSize all stay
// as they were.
TEST_F(MpConfigTest, ConfigurationFileAboveSixtyFourKiBIsRefused) {
    folder_.Write("big.bin", Bytes(0x10001, 'x'));
    GiveUpdateImage(64, 0x5A);
    BYTE* before = record_.m_pUpdateImage;
    record_.m_strConfigPath = folder_.WinPath(L"big.bin").c_str();
    EXPECT_FALSE(record_.LoadConfigFile());
    EXPECT_EQ(record_.m_pConfigImage, nullptr);
    EXPECT_EQ(record_.m_uConfigImageSize, 0u);
    EXPECT_EQ(record_.m_pUpdateImage, before);
    EXPECT_EQ(record_.m_uUpdateImageSize, 64u);
    EXPECT_EQ(g_uImageSize, 0x40000u);
}

// The limit is inclusive: 0x4000 bytes still pad, 0x4001 do not. A refused pad returns FALSE and
// leaves both buffers exactly as loaded.
TEST_F(MpConfigTest, PaddingGrowsImagesOfAtMostSixteenKiB) {
    struct {
        size_t length;
        bool padded;
    } cases[] = {{100, true}, {0x4000, true}, {0x4001, false}, {0x10000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string content = Bytes(c.length, 'w');
        folder_.Write("work.bin", content);
        CMpConfig record;
        record.m_strWorkPath = L"work.bin";
        ASSERT_TRUE(record.LoadWorkFile());
        if (!c.padded) {
            EXPECT_FALSE(record.PadWorkBuffer16K());
            EXPECT_EQ(ImageOf(record.m_pUpdateImage, record.m_uUpdateImageSize), content);
            EXPECT_EQ(ImageOf(record.m_pImageCopy, record.m_uImageCopySize), content);
            continue;
        }
        EXPECT_TRUE(record.PadWorkBuffer16K());
        // A 100-byte image gets 16284 zero bytes, which makes 0x4000 in all.
        const std::string padded = content + std::string(0x4000 - c.length, '\0');
        EXPECT_EQ(ImageOf(record.m_pUpdateImage, record.m_uUpdateImageSize), padded);
        EXPECT_EQ(ImageOf(record.m_pImageCopy, record.m_uImageCopySize), padded);
    }
}

// After ReleaseImageBuffers the copy size still reads 0x10000, yet padding succeeds and yields 16
// KiB of zeros in both buffers.
TEST_F(MpConfigTest, PaddingAfterAReleaseLooksAtTheBuffersNotTheirOldSizes) {
    // A 64 KiB image was loaded, then the buffers were released with the memory-info object.
    folder_.Write("work.bin", Bytes(0x10000, 'w'));
    record_.m_strWorkPath = L"work.bin";
    ASSERT_TRUE(record_.LoadWorkFile());
    record_.ReleaseImageBuffers();
    // This checks that the stale size is really there; otherwise the test would prove nothing.
    ASSERT_EQ(record_.m_uImageCopySize, 0x10000u);

    EXPECT_TRUE(record_.PadWorkBuffer16K());
    EXPECT_EQ(ImageOf(record_.m_pUpdateImage, record_.m_uUpdateImageSize),
              std::string(0x4000, '\0'));
    EXPECT_EQ(ImageOf(record_.m_pImageCopy, record_.m_uImageCopySize), std::string(0x4000, '\0'));
}

// Resource 3018 holds five bytes, and the case naming FFU_3130 expects exactly those bytes. The
// other cases expect either a blank image or the untouched one.
TEST_F(MpConfigTest, DefaultImageComesFromTheChipInisDefBin) {
    const std::vector<unsigned char> builtIn = {0x11, 0x22, 0x33, 0x44, 0x55};
    Resource_Override(L"BINARY", 3018, builtIn);
    struct {
        const char* name;
        const char* ini;  // null: no chip-type ini set
        const wchar_t* workPath;
        std::string image;  // the update image afterwards, over its old size
        DWORD size;
    } cases[] = {
        {"no chip-type ini set", nullptr, L"", std::string(8, '\xFF'), 0},
        {"no Def Bin", "[Tarnwell Config]\r\nIc Name=VKM3130\r\n", L"", std::string(8, '\xFF'), 0},
        {"unknown Def Bin", "[Tarnwell Config]\r\nDef Bin=FFU_9999\r\n", L"",
         std::string(8, '\xFF'), 0},
        {"Def Bin", "[Tarnwell Config]\r\nDef Bin=FFU_3130\r\n", L"", "\x11\x22\x33\x44\x55", 5},
        {"Def Bin beside a work file", "[Tarnwell Config]\r\nDef Bin=FFU_3130\r\n", L"w.bin",
         std::string(8, '\x5A'), 8},
    };
    // Set once for all cases; TearDown puts it back to 0.
    g_IniType = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's ini object is deleted, so a case with a null ini really runs without
        // one.
        delete g_pICTypeIni;
        g_pICTypeIni = nullptr;
        if (c.ini) {
            // CHIP.INI is written into the program's folder. The ini list is built first, and the
            // current ini is loaded from it after.
            folder_.Write("CHIP.INI", c.ini);
            g_pICTypeIni = new CICTypeIni;
            CICTypeIni::BuildIniList();
            CICTypeIni::LoadCurrentIni();
        }
        CMpConfig record;
        record.m_strWorkPath = c.workPath;
        // An 8-byte buffer of 0x5A. The blank cases expect 0xFF over those same 8 bytes with size
        // 0, so the old allocation is filled rather than freed. A set work path leaves the buffer
        // untouched.
        record.m_pUpdateImage = static_cast<BYTE*>(std::malloc(8));
        std::memset(record.m_pUpdateImage, 0x5A, 8);
        record.m_uUpdateImageSize = 8;
        BYTE* before = record.m_pUpdateImage;
        record.LoadDefaultBin();
        EXPECT_EQ(record.m_uUpdateImageSize, c.size);
        ASSERT_NE(record.m_pUpdateImage, nullptr);
        EXPECT_EQ(ImageOf(record.m_pUpdateImage, c.size ? c.size : 8), c.image);
        // The blank image keeps its allocation.
        if (c.size == 0) {
            EXPECT_EQ(record.m_pUpdateImage, before);
        }
    }
}

// A missing resource leaves g_uImageSize at 0x40000 on any bus type. An empty one sets 0x20000
// only on bus type 2. A non-empty one sets it to the resource's size, here 6.
TEST_F(MpConfigTest, BuiltInImageReplacesTheUpdateImage) {
    constexpr UINT kId = 3021;
    struct {
        const char* name;
        int resource;  // -1 missing, else its size
        int busType;
        DWORD imageSize;  // g_uImageSize afterwards
    } cases[] = {
        {"missing", -1, 0, 0x40000},
        {"missing on MIPI", -1, 2, 0x40000},
        {"empty", 0, 0, 0x40000},
        {"empty on MIPI", 0, 2, 0x20000},
        {"six bytes", 6, 0, 6},
        {"six bytes on MIPI", 6, 2, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's override. Resource_Remove then makes the resource missing, as
        // opposed to present but empty.
        Resource_ResetOverrides();
        // A negative size becomes an empty vector, so both the missing and the empty cases expect
        // a null update image of size 0.
        std::vector<unsigned char> bytes(c.resource > 0 ? c.resource : 0, 0xC3);
        if (c.resource < 0) {
            Resource_Remove(L"BINARY", kId);
        } else {
            Resource_Override(L"BINARY", kId, bytes);
        }
        g_nBusType = c.busType;
        g_uImageSize = 0x40000;
        // The 12-byte image that existed before shows that the loader replaces it even when
        // nothing loads.
        GiveUpdateImage(12, 0x5A);
        record_.LoadBinResource(kId);
        EXPECT_EQ(g_uImageSize, c.imageSize);
        EXPECT_EQ(record_.m_uUpdateImageSize, bytes.size());
        if (bytes.empty()) {
            EXPECT_EQ(record_.m_pUpdateImage, nullptr);
        } else {
            EXPECT_EQ(ImageOf(record_.m_pUpdateImage, record_.m_uUpdateImageSize),
                      std::string(bytes.begin(), bytes.end()));
        }
    }
}

// AllocReadBuffer records the size, and SaveReadBuffer writes exactly that many bytes.
TEST_F(MpConfigTest, ReadBufferIsSavedWholeOrNotAtAll) {
    ASSERT_TRUE(record_.AllocReadBuffer(32));
    EXPECT_EQ(record_.m_uReadBufferSize, 32u);
    std::memcpy(record_.m_pReadBuffer, Bytes(32, 'r').data(), 32);
    record_.m_strSavePath = folder_.WinPath(L"dump.bin").c_str();
    ASSERT_TRUE(record_.SaveReadBuffer());
    EXPECT_EQ(folder_.Read("dump.bin"), Bytes(32, 'r'));

    // A smaller buffer replaces the file's whole content.
    ASSERT_TRUE(record_.AllocReadBuffer(8));
    EXPECT_EQ(record_.m_uReadBufferSize, 8u);
    std::memcpy(record_.m_pReadBuffer, "ABCDEFGH", 8);
    ASSERT_TRUE(record_.SaveReadBuffer());
    EXPECT_EQ(folder_.Read("dump.bin"), "ABCDEFGH");

    // A path into a folder that does not exist makes the save fail, and no file appears there.
    record_.m_strSavePath = folder_.WinPath(L"missing\\dump.bin").c_str();
    EXPECT_FALSE(record_.SaveReadBuffer());
    EXPECT_EQ(folder_.Read("missing/dump.bin"), "");
}

}  // namespace
