// The SPI flash leaf's other roads against the chip model: the reboot question and the runs that
// skip it, the pulse before the final reset, the simulated-OTP image, the erase in its two modes,
// the read, the silent file operations and the device data an update carries over.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "platform/kernel/strconv.h"
#include "flash_fixture.h"
#include "tools/imagebuilder/ImageBuilder.h"

namespace {

using namespace flashtest;  // the fixture, its chips and images, the posts it records

// The default chip for most cases: chip id 10B0, chip code 0x15, register C2A8 holding 8. The
// reboot table below expects this code to restart without a question, and the pulse table expects
// it to write no pulse at all.
const ChipProfile kBootFromSpi = {"10B0", 0x15, {{"C2A8", 8}}};

// A failed build records a nonfatal failure with the builder's error text, but the bytes produced
// so far are still returned, so the calling test runs on and fails later at its own checks.
std::vector<BYTE> BuiltImage(imagebuilder::ImageRecipe recipe) {
    imagebuilder::Bytes image;
    std::string error;
    EXPECT_TRUE(imagebuilder::BuildImage(recipe, image, error)) << error;
    return image;
}

// Chip code 21 is 0x15, the code of kBootFromSpi, so the default recipe fits the default chip. The
// write tests compare the first 0x10000 flash bytes with the whole built image, so their passes
// only hold when a recipe builds to exactly 64 KiB.
imagebuilder::ImageRecipe SpiRecipe(BYTE chipCode = 21) {
    imagebuilder::ImageRecipe recipe;
    recipe.chipCode = chipCode;
    recipe.vid = 0x7A4C;
    recipe.pid = 0x0001;
    recipe.code = imagebuilder::MakeFillerCode(0x2000, 7);
    return recipe;
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, which
// then fails the caller's size or content check rather than throwing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds nothing: chip start-up, the held image, flash access and the recorded posts, resets and
// boxes all come from FlashFixture.
class SpiFlashOperationsTest : public flashtest::FlashFixture {};

// Chip codes 0x17, 0x1E and 0x1A restart the chip only when the run may: the operator's answer,
// the command line, the loop test, the no-prompt products and the setting that skips it all.
TEST_F(SpiFlashOperationsTest, TheRebootChoiceDecidesWhetherTheNewCodeIsStarted) {
    // Chip code 0x1E is one of the codes that ask. noPrompt differs from it only in pid 0002, and
    // its case expects a restart with no box, so that pid is one the leaf never asks about.
    const ChipProfile kAsking = {"10B0", 0x1E, {{"C2A8", 8}}};
    ChipProfile noPrompt = kAsking;
    noPrompt.pid = "0002";
    // boxes is how many message boxes the run must raise (0 or 1). reset tells whether the run
    // ends with a second reset that starts the new code.
    const struct {
        const char* name;
        ChipProfile chip;
        bool commandLine;
        const char* settings;
        std::vector<int> answers;
        size_t boxes;
        bool reset;
    } cases[] = {
        {"answered No", kAsking, false, "", {IDNO}, 1, false},
        {"answered Yes", kAsking, false, "", {IDYES}, 1, true},
        {"command line", kAsking, true, "", {}, 0, false},
        {"command line without the check", kAsking, true,
         "[Tarnwell Config]\nDisable Reboot Check=1\n", {}, 0, true},
        {"loop test without reboot", kAsking, false, "[Tarnwell Config]\nLoop Test=1\n", {}, 0,
         false},
        {"loop test with reboot", kAsking, false,
         "[Tarnwell Config]\nLoop Test=1\nLoop Test Reboot=1\n", {}, 0, true},
        {"product on the no-prompt list", noPrompt, false, "", {}, 0, true},
        {"chip code without a choice", kBootFromSpi, false, "", {}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Command-line mode is set per case and cleared again at the end of the loop body, so the
        // next case and the next test start in dialog mode.
        g_CmdLineMode = c.commandLine;
        StartChip(c.chip, c.settings);
        // Queues the operator's answers. Cases that raise no box queue none.
        MessageBox_Script(c.answers);
        HoldFileImage(flashtest::SpiImage());

        // Every case returns 1 with last status 0, whichever way the restart goes, so answering No
        // is not a failure.
        EXPECT_EQ(leaf_->Download(), 1);
        EXPECT_EQ(g_LastStatus.load(), 0);
        std::vector<AskedMessageBox> asked = MessageBox_TakeAsked();
        ASSERT_EQ(asked.size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(asked[0].text, L"Reboot the device to launch new FW?");
            EXPECT_EQ(asked[0].caption, L"Warning");
            EXPECT_EQ(asked[0].type, UINT(MB_YESNO | MB_ICONWARNING | MB_SYSTEMMODAL));
        }
        // Every run resets once. Only a run allowed to restart resets a second time and ends in
        // firmware mode; the others stay in update mode.
        EXPECT_EQ(Resets(), c.reset ? 2 : 1);
        EXPECT_EQ(Mode(), c.reset ? DeviceMode::firmware : DeviceMode::update);
        // Posts are checked only in dialog mode. There the third post from the end is status 41724
        // and the last is pass 41755, both with and without the restart.
        if (!c.commandLine) {
            std::vector<Posted> posts = Posts();
            ASSERT_GE(posts.size(), 3u);
            EXPECT_EQ(posts[posts.size() - 3], (Posted{WM_UI_STATUS, 41724}));
            EXPECT_EQ(posts.back(), (Posted{WM_UI_PASS, 41755}));
        }
        g_CmdLineMode = FALSE;
    }
}

// Worked cases: on 10E0 register 0000 holds 0x40, so bit 0 is raised to 0x41 and dropped back to
// 0x40. On 1010, F970 holds 0x80 and F971 holds 0x03, giving 81, 03, 80, 02: both raised in turn
// (F971 already has bit 0), then both dropped. Chip code 0x15 writes none.
TEST_F(SpiFlashOperationsTest, ThePulseBeforeTheFinalResetRaisesAndDropsBitZero) {
    const struct {
        BYTE chipCode;
        const char* chipId;
        nlohmann::json registers;
        std::vector<std::string> writes;  // WriteMem data in order
    } cases[] = {
        {0x17, "10E0", {{"C2A8", 8}, {"0000", 0x40}}, {"41", "40"}},
        {0x1A, "1010", {{"C2A8", 8}, {"F970", 0x80}, {"F971", 0x03}}, {"81", "03", "80", "02"}},
        {0x15, "10B0", {{"C2A8", 8}, {"0000", 0x40}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.chipCode));
        // Disabling the reboot check keeps the runs of chip codes 0x17 and 0x1A free of a box, so
        // no answer needs to be scripted.
        StartChip({c.chipId, c.chipCode, c.registers},
                  "[Tarnwell Config]\nDisable Reboot Check=1\n");
        g_uUpdateStepMask = 0x01;  // erase and reset only
        HoldFileImage(flashtest::SpiImage());
        EXPECT_EQ(leaf_->Download(), 1);
        std::vector<std::string> writes;
        // Only vendor-out transfers with request 0x24 to the three pulse registers are kept. Other
        // traffic to the chip, such as flash writes, is ignored, so the list holds the pulse
        // writes alone.
        for (const auto& t : devlibtest::Transfers(Machine())) {
            const bool pulse = t.index == 0x0000 || t.index == 0xF970 || t.index == 0xF971;
            if (t.type == 0x40 && t.request == 0x24 && pulse) writes.push_back(t.data);
        }
        EXPECT_EQ(writes, c.writes);
    }
}

// 16 KiB on a boot-mode chip: laid out as simulated OTP and written without an empty check, tag
// or reboot question, then restarted.
TEST_F(SpiFlashOperationsTest, ASixteenKiBImageOnABootModeChipIsWrittenAsSimulatedOtp) {
    // An OTP recipe with no code and a 0x400-byte cache of 0x3C builds to exactly 0x4000 bytes,
    // the size that makes a boot-mode chip take the simulated-OTP path.
    imagebuilder::ImageRecipe recipe = SpiRecipe();
    recipe.memory = imagebuilder::MemoryKind::Otp;
    recipe.code.clear();
    recipe.cache = imagebuilder::Bytes(0x400, 0x3C);
    std::vector<BYTE> image = BuiltImage(recipe);
    ASSERT_EQ(image.size(), 0x4000u);
    CEepromConfigInfo layout;
    // The layout is made on a copy while the leaf gets the raw image. The flash check below
    // therefore passes only if the leaf lays out the image the same way on its own.
    std::vector<BYTE> laidOut = image;
    ASSERT_TRUE(layout.BuildSimulateOTPImage(laidOut.data(), 0x4000));

    // Chip code 0x1E asks the reboot question in a normal download, so the empty box list and the
    // two resets below show that this path skips both the question and the answer.
    StartChip({"10B0", 0x1E, {{"C2A8", 8}}});
    HoldFileImage(image);
    EXPECT_EQ(leaf_->Download(), 1);
    // The write shows two groups of four progress steps, 42, 50, 57, 65 and 72, 80, 87, 95: equal
    // steps of 7.5 from 35, rounded down (35 + 7.5 = 42.5 gives 42).
    const std::vector<Posted> expected = {
        {WM_UI_STATUS, 41718}, {WM_UI_STATUS, 41719}, {WM_UI_PROGRESS, 5},
        {WM_UI_STATUS, 41721}, {WM_UI_PROGRESS, 42},   {WM_UI_PROGRESS, 50},
        {WM_UI_PROGRESS, 57},  {WM_UI_PROGRESS, 65},   {WM_UI_STATUS, 41722},
        {WM_UI_PROGRESS, 72},  {WM_UI_PROGRESS, 80},   {WM_UI_PROGRESS, 87},
        {WM_UI_PROGRESS, 95},  {WM_UI_STATUS, 41724},  {WM_UI_PROGRESS, 100},
        {WM_UI_PASS, 41755}};
    EXPECT_EQ(Posts(), expected);
    EXPECT_EQ(FlashBytes(0, 0x4000), laidOut);
    EXPECT_TRUE(MessageBox_TakeAsked().empty());
    EXPECT_EQ(Resets(), 2);
}

// Boot mode 8 erases the whole chip, and mask bit 0 decides both status 41724 and the second
// reset. Boot mode 32 erases only 0x10000 up to 0x20000, taken from chip code 0x17's plan, and
// resets even with mask 0.
TEST_F(SpiFlashOperationsTest, EraseClearsTheChipOrFollowsThePlanOfARomFirstChip) {
    const struct {
        const char* name;
        int bootMode;
        BYTE chipCode;
        DWORD mask;
        DWORD erasedFrom, erasedTo;  // the rest keeps the old content
        int64_t resets;
        std::vector<Posted> posts;
    } cases[] = {
        {"chip erase, then the new code", 8, 0x17, 0x01, 0, flashtest::kFlashSize, 2,
         {{WM_UI_STATUS, 41718}, {WM_UI_STATUS, 41719}, {WM_UI_PROGRESS, 5},
          {WM_UI_STATUS, 41724}, {WM_UI_PROGRESS, 100}, {WM_UI_PASS, 41752}}},
        {"chip erase without a reset", 8, 0x17, 0x00, 0, flashtest::kFlashSize, 1,
         {{WM_UI_STATUS, 41718}, {WM_UI_STATUS, 41719}, {WM_UI_PROGRESS, 5},
          {WM_UI_PROGRESS, 100}, {WM_UI_PASS, 41752}}},
        {"ROM first: the chip code's plan and always a reset", 32, 0x17, 0x00, 0x10000,
         0x20000, 2,
         {{WM_UI_STATUS, 41718}, {WM_UI_STATUS, 41719}, {WM_UI_PROGRESS, 5},
          {WM_UI_STATUS, 41724}, {WM_UI_PROGRESS, 100}, {WM_UI_PASS, 41752}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartChip({"10B0", c.chipCode, {{"C2A8", c.bootMode}}});
        g_uUpdateStepMask = c.mask;
        EXPECT_EQ(leaf_->Erase(), 1);
        EXPECT_EQ(Posts(), c.posts);
        // Only the first 0x40000 bytes are compared. min clamps kFlashSize to that window, so a
        // full-chip case fills the whole window with 0xFF.
        std::vector<BYTE> expected(0x40000, kOldContent);
        std::fill(expected.begin() + c.erasedFrom,
                  expected.begin() + std::min<DWORD>(c.erasedTo, 0x40000), 0xFF);
        EXPECT_EQ(FlashBytes(0, 0x40000), expected);
        EXPECT_EQ(Resets(), c.resets);
        // Every case, whether it resets or not, leaves the flash write-protected again.
        EXPECT_TRUE(FlashProtected());
    }

    // The silent erase sets or clears the reset bit first.
    StartChip(kBootFromSpi);
    // Silence_Erase ORs bit 0 into the global mask (0x10 becomes 0x11) and leaves it there after
    // the call, so this erase resets a second time. The later call with 0 clears bit 0 again (0x11
    // becomes 0x10).
    g_uUpdateStepMask = 0x10;
    EXPECT_EQ(leaf_->Silence_Erase(1), 1);
    EXPECT_EQ(g_uUpdateStepMask, 0x11u);
    EXPECT_EQ(Resets(), 2);
    EXPECT_EQ(leaf_->Silence_Erase(0), 1);
    EXPECT_EQ(g_uUpdateStepMask, 0x10u);
}

TEST_F(SpiFlashOperationsTest, ReadTakesTheImageSizeFromZeroAndASimulatedOtpReadRestarts) {
    StartChip(kBootFromSpi);
    const std::vector<BYTE> content = flashtest::SpiImage(0x8000);
    // The flash is filled from address 0 and g_uImageSize sets how many bytes Read takes from
    // there. Here that is 0x8000, posted as nine progress steps from 20 to 100.
    Poke(0, content);
    g_uImageSize = 0x8000;
    EXPECT_EQ(leaf_->Read(), 1);
    EXPECT_EQ(std::vector<BYTE>(leaf_->m_pReadBuffer, leaf_->m_pReadBuffer + 0x8000), content);
    const std::vector<Posted> expected = {
        {WM_UI_STATUS, 41735}, {WM_UI_PROGRESS, 20}, {WM_UI_PROGRESS, 30},
        {WM_UI_PROGRESS, 40},  {WM_UI_PROGRESS, 50}, {WM_UI_PROGRESS, 60},
        {WM_UI_PROGRESS, 70},  {WM_UI_PROGRESS, 80}, {WM_UI_PROGRESS, 90},
        {WM_UI_PROGRESS, 100}, {WM_UI_PASS, 41751}};
    EXPECT_EQ(Posts(), expected);
    // Bits 0x21 of the device index are clear after every successful read shown here. A plain
    // boot-mode read never resets the chip.
    EXPECT_EQ(leaf_->m_uDevIndex & 0x21, 0u);
    EXPECT_EQ(Resets(), 0);

    // A chip found in its ROM code with a 16 KiB image size: read, then the new code.
    StartChip({"10B0", 0x15, {{"C2A8", 0}}});
    ASSERT_EQ(leaf_->m_bInRom, 1);
    g_uImageSize = 0x4000;
    EXPECT_EQ(leaf_->Read(), 1);
    std::vector<Posted> posts = Posts();
    ASSERT_GE(posts.size(), 3u);
    EXPECT_EQ(posts[posts.size() - 3], (Posted{WM_UI_STATUS, 41724}));
    EXPECT_EQ(Resets(), 1);
    EXPECT_EQ(leaf_->m_uDevIndex & 0x21, 0u);

    // A read that cannot be made fails without a pass.
    StartChip(kBootFromSpi);
    // The stall starts at flash address 0x1000, inside the 0x2000 bytes asked for. The read
    // therefore breaks partway and ends on fail 41704 with no pass.
    AddFault(0, R"({"kind": "stall", "op": "SPI_SF_Read", "from": "0x1000"})");
    g_uImageSize = 0x2000;
    EXPECT_EQ(leaf_->Read(), 0);
    EXPECT_EQ(Posts().back(), (Posted{WM_UI_FAIL, 41704}));
}

TEST_F(SpiFlashOperationsTest, SilentReadsWriteTheirFileOrFail) {
    testutil::TempFolder folder;
    // plain.txt is a file, so the third case asks for a file path under it. The folder cannot be
    // made there and the read fails.
    folder.Write("plain.txt", "not a folder");
    const struct {
        const char* name;
        bool hex;
        std::wstring file;
        BOOL result;
    } cases[] = {
        {"binary into a new folder", false, folder.WinPath(L"out\\flash.bin"), 1},
        {"hex text", true, folder.WinPath(L"flash.hex"), 1},
        {"below a file", false, folder.WinPath(L"plain.txt\\flash.bin"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_CmdLineMode = TRUE;  // no dialog: the read-back buffer is not saved elsewhere
        StartChip(kBootFromSpi);
        const std::vector<BYTE> content = flashtest::SpiImage(0x2000);
        Poke(0, content);
        g_uImageSize = 0x2000;
        const CString file(c.file.c_str());
        EXPECT_EQ(c.hex ? leaf_->Silence_ReadHex(file) : leaf_->Silence_ReadBin(file), c.result);
        // A failed silent read leaves last status 41704, the same id as the failed read in the
        // test above.
        EXPECT_EQ(g_LastStatus.load(), c.result ? 0 : 41704);
        if (!c.result) continue;
        std::wstring host(c.file.begin() + 2, c.file.end());  // drop "Z:"
        // The wide path is narrowed one char at a time, so this only works for paths in plain
        // ASCII.
        std::string path(host.begin(), host.end());
        for (char& ch : path) ch = ch == '\\' ? '/' : ch;
        const std::string bytes = ReadFile(path);
        if (c.hex) {
            // Hex output is only bounded from below: more than two characters for each byte read.
            // Its layout is not checked.
            EXPECT_GT(bytes.size(), content.size() * 2);
        } else {
            EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.end()), content);
        }
    }
}

TEST_F(SpiFlashOperationsTest, SilentVerifyComparesWithWhatTheDownloadLeaves) {
    testutil::TempFolder folder;
    // The image is built for the default chip's code, so the write accepts it and the verify
    // compares the same bytes.
    const std::vector<BYTE> image = BuiltImage(SpiRecipe(kBootFromSpi.chipCode));
    folder.Write("fw.kfw", std::string(image.begin(), image.end()));
    const CString file(folder.WinPath(L"fw.kfw").c_str());

    // A boot-mode chip right after a good download: the tag bytes are erased on both sides.
    StartChip(kBootFromSpi);
    HoldFileImage(image);
    ASSERT_EQ(leaf_->Download(), 1);
    EXPECT_EQ(leaf_->Silence_VerifyBin(file), 1);

    // One byte off: 41709 stays the last status, and no failure is posted.
    Poke(0x100, {static_cast<BYTE>(image[0x100] ^ 0x01)});
    EXPECT_EQ(leaf_->Silence_VerifyBin(file), 0);
    EXPECT_EQ(g_LastStatus.load(), 41709);
    for (const Posted& p : Posts()) EXPECT_NE(p.message, UINT(WM_UI_FAIL));

    // What the write refuses the verify refuses too: no pass for a part of the image that the
    // flash happens to match, nor for another chip's image.
    const std::vector<BYTE> foreign = BuiltImage(SpiRecipe(7));
    folder.Write("foreign.kfw", std::string(foreign.begin(), foreign.end()));
    folder.Write("prefix.kfw", std::string(image.begin(), image.begin() + 100));
    const struct {
        const wchar_t* name;
        int status;
    } refused[] = {{L"missing.kfw", 41530}, {L"prefix.kfw", 41531}, {L"foreign.kfw", 41715}};
    for (const auto& r : refused) {
        SCOPED_TRACE(WideToUtf8(r.name));
        StartChip(kBootFromSpi);
        EXPECT_EQ(leaf_->Silence_VerifyBin(CString(folder.WinPath(r.name).c_str())), 0);
        EXPECT_EQ(g_LastStatus.load(), r.status);
    }

    // Chip codes that keep the image further in: the verify looks where the download wrote.
    const nlohmann::json headerAt64K = {{"boot_header_addresses", {"0x1F000"}}};
    for (const ChipProfile& chip : {ChipProfile{"10E0", 0x17, {{"C2A8", 8}}, headerAt64K},
                                    ChipProfile{"1010", 0x1A, {{"C2A8", 8}}, headerAt64K}}) {
        SCOPED_TRACE(int(chip.chipCode));
        // own.kfw is rewritten for each chip code, so each verify compares against an image built
        // for that chip.
        const std::vector<BYTE> own = BuiltImage(SpiRecipe(chip.chipCode));
        folder.Write("own.kfw", std::string(own.begin(), own.end()));
        StartChip(chip, "[Tarnwell Config]\nDisable Reboot Check=1\n");
        HoldFileImage(own);
        ASSERT_EQ(leaf_->Download(), 1);
        EXPECT_EQ(leaf_->Silence_VerifyBin(CString(folder.WinPath(L"own.kfw").c_str())), 1);
    }
}

TEST_F(SpiFlashOperationsTest, SilentWriteChecksTheImageAgainstTheChipIni) {
    testutil::TempFolder folder;
    const struct {
        const char* name;
        // imageCode goes into the built image and iniCode into the started chip. 9 and 8 are
        // accepted on each other's ini, while 7 on an 8 ini is refused with 41715.
        BYTE imageCode, iniCode;
        const wchar_t* file;
        int status;
    } cases[] = {
        {"same chip code", 21, 21, L"fw.kfw", 0},
        {"code 9 image on a code 8 ini", 9, 8, L"fw.kfw", 0},
        {"code 8 image on a code 9 ini", 8, 9, L"fw.kfw", 0},
        {"another chip's image", 7, 8, L"fw.kfw", 41715},
        {"no such file", 21, 21, L"missing.kfw", 41530},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> image = BuiltImage(SpiRecipe(c.imageCode));
        folder.Write("fw.kfw", std::string(image.begin(), image.end()));
        StartChip({"10B0", c.iniCode, {{"C2A8", 8}}});
        const CString file(folder.WinPath(c.file).c_str());
        EXPECT_EQ(leaf_->Silence_WriteBin(file), c.status == 0 ? 1 : 0);
        EXPECT_EQ(g_LastStatus.load(), c.status);
        std::vector<BYTE> written = image;
        // A written image differs from the file only in the two tag bytes, which stay erased. The
        // comparison must be true exactly when the case passes, so a refused write must leave
        // those 64 KiB untouched.
        written[kTagAddress] = written[kTagAddress + 1] = 0xFF;
        EXPECT_EQ(FlashBytes(0, 0x10000) == written, c.status == 0);
    }

    // A file that cannot be loaded: only the plain write goes on, and only with a held image of
    // at least 64 KiB.
    const std::vector<BYTE> held = BuiltImage(SpiRecipe());
    // The held image is cut from the built one. Its 64 KiB prefix is what the first case expects
    // in flash.
    ASSERT_GE(held.size(), 0x10000u);
    const struct {
        const char* name;
        size_t heldSize;
        bool serialNumber;
        int status;
    } missing[] = {
        {"write goes on with the held image", 0x10000, false, 0},
        {"write refuses a held image under 64 KiB", 0xFFFF, false, 41530},
        {"serial-number write never keeps the held image", 0x10000, true, 41530},
    };
    for (const auto& c : missing) {
        SCOPED_TRACE(c.name);
        StartChip({"10B0", 21, {{"C2A8", 8}}});
        // The held image is 0x10000 bytes or one byte fewer. Only the full 64 KiB one lets the
        // plain write continue past the missing file.
        HoldFileImage(std::vector<BYTE>(held.begin(), held.begin() + c.heldSize));
        const CString file(folder.WinPath(L"missing.kfw").c_str());
        const BOOL result = c.serialNumber ? leaf_->Silence_WriteSNBin(file, CString(L"SN1"))
                                           : leaf_->Silence_WriteBin(file);
        EXPECT_EQ(result, c.status == 0 ? 1 : 0);
        EXPECT_EQ(g_LastStatus.load(), c.status);
        std::vector<BYTE> written(held.begin(), held.begin() + 0x10000);
        written[kTagAddress] = written[kTagAddress + 1] = 0xFF;
        EXPECT_EQ(FlashBytes(0, 0x10000) == written, c.status == 0);
    }
}

// 0x7A4C/0x0020 keeps the data item of its flash header; an item too long for the space is not
// carried at all. 0x7A4B/0x0001 keeps its sector at 0x1F000.
TEST_F(SpiFlashOperationsTest, AnUpdateCarriesTheDevicesOwnDataIntoTheImage) {
    // Builds one long header item: 0xFF, type 0x50, a length byte that counts the four head bytes,
    // 0x00, then the data. For example, item(16, 0xA7) is 20 bytes long with 20 in its length
    // byte.
    auto item = [](BYTE dataLength, BYTE fill) {
        std::vector<BYTE> bytes = {0xFF, 0x50, static_cast<BYTE>(dataLength + 4), 0x00};
        bytes.insert(bytes.end(), dataLength, fill);
        return bytes;
    };
    // A short item whose first byte, 3, is its own length. It stands ahead of the long item so the
    // carry has to walk past it.
    const std::vector<BYTE> shortItem = {0x03, 0x11, 0x22};
    std::vector<BYTE> imageItems = shortItem;
    // A 20-byte 0x50 item of zeros in the image. A device item of the same length takes its place.
    const std::vector<BYTE> ownData = item(16, 0x00);
    imageItems.insert(imageItems.end(), ownData.begin(), ownData.end());

    ChipProfile board = kBootFromSpi;
    board.pid = "0020";
    const struct {
        const char* name;
        std::vector<BYTE> imageItems;
        BYTE imageCount;
        std::vector<BYTE> deviceItems;
        BYTE deviceCount;
        // Byte 0 of each expected header is the item count, stored at 0xF005. The items follow
        // from 0xF006.
        std::vector<BYTE> header;  // the written image's items, from 0xF005
    } cases[] = {
        {"replaces the image's item", imageItems, 2, item(16, 0xA7), 1,
         [&] {
             std::vector<BYTE> h = {2};
             h.insert(h.end(), shortItem.begin(), shortItem.end());
             std::vector<BYTE> i = item(16, 0xA7);
             h.insert(h.end(), i.begin(), i.end());
             return h;
         }()},
        {"adds one behind the last item", shortItem, 1, item(8, 0x5B), 1,
         [&] {
             std::vector<BYTE> h = {2};
             h.insert(h.end(), shortItem.begin(), shortItem.end());
             std::vector<BYTE> i = item(8, 0x5B);
             h.insert(h.end(), i.begin(), i.end());
             return h;
         }()},
        {"a device item longer than the space is skipped", imageItems, 2, item(20, 0xA7), 1,
         [&] {
             std::vector<BYTE> h = {2};
             h.insert(h.end(), imageItems.begin(), imageItems.end());
             return h;
         }()},
        {"an image item of another length is kept", imageItems, 2, item(8, 0xA7), 1,
         [&] {
             std::vector<BYTE> h = {2};
             h.insert(h.end(), imageItems.begin(), imageItems.end());
             return h;
         }()},
        {"a device header that runs past its sector carries nothing", imageItems, 2,
         {0xFF, 0x50, 0x00, 0x20}, 1,
         [&] {
             std::vector<BYTE> h = {2};
             h.insert(h.end(), imageItems.begin(), imageItems.end());
             return h;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartChip(board);
        // Only the 0x100 bytes from 0xF000 of the device's own image are poked in. The device then
        // holds a header to carry from, while the rest of its flash keeps its old content.
        const std::vector<BYTE> own = flashtest::SpiImage(0x10000, c.deviceItems, c.deviceCount);
        Poke(0xF000, std::vector<BYTE>(own.begin() + 0xF000, own.begin() + 0xF100));
        const std::vector<BYTE> image = flashtest::SpiImage(0x10000, c.imageItems, c.imageCount);
        HoldFileImage(image);
        EXPECT_EQ(leaf_->Download(), 1);
        EXPECT_EQ(FlashBytes(0xF005, static_cast<DWORD>(c.header.size())), c.header);
        EXPECT_TRUE(MessageBox_TakeAsked().empty());
    }

    ChipProfile maker = kBootFromSpi;
    maker.vid = "7A4B";
    StartChip(maker);
    // vid 7A4B keeps its 4 KiB sector at 0x1F000. The 0x20000-byte image covers that range, yet
    // the sector must still read 0x42 after the download.
    const std::vector<BYTE> sector(4096, 0x42);
    Poke(0x1F000, sector);
    HoldFileImage(flashtest::SpiImage(0x20000));
    EXPECT_EQ(leaf_->Download(), 1);
    EXPECT_EQ(FlashBytes(0x1F000, 4096), sector);

    // A device without code at 0xF000 says so in a box; the image keeps its own item.
    StartChip(board);
    // No header is poked, so 0xF000 keeps the old content. The box is a plain OK box, so no answer
    // is queued, and the download still succeeds with the image's own item.
    MessageBox_Script({});
    HoldFileImage(flashtest::SpiImage(0x10000, imageItems, 2));
    EXPECT_EQ(leaf_->Download(), 1);
    std::vector<BYTE> header = {2};
    header.insert(header.end(), imageItems.begin(), imageItems.end());
    EXPECT_EQ(FlashBytes(0xF005, static_cast<DWORD>(header.size())), header);
    const std::vector<AskedMessageBox> asked = MessageBox_TakeAsked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, L"SPI code not exist.");
    EXPECT_EQ(asked[0].caption, L"Error");
    EXPECT_EQ(asked[0].type, UINT(MB_OK));
}

}  // namespace

namespace {

// The device's own data is read before the erase: when its read fails on every try the update
// fails there with "Read Flash Fail!" and the chip keeps all it held; a read that answers on its
// last try carries the data.
TEST_F(SpiFlashOperationsTest, DeviceDataThatCannotBeReadFailsTheUpdateBeforeTheErase) {
    ChipProfile board = kBootFromSpi;
    board.pid = "0020";  // keeps its data item of the header at 0xF000
    ChipProfile maker = kBootFromSpi;
    maker.vid = "7A4B";  // keeps its sector at 0x1F000
    const std::vector<BYTE> deviceItem = {0xFF, 0x50, 0x0C, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<BYTE> sector(4096, 0x42);
    const struct {
        const char* name;
        // A reference to one of the local profiles. The check below tells board from maker by
        // address, not by content.
        const ChipProfile& chip;
        const char* fault;
        BOOL result;
    } cases[] = {
        {"header never read", board,
         R"({"kind": "stall", "op": "SPI_SF_Read", "from": "0xF000", "count": 0})", 0},
        {"header read on the last try", board,
         R"({"kind": "stall", "op": "SPI_SF_Read", "from": "0xF000", "nth": 1, "count": 7})", 1},
        {"kept sector never read", maker,
         R"({"kind": "stall", "op": "SPI_SF_Read", "from": "0x1F000", "count": 0})", 0},
        {"kept sector read on the last try", maker,
         R"({"kind": "stall", "op": "SPI_SF_Read", "from": "0x1F000", "nth": 1, "count": 7})",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartChip(c.chip);
        // Both the header at 0xF000 and the sector at 0x1F000 are placed in every case. The
        // snapshot taken after them is what a failed run must leave untouched.
        const std::vector<BYTE> own = flashtest::SpiImage(0x10000, deviceItem, 1);
        Poke(0xF000, std::vector<BYTE>(own.begin() + 0xF000, own.begin() + 0xF100));
        Poke(0x1F000, sector);
        const std::vector<BYTE> before = FlashBytes(0, kFlashSize);
        // The four faults differ only in address and in how many tries stall. The fixture stalls
        // the reads that match, and the rest answer.
        AddFault(0, c.fault);
        HoldFileImage(flashtest::SpiImage(0x20000));

        EXPECT_EQ(leaf_->Download(), c.result);
        // A failed run posts nothing but the fail. It erases nothing and never resets, so the
        // device's data survives.
        if (!c.result) {
            EXPECT_EQ(g_LastStatus.load(), static_cast<int>(IDS_READ_FLASH_FAIL));
            EXPECT_EQ(Posts(), (std::vector<Posted>{{WM_UI_FAIL, IDS_READ_FLASH_FAIL}}));
            EXPECT_EQ(FlashBytes(0, kFlashSize), before);
            EXPECT_EQ(Resets(), 0);
        } else if (&c.chip == &board) {
            // The carried item sits right after the count byte at 0xF005.
            EXPECT_EQ(FlashBytes(0xF006, static_cast<DWORD>(deviceItem.size())), deviceItem);
        } else {
            EXPECT_EQ(FlashBytes(0x1F000, 4096), sector);
        }
        EXPECT_TRUE(MessageBox_TakeAsked().empty());
    }
}

}  // namespace

namespace {

// With "SaveSN" the dialog counts down before the pass; a failed run keeps its failure id.
TEST_F(SpiFlashOperationsTest, TheSerialNumberCountdownFollowsOnlyAPass) {
    // A status post with id 0 is the countdown step. Matching is by message and id, so any status
    // 0 post counts.
    const Posted countdown = {WM_UI_STATUS, 0};
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed run" : "passed run");
        StartChip(kBootFromSpi, "[Tarnwell Config]\nSaveSN=1\n");
        // The stall hits the chip erase, so the run fails with 41705 before any countdown would be
        // posted.
        if (fails) AddFault(0, R"({"kind": "stall", "op": "SPI_SF_EraseChip"})");
        HoldFileImage(BuiltImage(SpiRecipe()));
        EXPECT_EQ(leaf_->Download(), fails ? 0 : 1);
        const std::vector<Posted> posts = Posts();
        EXPECT_EQ(std::count(posts.begin(), posts.end(), countdown), fails ? 0 : 2);
        EXPECT_EQ(g_LastStatus.load(), fails ? 41705 : 0);
        if (!fails) {
            // On a pass, the last four posts are two countdown steps, then progress 100, then the
            // pass.
            EXPECT_EQ(std::vector<Posted>(posts.end() - 4, posts.end()),
                      (std::vector<Posted>{countdown, countdown, {WM_UI_PROGRESS, 100},
                                           {WM_UI_PASS, 41755}}));
        }
    }
}

}  // namespace

namespace {

// Chip code 0x1A: the signature is polled only with the flag set and the chip booting from SPI;
// busy answers wait, eight answers of no verdict fail. A boot mode that cannot be read does not
// excuse the image from its check. The 0x1010 flag zeroes four bytes there under a lifted write
// protect, each step of it checked.
TEST_F(SpiFlashOperationsTest, TheSignaturePollAndThe1010ClearOfAChipKeepingACopy) {
    const std::vector<BYTE> old(4, kOldContent), zeros(4, 0x00);
    // Stalls the first ReadMem of C2A8, the register StartChip fills with the boot mode, so the
    // leaf cannot learn the boot mode.
    const char* bootModeLost = R"({"kind": "stall", "op": "ReadMem", "from": "0xC2A8", "nth": 1})";
    const struct {
        const char* name;
        int bootMode;
        DWORD signatureFlag, clearFlag;
        // states is the chip's answer sequence, one per poll, with the last answer repeated. By
        // the case names, 2 ends the poll as passed, 1 keeps it waiting, and 7 and 4 end as fail
        // 42042, after eight polls and one poll.
        nlohmann::json states;
        const char* fault;  // on the chip, or null
        DWORD failId;       // 0: a pass
        size_t polls;
        std::vector<BYTE> at1010;
    } cases[] = {
        {"passed at once", 8, 1, 0, {2}, nullptr, 0, 1, old},
        {"busy twice, then passed", 8, 1, 0, {1, 1, 2}, nullptr, 0, 3, old},
        {"no verdict in eight polls", 8, 1, 0, {7}, nullptr, 42042, 8, old},
        {"failed", 8, 1, 0, {4}, nullptr, 42042, 1, old},
        {"flag clear: no poll", 8, 0, 0, {4}, nullptr, 0, 0, old},
        {"booting from ROM and SPI: no poll", 32, 1, 0, {4}, nullptr, 0, 0, old},
        {"boot mode unread: no pass without the check", 8, 1, 0, {2}, bootModeLost, 42042, 0,
         old},
        {"boot mode unread, flag clear: no check needed", 8, 0, 0, {2}, bootModeLost, 0, 0, old},
        {"0x1010 cleared", 8, 0, 1, {2}, nullptr, 0, 0, zeros},
        {"0x1010: write protect not lifted", 8, 0, 1, {2},
         R"({"kind": "stall", "op": "SPI_SF_WriteSr", "nth": 3})", 41710, 0, old},
        {"0x1010: bytes not written", 8, 0, 1, {2},
         R"({"kind": "stall", "op": "SPI_SF_Write", "from": "0x1010", "to": "0x1013"})", 41706,
         0, old},
        {"0x1010: write protect not set again", 8, 0, 1, {2},
         R"({"kind": "stall", "op": "SPI_SF_WriteSr", "nth": 4})", 41711, 0, zeros},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChipProfile chip = {"1010", 0x1A, {{"C2A8", c.bootMode}},
                                  {{"signature_states", c.states},
                                   {"boot_header_addresses", {"0x1F000"}}}};
        StartChip(chip, "[Tarnwell Config]\nDisable Reboot Check=1\n");
        leaf_->m_uSignatureCheck = c.signatureFlag;
        leaf_->m_uClear1010 = c.clearFlag;
        if (c.fault) AddFault(0, c.fault);
        HoldFileImage(flashtest::SpiImage());
        EXPECT_EQ(leaf_->Download(), c.failId ? 0 : 1);
        // Polls are counted as vendor-in transfers with request 0x70.
        EXPECT_EQ(CountRequests(0xC0, 0x70), c.polls);
        EXPECT_EQ(g_LastStatus.load(), static_cast<int>(c.failId));
        EXPECT_EQ(FlashBytes(0x1010, 4), c.at1010);
        // No ROM open for this chip code; a pass restarts it into the image behind the copy.
        EXPECT_EQ(Resets(), c.failId ? 0 : 1);
        // Every case ends in firmware mode, even the failures that never reset.
        EXPECT_EQ(Mode(), DeviceMode::firmware);
    }
}

}  // namespace

namespace {

TEST(FlashHeaderWalkTest, TheWalkStaysInsideItsBuffer) {
    const struct {
        const char* name;
        std::vector<BYTE> header;  // from byte 0; byte 5 is the count
        bool ok, found;
        DWORD offset, length, end;
    } cases[] = {
        {"short items, then the long one", {0x55, 0, 0, 0, 0, 2, 0x02, 0x00, 0xFF, 0x50, 5, 0, 9},
         true, true, 8, 5, 13},
        {"first of two long items", {0x55, 0, 0, 0, 0, 2, 0xFF, 0x50, 4, 0, 0xFF, 0x50, 4, 0},
         true, true, 6, 4, 14},
        {"other types only", {0x55, 0, 0, 0, 0, 1, 0xFF, 0x51, 4, 0}, true, false, 0, 0, 10},
        {"no items", {0x55, 0, 0, 0, 0, 0}, true, false, 0, 0, 6},
        {"count beyond the items", {0x55, 0, 0, 0, 0, 3, 0x02, 0x00}, false, false, 0, 0, 0},
        {"zero-length item", {0x55, 0, 0, 0, 0, 2, 0x00, 0x00}, false, false, 0, 0, 0},
        {"long item shorter than its head", {0x55, 0, 0, 0, 0, 1, 0xFF, 0x50, 3, 0}, false,
         false, 0, 0, 0},
        {"long item past the end", {0x55, 0, 0, 0, 0, 1, 0xFF, 0x50, 9, 0, 1}, false, false, 0,
         0, 0},
        {"head cut off", {0x55, 0, 0, 0, 0, 1, 0xFF, 0x50}, false, false, 0, 0, 0},
        {"found, then a broken item", {0x55, 0, 0, 0, 0, 2, 0xFF, 0x50, 4, 0, 0x40}, false, true,
         6, 4, 0},
        {"shorter than a header", {0x55, 0, 0, 0}, false, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The walk gets exactly the bytes of the case, so a read past them shows under ASan.
        std::unique_ptr<BYTE[]> buffer(new BYTE[c.header.size()]);
        std::copy(c.header.begin(), c.header.end(), buffer.get());
        const FlashHeaderWalk walk =
            WalkFlashHeader(buffer.get(), static_cast<DWORD>(c.header.size()), 0x50);
        EXPECT_EQ(walk.ok, c.ok);
        EXPECT_EQ(walk.found, c.found);
        if (c.found) {
            EXPECT_EQ(walk.item.offset, c.offset);
            EXPECT_EQ(walk.item.length, c.length);
        }
        if (c.ok) {
            // end is compared only when the walk succeeded. On failure its value is not part of
            // the contract.
            EXPECT_EQ(walk.end, c.end);
        }
    }
}

}  // namespace

namespace {

// Update programs the record's work image; without one the chip is not even reset.
TEST_F(SpiFlashOperationsTest, UpdateWritesTheWorkImageOrLeavesTheChipAlone) {
    for (const bool withImage : {true, false}) {
        SCOPED_TRACE(withImage ? "work image" : "none");
        StartChip(kBootFromSpi);
        const std::vector<BYTE> image = flashtest::SpiImage();
        if (withImage) {
            // The work image is given to the leaf as a malloc'd buffer with its size set
            // alongside. Without one, both stay as StartChip left them.
            leaf_->m_pUpdateImage = static_cast<BYTE*>(std::malloc(image.size()));
            std::memcpy(leaf_->m_pUpdateImage, image.data(), image.size());
            leaf_->m_uUpdateImageSize = static_cast<DWORD>(image.size());
        }
        EXPECT_EQ(leaf_->Update(), withImage ? 1 : 0);
        const std::vector<Posted> posts = Posts();
        ASSERT_FALSE(posts.empty());
        EXPECT_EQ(posts.back(),
                  withImage ? (Posted{WM_UI_PASS, 41753}) : (Posted{WM_UI_FAIL, 41530}));
        EXPECT_EQ(Resets(), withImage ? 2 : 0);
        std::vector<BYTE> written = image;
        written[kTagAddress] = written[kTagAddress + 1] = 0xFF;
        EXPECT_EQ(FlashBytes(0, 0x10000) == written, withImage);
    }
}

}  // namespace
