// Run-time class information: a class's name and the record of its base class.
#ifndef QUORVEX_FRAMEWORK_RUNTIMECLASS_H
#define QUORVEX_FRAMEWORK_RUNTIMECLASS_H

struct CRuntimeClass {
    const char* className;
    const CRuntimeClass* base;
};

#endif
