import QtQuick
import Qt5Compat.GraphicalEffects

// A picture that fills its box, cropped, with rounded corners.
Item {
    id: box
    property alias source: picture.source
    property alias sourceSize: picture.sourceSize
    property alias status: picture.status
    property real radius: 10

    Image {
        id: picture
        anchors.fill: parent
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        cache: true
        visible: false
    }
    Rectangle { id: mask; anchors.fill: parent; radius: box.radius; visible: false }
    OpacityMask { anchors.fill: parent; source: picture; maskSource: mask }
}
