// Texts the update steps show in the main dialog's result field while a run is under way (the
// countdown before a reset: "2", then "1"). Callable from any thread: the text reaches the live
// main dialog as a posted message, in order with the steps' other reports. Without a main dialog
// (the command-line mode) nothing happens.
#pragma once

void ShowCountdownText(const wchar_t* text);
