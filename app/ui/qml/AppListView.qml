import QtQuick

// A list of the program's: cards or messages, which the mouse and Tab reach one by one, with no
// "current" row and no highlight. A plain ListView makes its first row current and keeps a
// highlight (an empty item when it draws none) following that row at 400 px a second: every row
// that arrives above it starts that glide again, and the window draws frames all the while,
// seconds of them after a burst of rows, with nothing on screen moving.
ListView {
    currentIndex: -1
    // A model given anew (a list of ids) makes its first row current again: that row has no
    // highlight to follow.
    highlightFollowsCurrentItem: false
}
