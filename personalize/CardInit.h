// The personalization window: template 130, opened modally from the test window's button
// 1009. Its PIN operations and its key and certificate writing operations each gather field
// texts, call the card driver once and show the result line (format C) in the info box 1008.
#ifndef QUORVEX_CARDINIT_CARDINIT_H
#define QUORVEX_CARDINIT_CARDINIT_H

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
    void OnBnClickedGetPublicKey();  // 1020, hidden
    void OnBnClickedUnlockPin();     // 1021, hidden: does nothing
    void OnBnClickedPersonalize();   // 1026, hidden
    void OnBnClickedVerifyPin();     // 1029
    void OnBnClickedChangePin();     // 1025
    void OnBnClickedResetPin();      // 1030
    void OnBnClickedWriteStep1();    // 1033
    void OnBnClickedWriteStep2();    // 1035

protected:
    BOOL OnInitDialog() override;
};

#endif
