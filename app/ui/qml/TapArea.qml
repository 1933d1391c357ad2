import QtQuick

// A surface that a click or the keyboard activates (a card that opens, a row that leads on): it
// takes the focus by Tab, and Space or Enter on it does what a click does.
MouseArea {
    id: area
    // The corners of the focus mark follow the surface's own.
    property real radius: 0
    signal tapped()

    activeFocusOnTab: true
    cursorShape: Qt.PointingHandCursor
    onClicked: area.tapped()
    Keys.onSpacePressed: area.tapped()
    Keys.onReturnPressed: area.tapped()
    Keys.onEnterPressed: area.tapped()
}
