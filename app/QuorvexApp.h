// The application object: its start-up runs the test window modally and returns FALSE, so the
// process ends when the window closes.
#ifndef QUORVEX_APP_QUORVEXAPP_H
#define QUORVEX_APP_QUORVEXAPP_H

#include "WinApp.h"

class CQuorvexApp : public CWinApp {
public:
    CQuorvexApp();

    BOOL InitInstance() override;

    const AppCommandMap* GetCommandMap() const override;
    static const AppCommandMap commandMap;  // the help command, to the base's help handler
};

#endif
