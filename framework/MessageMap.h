// A message map is data: a static table of rows {message, control id, handler} per window
// class, walked in order by the dialog base, then the base class's table.
#ifndef QUORVEX_FRAMEWORK_MESSAGEMAP_H
#define QUORVEX_FRAMEWORK_MESSAGEMAP_H

#include <windows.h>

#include <cstddef>

class CDialogEx;

enum class MapSig {
    Clicked,        // WM_COMMAND, BN_CLICKED from control `id`: void ()
    SysCommand,     // WM_SYSCOMMAND: void (UINT command, LPARAM)
    Paint,          // WM_PAINT: void ()
    QueryDragIcon,  // WM_QUERYDRAGICON: HCURSOR ()
};

using AnyHandler = void (CDialogEx::*)();

struct MessageMapEntry {
    UINT message;
    UINT id;  // control id for WM_COMMAND rows, 0 otherwise
    MapSig sig;
    AnyHandler handler;
};

struct MessageMap {
    const MessageMap* base;
    const MessageMapEntry* entries;
    std::size_t count;
};

template <class T>
MessageMapEntry MapClicked(UINT id, void (T::*handler)()) {
    return {WM_COMMAND, id, MapSig::Clicked, static_cast<AnyHandler>(handler)};
}
// Handlers of other signatures are stored as AnyHandler after conversion to a member of
// CDialogEx of their own signature; the dispatcher converts them back to exactly that type.
using SysCommandHandler = void (CDialogEx::*)(UINT, LPARAM);
using QueryDragIconHandler = HCURSOR (CDialogEx::*)();

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
inline AnyHandler StoreHandler(SysCommandHandler handler) { return reinterpret_cast<AnyHandler>(handler); }
inline AnyHandler StoreHandler(QueryDragIconHandler handler) { return reinterpret_cast<AnyHandler>(handler); }
#pragma GCC diagnostic pop

template <class T>
MessageMapEntry MapSysCommand(void (T::*handler)(UINT, LPARAM)) {
    return {WM_SYSCOMMAND, 0, MapSig::SysCommand,
            StoreHandler(static_cast<SysCommandHandler>(handler))};
}
template <class T>
MessageMapEntry MapPaint(void (T::*handler)()) {
    return {WM_PAINT, 0, MapSig::Paint, static_cast<AnyHandler>(handler)};
}
template <class T>
MessageMapEntry MapQueryDragIcon(HCURSOR (T::*handler)()) {
    return {WM_QUERYDRAGICON, 0, MapSig::QueryDragIcon,
            StoreHandler(static_cast<QueryDragIconHandler>(handler))};
}

#endif
