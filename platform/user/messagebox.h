// Message boxes go through one service: a window when one can be shown, else a line on standard
// error answered with the box's default button; tests script the answers and read what was asked.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/types.h"

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION 0x00000040L
#define MB_ICONASTERISK MB_ICONINFORMATION
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TOPMOST 0x00040000L
#define MB_SETFOREGROUND 0x00010000L

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// The MFC form: the caption is the program's name.
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT helpId = 0);

// The answer a box gets when nobody can be asked: its default button.
int MessageBox_DefaultAnswer(UINT type);

// A view that can show real boxes installs itself here; null goes back to standard error.
using MessageBoxHandler = std::function<int(HWND, const std::wstring&, const std::wstring&, UINT)>;
void MessageBox_SetHandler(MessageBoxHandler handler);

// Tests: answers are taken in order (the default answer when none are left) and every box asked
// is recorded.
struct AskedMessageBox {
    std::wstring text;
    std::wstring caption;
    UINT type;
    int answer;
};
void MessageBox_Script(const std::vector<int>& answers);
std::vector<AskedMessageBox> MessageBox_TakeAsked();
void MessageBox_StopScript();
