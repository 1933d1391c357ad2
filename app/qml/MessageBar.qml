import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A short message at the bottom of a screen: green for success, red for a failure, orange for
// notices; it goes after its time.
Popup {
    id: bar
    property alias text: label.text
    property color color: "#323232"

    function show(message, colour, seconds) {
        label.text = message
        bar.color = colour
        timer.interval = seconds * 1000
        open()
        timer.restart()
    }

    x: 16
    y: parent ? parent.height - height - 16 : 0
    width: parent ? parent.width - 32 : 300
    padding: 14
    closePolicy: Popup.NoAutoClose
    modal: false
    font.family: "Cairo"
    background: Rectangle { color: bar.color; radius: 6 }

    contentItem: Label {
        id: label
        color: "white"
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignRight
        font.pixelSize: 15
    }

    Timer {
        id: timer
        onTriggered: bar.close()
    }
}
