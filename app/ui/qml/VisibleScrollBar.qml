import QtQuick
import QtQuick.Controls

// A scroll bar whose thumb always shows while there is something to scroll: 5 pixels thick,
// fully rounded. When everything fits there is nothing to show.
ScrollBar {
    policy: size < 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    width: 5
    contentItem: Rectangle { implicitWidth: 5; implicitHeight: 5; radius: 999; color: "#80808080" }
    background: Item {}
}
