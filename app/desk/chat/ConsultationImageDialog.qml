import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import Vantor.Ui

// A chat image enlarged: the wheel or a pinch zooms, dragging pans.
AppDialog {
    id: dialog
    objectName: "consultationImageDialog"
    property url source
    signal done(var answer)

    width: parent ? parent.width - 48 : 800
    height: parent ? parent.height - 48 : 600
    padding: 0
    // Pictures are looked at on black, whatever the theme.
    background: Rectangle { color: "#F0101214"; radius: 6 }
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: Math.max(width, picture.paintedWidth * picture.scale)
        contentHeight: Math.max(height, picture.paintedHeight * picture.scale)
        boundsBehavior: Flickable.StopAtBounds

        // Decoded at up to twice the dialog's size, for the zoom.
        Picture {
            id: loaded
            link: dialog.source
            bound: Qt.size(flick.width * Screen.devicePixelRatio * 2, flick.height * Screen.devicePixelRatio * 2)
        }
        Image {
            id: picture
            objectName: "zoomedImage"
            width: flick.width
            height: flick.height
            x: (flick.contentWidth - width) / 2
            y: (flick.contentHeight - height) / 2
            fillMode: Image.PreserveAspectFit
            source: loaded.source
            cache: false
            property real zoom: 1
            scale: zoom
        }
        PinchHandler {
            target: null
            property real startZoom: 1
            onActiveChanged: if (active) startZoom = picture.zoom
            onActiveScaleChanged: if (active) picture.zoom = Math.max(1, Math.min(5, startZoom * activeScale))
        }
        WheelHandler {
            onWheel: event => {
                const factor = event.angleDelta.y > 0 ? 1.2 : 1 / 1.2
                picture.zoom = Math.max(1, Math.min(5, picture.zoom * factor))
            }
        }
    }
    BusyIndicator { anchors.centerIn: parent; running: loaded.status === Picture.Loading }
    Label {
        anchors.centerIn: parent
        visible: loaded.failed
        text: qsTr("تعذر تحميل الصورة.")
        textFormat: Text.PlainText
        color: "white"
    }
    ToolButton {
        objectName: "closeImageButton"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        contentItem: MaterialIcon { name: "close"; color: "white" }
        onClicked: dialog.reject()
    }
}
