import QtQuick
import QtQuick.Controls

// A scroll bar whose thumb always shows while there is something to scroll: 5 pixels thick,
// fully rounded. When everything fits there is nothing to show.
ScrollBar {
    policy: size < 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    width: 5
    contentItem: Rectangle { implicitWidth: 5; implicitHeight: 5; radius: 999; color: "#80808080" }
    background: Item {}
    // The style fades a thumb in when it is wanted and out 2.5 s after it is not: this one shows
    // or hides at once with the bar, and no fade runs, unseen, on a bar already hidden.
    transitions: []
}
