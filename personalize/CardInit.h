// The personalization window: template 130, opened modally from the test window's button
// 1009. Its PIN operations and its key and certificate writing operations each gather field
// texts, call the card driver once and show the result line (format C) in the info box 1008.
#ifndef QUORVEX_PERSONALIZE_CARDINIT_H
#define QUORVEX_PERSONALIZE_CARDINIT_H

#include <cstddef>

#include "DialogEx.h"

class CCardInit : public CDialogEx {
public:
    CCardInit();
    ~CCardInit() override;

    const CRuntimeClass* GetRuntimeClass() const override;
    const MessageMap* GetMessageMap() const override;

    static const CRuntimeClass classCCardInit;
    static const MessageMap messageMap;
    static constexpr std::size_t kMessageEntryCount = 8;
    static const MessageMapEntry messageEntries[kMessageEntryCount];

    // Click handlers, bound in messageEntries (public so tests can compare the rows).
    void OnGetPublicKey();  // 1020, hidden
    void OnUnlockPin();     // 1021, hidden: does nothing
    void OnPersonalize();   // 1026, hidden
    void OnVerifyPin();     // 1029
    void OnChangePin();     // 1025
    void OnResetPin();      // 1030
    void OnWriteStep1();    // 1033
    void OnWriteStep2();    // 1035

protected:
    BOOL OnInitDialog() override;
};

#endif
