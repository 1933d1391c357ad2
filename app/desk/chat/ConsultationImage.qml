import QtQuick
import QtQuick.Controls
import Vantor.Ui

// A message's image: fetched through a short-lived link when it comes into view, decoded at the
// size it is shown; a tap shows it enlarged.
Item {
    id: view
    required property var message
    readonly property bool failed: message.imageUnavailable
    readonly property bool loading: !failed && picture.status !== Picture.Ready

    implicitWidth: failed ? failure.implicitWidth : 220
    implicitHeight: failed ? failure.implicitHeight : 165

    Component.onCompleted: message.loadImage()

    Picture {
        id: picture
        link: view.message.imageUrl
        bound: Qt.size(440, 330)
        cover: true
        onStatusChanged: {
            if (failed)
                view.message.imageLoadFailed(status)
        }
    }
    RoundedImage {
        objectName: "chatImage"
        anchors.fill: parent
        visible: !view.failed
        radius: 10
        source: picture.source
    }
    Rectangle {
        width: 180
        height: 120
        visible: view.loading
        radius: 10
        color: "#1F808080"
        BusyIndicator { anchors.centerIn: parent; running: parent.visible }
    }
    TapArea {
        anchors.fill: parent
        enabled: !view.failed && !view.loading && !view.message.opening
        onTapped: view.message.openImage()
    }
    BusyIndicator {
        anchors.centerIn: parent
        visible: view.message.opening
        running: visible
    }
    Label {
        id: failure
        objectName: "chatImageFailure"
        visible: view.failed
        text: qsTr("تعذر تحميل الصورة.")
        textFormat: Text.PlainText
        color: AppColors.secondaryTextColor
    }
}
