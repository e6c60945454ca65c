// The start-up baseline: the least Win32 program that shows template 102 modally, built like
// Quorvex.exe (same flags, static runtime, the same resources and manifest) but with no
// framework, no lists, no texts and no card driver. Built a second time with
// BENCH_IMPORT_DRIVER, it also imports SSCardDriver.dll at load time, as Quorvex.exe does.
#include <windows.h>
#include <commctrl.h>

#include "resource.h"
#ifdef BENCH_IMPORT_DRIVER
#include "SSCardDriver.h"
#endif

namespace {

INT_PTR CALLBACK Proc(HWND dlg, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dlg, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(dlg, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
#ifdef BENCH_IMPORT_DRIVER
    // A use the linker keeps, so the import stays; the driver is never called.
    volatile auto keep = &PKI_GetCert;
    (void)keep;
#endif
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_QUORVEX_DIALOG), nullptr, Proc, 0);
    return 0;
}
