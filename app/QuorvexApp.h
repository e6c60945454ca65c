// The application object: its start-up runs the test window modally and returns FALSE, so the
// process ends when the window closes. It is the one place that knows both windows: the test
// window's button 1009 reaches it as a command, and it opens the personalization window.
#ifndef QUORVEX_APP_QUORVEXAPP_H
#define QUORVEX_APP_QUORVEXAPP_H

#include "WinApp.h"

class CQuorvexApp : public CWinApp {
public:
    CQuorvexApp();

    BOOL InitInstance() override;

    const AppCommandMap* GetCommandMap() const override;
    // The help command, to the base's help handler; button 1009 of the test window.
    static const AppCommandMap commandMap;

    // A new personalization window, initialised afresh, run modally with no parent (the main
    // window owns it); its result is ignored.
    void OnCardInit();
};

#endif
