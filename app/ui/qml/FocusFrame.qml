import QtQuick
import QtQuick.Controls
import Vantor.Ui

// The mark around the item that has the keyboard's focus, in the theme's primary colour and a
// little outside the item, so that it stands out from what lies around it. It shows only while
// the keyboard was used last (see KeyboardFocus). Its place is the window's overlay (its parent
// is set to `Overlay.overlay` where it is made), above the pages and the dialogs; the overlay
// covers the window from its corner, so the mark's window coordinates are its own.
Item {
    id: frame
    anchors.fill: parent
    z: 1000000

    // The keys of the window it is in are served from the moment it is in one.
    readonly property var shownIn: Window.window
    onShownInChanged: KeyboardFocus.watch(shownIn)

    Rectangle {
        objectName: "focusMark"
        visible: KeyboardFocus.markVisible
        x: KeyboardFocus.markRect.x
        y: KeyboardFocus.markRect.y
        width: KeyboardFocus.markRect.width
        height: KeyboardFocus.markRect.height
        radius: KeyboardFocus.markRadius
        color: "transparent"
        border.width: 2
        border.color: AppColors.primary
    }
}
