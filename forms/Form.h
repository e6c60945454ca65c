// The field accesses of a window: every operation touches its fields only through these.
#ifndef QUORVEX_FORMS_FORM_H
#define QUORVEX_FORMS_FORM_H

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "ByteString.h"

namespace forms {

class Form {
public:
    // `infoId` is the window's info box, where the result lines go.
    Form(HWND window, int infoId) : m_window(window), m_infoId(infoId) {}

    // At most capacity - 1 bytes of the field's text and a NUL (GetDlgItemTextA). A cut that
    // would split a double-byte GBK character drops that character's lead byte too.
    void BoundedRead(int id, char* buffer, int capacity) const;

    // The field's whole text, however long, into `scratch`; copied to the buffer when it fits
    // (at most capacity - 1 bytes). A longer text is refused: returns false and leaves the
    // buffer zeroed; `scratch` then holds the text that was read.
    bool WholeRead(int id, CByteString& scratch, char* buffer, std::size_t capacity) const;

    void WriteText(int id, const char* text) const;
    int ReadSelection(int id) const;  // zero-based index, or -1 (CB_ERR)
    void ResetList(int id) const;     // selects index 0

    // Formats `format` with the code and the message text (the buffer's bytes up to its first
    // NUL, or its end) into `result` and writes it into the info box.
    void WriteResultLine(const char* format, std::int32_t code, const char* message, std::size_t messageCapacity,
                         CByteString& result) const;

    // The refusal of an overlong whole read: a result line of the window's own format with code
    // kFieldRefusedCode, naming the field, its text length (the length of `result`, which still
    // holds the refused text from WholeRead) and its limit (capacity - 1) in bytes. The caller
    // then returns without calling the driver.
    void WriteRefusal(const char* format, int fieldId, std::size_t capacity, CByteString& result) const;

    // Writes the message text (formatted anew from "%s") into an output field.
    void WriteMessageText(int id, const char* message, std::size_t messageCapacity, CByteString& result) const;

private:
    HWND m_window;
    int m_infoId;
};

}  // namespace forms

#endif
