// The platform services that start-up enables although no window of the program uses them.
// They exist so that start-up reads as its steps; for windows that host no ActiveX controls
// and use no shell controls they do nothing.
#ifndef QUORVEX_FRAMEWORK_PLATFORM_H
#define QUORVEX_FRAMEWORK_PLATFORM_H

// Support for hosting ActiveX controls in dialogs. Our templates hold none, so there is no
// container to set up: the step does nothing.
void AfxEnableControlContainer();

// The shell manager: the object that shell-aware controls would consult. No control of the
// program is one, so it holds nothing.
class CShellManager {
public:
    CShellManager() = default;
    CShellManager(const CShellManager&) = delete;
    CShellManager& operator=(const CShellManager&) = delete;
};

#endif
