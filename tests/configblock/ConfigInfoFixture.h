// A fixture for the configuration-block layer of the flow chain: its own settings and chip ini
// for each test, the globals it reads put back afterwards, and a flow object whose file image
// the test sets and reads.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/AppGlobals.h"
#include "configblock/EepromConfigInfo.h"
#include "flow/DevFlow.h"
#include "support/ICTypeIni.h"
#include "support/IniFile.h"
#include "support/Settings.h"
#include "tests/configblock/BlockFixtures.h"

class ConfigInfoTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_savedSettings = g_SettingsIni;
        m_savedIni = g_pICTypeIni;
        g_SettingsIni = new CIniFile;
        g_pICTypeIni = new CICTypeIni;
        g_CustomizeUI = 6;
        g_nMemType = MEM_SPI;
        g_uImageSize = 0x40000;
    }

    void TearDown() override
    {
        delete g_SettingsIni;
        delete g_pICTypeIni;
        g_SettingsIni = m_savedSettings;
        g_pICTypeIni = m_savedIni;
        g_CustomizeUI = m_savedCustomizeUI;
        g_nMemType = m_savedMemType;
        g_uImageSize = m_savedImageSize;
    }

    // The settings section holds these lines ("SaveSN=1\r\n..." form).
    static void Settings(const std::wstring& lines)
    {
        g_SettingsIni->Clear();
        g_SettingsIni->ParseText(CString(L"[Tarnwell Config]\r\n" + lines));
    }

    // A chip ini with the given configuration area under the given chip name.
    static void ChipIni(DWORD configAddress, DWORD configSize, DWORD tagAddress,
                        const wchar_t* chipName = L"VKM3130")
    {
        wchar_t text[256];
        std::swprintf(text, 256,
                      L"[Vendor Info M1]\r\nConfigAddress=0x%X\r\nConfigSize=%u\r\n"
                      L"TagAddress=0x%X\r\n",
                      configAddress, configSize, tagAddress);
        g_pICTypeIni->Clear();
        g_pICTypeIni->ParseText(CString(text));
        g_pICTypeIni->m_ChipName = chipName;
    }

    // One of the built-in chip inis, with its chip name read.
    static void BuiltInChipIni(WORD resourceId)
    {
        g_pICTypeIni->Clear();
        ASSERT_TRUE(g_pICTypeIni->LoadIniResource(resourceId));
        CICTypeIni::ReadIcName();
    }

    static void SetFileImage(CEepromConfigInfo& flow, const Bytes& image)
    {
        std::free(flow.m_pFileImage);
        flow.m_pFileImage = static_cast<BYTE*>(std::malloc(image.size()));
        std::memcpy(flow.m_pFileImage, image.data(), image.size());
        flow.m_uFileImageSize = static_cast<DWORD>(image.size());
    }

    static Bytes FileImage(const CEepromConfigInfo& flow)
    {
        if (!flow.m_pFileImage)
            return {};
        return Bytes(flow.m_pFileImage, flow.m_pFileImage + flow.m_uFileImageSize);
    }

private:
    CIniFile* m_savedSettings = nullptr;
    CICTypeIni* m_savedIni = nullptr;
    int m_savedCustomizeUI = g_CustomizeUI;
    int m_savedMemType = g_nMemType;
    DWORD m_savedImageSize = g_uImageSize;
};
