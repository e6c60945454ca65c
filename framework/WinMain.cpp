// The program's entry point: the one application object's InitInstance runs the whole
// program. FALSE (the usual case) means no message loop: ExitInstance, and the process ends.
#include <windows.h>

#include <new>

#include "DialogEx.h"
#include "WinApp.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    CWinApp* app = GetTheApp();
    if (!app) return 0;
    try {
        if (!app->InitInstance()) return app->ExitInstance();
        return app->Run();
    } catch (const std::bad_alloc&) {
        ReportException(nullptr, true);
    } catch (...) {
        ReportException(nullptr, false);
    }
    return 1;
}
