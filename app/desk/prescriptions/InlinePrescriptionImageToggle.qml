import QtQuick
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
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: screenState.show()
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

        Image {
            id: image
            anchors.fill: parent
            source: imageArea.visible ? screenState.imageUrl : ""
            fillMode: Image.PreserveAspectFit
            asynchronous: true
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
            visible: image.status === Image.Ready
        }
        BusyIndicator {
            anchors.centerIn: parent
            running: image.status === Image.Loading
            visible: running
        }
        // The zoom badge over the picture's top right corner.
        Rectangle {
            visible: image.status === Image.Ready
            x: Math.min(parent.width, (parent.width + image.paintedWidth) / 2) - width - 8
            y: Math.max(0, (parent.height - image.paintedHeight) / 2) + 8
            width: 32
            height: 32
            radius: 8
            color: "#80000000"
            MaterialIcon { anchors.centerIn: parent; name: "zoom_out_map"; size: 20; color: "white" }
        }
        MouseArea {
            anchors.fill: parent
            enabled: image.status === Image.Ready
            cursorShape: Qt.PointingHandCursor
            onClicked: screenState.openFullImage()
        }
        // The link no longer loads (it ran out, or the network failed).
        DeskOutlinedButton {
            objectName: "prescriptionExpired_" + toggle.orderId
            visible: image.status === Image.Error
            anchors.centerIn: parent
            width: Math.min(parent.width, implicitWidth)
            iconName: "refresh"
            text: qsTr("انتهى رابط الصورة. اضغط لتحديثه.")
            onClicked: screenState.retryImage()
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
