#include "app/ProgramEntry.h"

#include <cctype>

#include "app/TarnwellApp.h"
#include "platform/kernel/machine_failure.h"
#include "platform/kernel/module.h"
#include "platform/kernel/path.h"
#include "platform/kernel/strconv.h"
#include "platform/mfc/dialog_view.h"
#include "platform/user/messagebox.h"
#include "worker/ParseArg.h"

namespace {

bool IsForceRestart(const std::string& argument) {
    static const char kSwitch[] = "/forcerestart";
    if (argument.size() != sizeof kSwitch - 1) return false;
    for (size_t i = 0; i < argument.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(argument[i])) != kSwitch[i]) return false;
    }
    return true;
}

// Whether the argument is a host path: it starts with "/", whether or not it exists yet, so a
// dump into folders still to be made converts as an existing file does.
bool NamesHostPath(const std::string& argument) {
    return !argument.empty() && argument[0] == '/' && !IsForceRestart(argument);
}

// Whether the arguments choose the command-line mode.
bool g_commandLineMode = false;

// The program's last words when its machine fails: the command line leaves "fail" in Result.txt,
// the dialog shows the line in a message box.
void OnMachineFailure(const std::wstring& line) {
    if (!g_commandLineMode) {
        // A view opens the display for the box when the failure comes before the dialog did.
        std::string noDisplay;
        DialogView_Make(&noDisplay);
        MessageBoxW(nullptr, line.c_str(), L"Unifold", MB_OK | MB_ICONERROR);
        return;
    }
    CParseArg local;
    (g_ParseArg ? g_ParseArg : &local)->Abandon_Run();
}

std::wstring ProgramPath() {
    std::wstring path(1024, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(length < path.size() ? length : 0);
    return path;
}

}  // namespace

std::wstring QuoteCommandLineArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    // Backslashes count only before a quote: there they are doubled, and the quote escaped.
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t ch : argument) {
        if (ch == L'\\') {
            ++backslashes;
            continue;
        }
        if (ch == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted.push_back(ch);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

ProgramCommandLine BuildProgramCommandLine(const std::vector<std::string>& arguments) {
    ProgramCommandLine result;
    for (const std::string& argument : arguments) {
        const std::wstring text =
            NamesHostPath(argument) ? Path_FromHost(argument) : Utf8ToWide(argument);
        if (!result.arguments.empty()) result.arguments += L' ';
        result.arguments += QuoteCommandLineArgument(text);
    }
    result.commandLine = L"\"" + ProgramPath() + L"\"";
    if (!result.arguments.empty()) result.commandLine += L" " + result.arguments;
    return result;
}

int RunProgram(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    ProgramCommandLine line = BuildProgramCommandLine(arguments);
    g_commandLineMode =
        !arguments.empty() && !(arguments.size() == 1 && IsForceRestart(arguments[0]));
    Platform_SetMachineFailureHook(OnMachineFailure);
    Module_SetCommandLine(line.commandLine);
    // AfxWinMain runs the application object made first; naming theApp here links it in.
    if (AfxGetApp() != &theApp) return 1;
    return AfxWinMain(Module_ProgramHandle(), nullptr, &line.arguments[0], SW_SHOWDEFAULT);
}
