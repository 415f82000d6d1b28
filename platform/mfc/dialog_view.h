// How a modal dialog is shown: a view (the FLTK window of the program, or the headless view of
// the tests) is made for each DoModal by the factory installed at that time.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/kernel/types.h"

class CDialog;

class DialogView {
public:
    virtual ~DialogView() = default;
    // The dialog has its window, its controls and its OnInitDialog behind it: show it.
    virtual void Open(CDialog& dialog) = 0;
    // Shows what changed in the dialog's model, drawn by the time it returns; called on the
    // dialog's thread after each pass of the message loop, also while a nested dialog or message
    // box runs, and by UpdateWindow.
    virtual void Sync(CDialog& dialog) = 0;
    // Waits at most ms for input, a posted or sent message, or a wake-up.
    virtual void Wait(DWORD ms) = 0;
    // Called after each pass of this dialog's own modal loop.
    virtual void AfterPass(CDialog& dialog) {}
    virtual void Close(CDialog& dialog) = 0;
};

// Makes a view, or gives null with the reason why no dialog can be shown.
typedef std::function<std::unique_ptr<DialogView>(std::string* reason)> DialogViewFactory;

// Installs the factory DoModal uses from now on (null: none) and gives back the one before.
DialogViewFactory DialogView_SetFactory(DialogViewFactory factory);
// A view from the installed factory; null with a reason when there is none or it cannot show.
std::unique_ptr<DialogView> DialogView_Make(std::string* reason);
