import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Vantor.Ui
import Vantor.Desk

// The prescription or medicine image of an order, for every card of the desk (see
// inline_prescription_image_toggle_state.h for how a card uses it).
ColumnLayout {
    id: toggle
    property string orderId
    property string prescriptionPath
    property bool initiallyShown: false
    // After the full-screen page has closed, however it was closed.
    signal fullImageClosed()

    spacing: 8

    InlinePrescriptionImageToggleState {
        id: screenState
        orderId: toggle.orderId
        prescriptionPath: toggle.prescriptionPath
        initiallyShown: toggle.initiallyShown
        onFullImageClosed: toggle.fullImageClosed()
    }

    // Hidden: the marker, on the start side.
    Rectangle {
        objectName: "prescriptionMarker_" + toggle.orderId
        visible: !screenState.shown
        Layout.alignment: Qt.AlignLeft  // mirrored: the start side
        implicitWidth: markerRow.implicitWidth + 20
        implicitHeight: markerRow.implicitHeight + 10
        radius: height / 2
        color: (AppColors.dark ? "#1E2A38" : "#F1F5F9")
        border.width: 1
        border.color: AppColors.cardBorder
        RowLayout {
            id: markerRow
            anchors.centerIn: parent
            spacing: 6
            MaterialIcon { name: "image"; size: 16; color: AppColors.primary }
            Label {
                text: qsTr("توجد صورة مرفقة")
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.bold: true
                color: AppColors.primaryTextColor
            }
        }
        TapArea {
            anchors.fill: parent
            onTapped: screenState.show()
        }
    }

    // Shown: the heading, then the first of progress, image, retry that applies.
    Label {
        visible: screenState.shown
        Layout.fillWidth: true
        text: qsTr("صورة الروشتة أو العلاج المرفقة:")
        textFormat: Text.PlainText
        font.bold: true
        wrapMode: Text.Wrap
        color: AppColors.primaryTextColor
    }
    Item {
        visible: screenState.shown && screenState.loading
        Layout.fillWidth: true
        Layout.preferredHeight: 180
        BusyIndicator { anchors.centerIn: parent; running: parent.visible }
    }
    Item {
        id: imageArea
        objectName: "prescriptionImage_" + toggle.orderId
        visible: screenState.shown && !screenState.loading && !screenState.failed && screenState.imageUrl !== ""
        Layout.fillWidth: true
        Layout.preferredHeight: 180

        // Fetched and decoded at the size the area shows it; says why when it does not show.
        Picture {
            id: picture
            link: imageArea.visible ? screenState.imageUrl : ""
            bound: Qt.size(imageArea.width * Screen.devicePixelRatio, imageArea.height * Screen.devicePixelRatio)
        }
        Image {
            id: image
            anchors.fill: parent
            source: picture.source
            fillMode: Image.PreserveAspectFit
            cache: false
            visible: false
        }
        // Rounds the picture's own corners, wherever the fit places it in the area.
        Item {
            id: imageMask
            anchors.fill: parent
            visible: false
            Rectangle {
                anchors.centerIn: parent
                width: image.paintedWidth
                height: image.paintedHeight
                radius: 12
            }
        }
        OpacityMask {
            anchors.fill: parent
            source: image
            maskSource: imageMask
            visible: picture.status === Picture.Ready && image.status === Image.Ready
        }
        BusyIndicator {
            anchors.centerIn: parent
            running: picture.status === Picture.Loading
            visible: running
        }
        // The zoom badge over the picture's top right corner.
        Rectangle {
            visible: picture.status === Picture.Ready
            x: Math.min(parent.width, (parent.width + image.paintedWidth) / 2) - width - 8
            y: Math.max(0, (parent.height - image.paintedHeight) / 2) + 8
            width: 32
            height: 32
            radius: 8
            color: "#80000000"
            MaterialIcon { anchors.centerIn: parent; name: "zoom_out_map"; size: 20; color: "white" }
        }
        TapArea {
            anchors.fill: parent
            enabled: picture.status === Picture.Ready
            onTapped: screenState.openFullImage()
        }
        // The link ran out: a fresh one is asked for.
        DeskOutlinedButton {
            objectName: "prescriptionExpired_" + toggle.orderId
            visible: picture.status === Picture.LinkExpired
            anchors.centerIn: parent
            width: Math.min(parent.width, implicitWidth)
            iconName: "refresh"
            text: qsTr("انتهى رابط الصورة. اضغط لتحديثه.")
            onClicked: screenState.retryImage()
        }
        // The storage did not answer: trying again may help.
        DeskOutlinedButton {
            objectName: "prescriptionUnreachable_" + toggle.orderId
            visible: picture.status === Picture.Unreachable
            anchors.centerIn: parent
            width: Math.min(parent.width, implicitWidth)
            iconName: "refresh"
            text: qsTr("تعذر تحميل الصورة الخاصة. اضغط لإعادة المحاولة.")
            onClicked: screenState.retryImage()
        }
        // What the patient sent is no picture the program can show (not an image, cut short).
        Label {
            objectName: "prescriptionCannotShow_" + toggle.orderId
            visible: picture.status === Picture.CannotShow
            anchors.centerIn: parent
            width: Math.min(parent.width, implicitWidth)
            text: qsTr("تعذر تحميل الصورة.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: AppColors.secondaryTextColor
        }
    }
    DeskOutlinedButton {
        objectName: "prescriptionRetry_" + toggle.orderId
        visible: screenState.shown && !screenState.loading && screenState.failed
        Layout.fillWidth: true
        iconName: "refresh"
        text: qsTr("تعذر تحميل الصورة الخاصة. اضغط لإعادة المحاولة.")
        onClicked: screenState.retryImage()
    }
}
