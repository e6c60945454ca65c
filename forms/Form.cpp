#include "Form.h"

#include <cstring>

#include "Gbk.h"
#include "ResultLine.h"

namespace forms {

void Form::BoundedRead(int id, char* buffer, int capacity) const {
    if (capacity <= 0) return;
    GetDlgItemTextA(m_window, id, buffer, capacity);
    // Keep the driver from ever seeing half a character: a lead byte left alone by the cut is
    // cleared, so the buffer ends in whole characters and its zeroed tail.
    const std::size_t got = strnlen(buffer, static_cast<std::size_t>(capacity - 1));
    const std::size_t whole = gbk::CompletePrefix(buffer, got);
    std::memset(buffer + whole, 0, got - whole);
}

bool Form::WholeRead(int id, CByteString& scratch, char* buffer, std::size_t capacity) const {
    scratch.Empty();
    if (HWND field = GetDlgItem(m_window, id)) {
        const int length = GetWindowTextLengthA(field);
        if (length > 0) {
            char* text = scratch.GetBuffer(static_cast<std::size_t>(length));
            GetWindowTextA(field, text, length + 1);
            scratch.ReleaseBuffer();
        }
    }
    if (capacity == 0 || scratch.GetLength() > capacity - 1) return false;
    std::memcpy(buffer, scratch.GetString(), scratch.GetLength());
    return true;
}

void Form::WriteText(int id, const char* text) const { SetDlgItemTextA(m_window, id, text); }

int Form::ReadSelection(int id) const {
    HWND list = GetDlgItem(m_window, id);
    if (!list) return CB_ERR;
    return static_cast<int>(SendMessageA(list, CB_GETCURSEL, 0, 0));
}

void Form::ResetList(int id) const {
    if (HWND list = GetDlgItem(m_window, id)) SendMessageA(list, CB_SETCURSEL, 0, 0);
}

void Form::WriteResultLine(const char* format, std::int32_t code, const char* message, std::size_t messageCapacity,
                           CByteString& result) const {
    FormatResultLine(result, format, code, message, messageCapacity);
    WriteText(m_infoId, result.GetString());
}

void Form::WriteRefusal(const char* format, int fieldId, std::size_t capacity, CByteString& result) const {
    // `result` still holds the refused text (the scratch of WholeRead): its length is reported.
    CByteString message;
    FormatRefusalMessage(message, fieldId, result.GetLength(), capacity == 0 ? 0 : capacity - 1);
    FormatResultLine(result, format, kFieldRefusedCode, message.GetString(), message.GetLength() + 1);
    WriteText(m_infoId, result.GetString());
}

void Form::WriteMessageText(int id, const char* message, std::size_t messageCapacity, CByteString& result) const {
    // The same bytes that "%s" would give: the message text up to its end.
    result.Assign(message ? message : "", MessageTextLength(message, messageCapacity));
    WriteText(id, result.GetString());
}

}  // namespace forms
