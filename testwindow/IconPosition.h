// Where the test window draws its icon while minimised: centred in the client area, the
// division truncating toward zero (so -31 / 2 gives -15).
#ifndef QUORVEX_TESTWINDOW_ICONPOSITION_H
#define QUORVEX_TESTWINDOW_ICONPOSITION_H

struct IconPosition {
    int x;
    int y;
};

constexpr IconPosition MinimizedIconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
    return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

#endif
