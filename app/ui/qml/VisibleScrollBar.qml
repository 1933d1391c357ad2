import QtQuick
import QtQuick.Controls

// A scroll bar whose thumb always shows: 5 pixels thick, fully rounded.
ScrollBar {
    policy: ScrollBar.AlwaysOn
    width: 5
    contentItem: Rectangle { implicitWidth: 5; implicitHeight: 5; radius: 999; color: "#80808080" }
    background: Item {}
}
