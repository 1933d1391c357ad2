import QtQuick
import Qt5Compat.GraphicalEffects
import Vantor.Ui

// The pharmacy's round image: the image at `imageUrl` covering the circle, or the program's
// default logo when there is none or it does not load.
Item {
    id: avatar
    property string imageUrl
    property real radius: 30

    readonly property bool showsImage: imageUrl.trim().length > 0 && picture.status !== Image.Error

    implicitWidth: 2 * radius
    implicitHeight: 2 * radius
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("الصورة الرسمية للصيدلية")

    Rectangle {
        id: disc
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(AppColors.primary.r, AppColors.primary.g, AppColors.primary.b, 0.12)
    }

    Image {
        id: picture
        anchors.fill: parent
        source: avatar.imageUrl.trim()
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        cache: true
        visible: false
    }
    Rectangle { id: mask; anchors.fill: parent; radius: width / 2; visible: false }
    OpacityMask {
        objectName: "pharmacyImage"
        anchors.fill: parent
        source: picture
        maskSource: mask
        visible: avatar.showsImage
    }

    Image {
        objectName: "defaultPharmacyLogo"
        anchors.fill: parent
        anchors.margins: avatar.radius * 0.3
        source: Kit.asset("assets/app_start_logo.png")
        fillMode: Image.PreserveAspectFit
        visible: !avatar.showsImage
        Accessible.role: Accessible.Graphic
        Accessible.name: qsTr("شعار الصيدلية الافتراضي")
    }
}
