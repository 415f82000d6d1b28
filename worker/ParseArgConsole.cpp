// The command line's console output, prompt, usage box and Result.txt.
#include <cstdio>

#include "flow/DevFlow.h"
#include "platform/kernel/console.h"
#include "platform/user/messagebox.h"
#include "support/FileUtil.h"
#include "worker/ParseArg.h"
#include "worker/ResultFile.h"

void CParseArg::Attach_Console() {
    m_bConsole = 1;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // the lines then reach no console
    _wfreopen(L"CONIN$", L"r", stdin);
    _wfreopen(L"CONOUT$", L"w", stdout);
    _wfreopen(L"CONOUT$", L"w", stderr);
}

void CParseArg::Print_Line(CString text) {
    if (m_bConsole) {
        // The whole text, however long; flushed so that it keeps its place among other output.
        const std::string ansi = CStringToAnsi(text);
        std::fwrite(ansi.data(), 1, ansi.size(), stdout);
        std::fflush(stdout);
    }
    ResultFile_Write(m_ResultFile, text);
}

void CParseArg::Print_Prompt() { Print_Line(m_strExeFolder + L">"); }

void CParseArg::Open_ResultFile() { ResultFile_Open(m_ResultFile); }

void CParseArg::CloseResultFile(BOOL passed) {
    if (m_nSaveResultMode > 0) {
        ResultFile_Write(m_ResultFile, ResultFile_Verdict(m_nSaveResultMode, passed));
    }
    m_ResultFile.Close();
}

void CParseArg::Abandon_Run() {
    // The lines printed so far stay when the file is open; else it holds the verdict alone.
    if (m_ResultFile.m_hFile == CFile::hFileNull) Open_ResultFile();
    ResultFile_Write(m_ResultFile, L"fail");
    m_ResultFile.Close();
}

void CParseArg::Show_Usage() {
    CString caption;
    GetMemTypeName(caption);
    const CString text =
        L"-s -l file.kfw -sn Generic : Save SN and Write the data in the binary file to FLASH.\n"
        L"-s : Find Current FW And Download FW.\n"
        L"-f file.kfw -write: Write the data in the binary file to FLASH.\n"
        L"-f file.kfw -verify: Verify the data in the binary file with FLASH.\n"
        L"-f file.kfw -erase: Erase the flash data.\n"
        L"_f file.kfw -version: Get the device FW Version.\n"
        L"-f file.kfw: Write the data in the binary file to FLASH.\n";
    MessageBoxW(nullptr, text, caption, MB_OK);
}
