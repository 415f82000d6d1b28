#include "app/MainDlg.h"

#include <cstdio>

#include "worker/StatusReport.h"

// Placeholder until the main dialog is built: it says so and the run counts as failed.
INT_PTR CKestrup_Unifold_ZyvproxyDlg::DoModal() {
    std::fputs("unifold: the dialog is not available yet\n", stderr);
    g_LastStatus = 41500;
    return -1;
}
