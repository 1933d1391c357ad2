import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Desk

// A prescription image over the whole window, to zoom (wheel, pinch, double click) and pan.
Page {
    id: page
    objectName: "prescriptionFullImage"
    required property string orderId
    required property string prescriptionPath
    required property string imageUrl
    property var expiresAt

    PrescriptionFullImageState {
        id: screenState
        orderId: page.orderId
        prescriptionPath: page.prescriptionPath
        imageUrl: page.imageUrl
        expiresAt: page.expiresAt
    }

    background: Rectangle { color: "black" }

    header: ToolBar {
        Material.background: "black"
        Material.foreground: "white"
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "backButton"
                contentItem: MaterialIcon { name: "arrow_forward"; color: "white" }
                onClicked: screenState.back()
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("صورة الوصفة")
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 20
                font.bold: true
                elide: Text.ElideRight
            }
        }
    }

    Flickable {
        id: viewer
        anchors.fill: parent
        clip: true
        contentWidth: Math.max(width, image.width * image.scale)
        contentHeight: Math.max(height, image.height * image.scale)
        boundsBehavior: Flickable.StopAtBounds
        // Left to right whatever the language: a picture has no reading direction.
        LayoutMirroring.enabled: false

        readonly property real minZoom: 1
        readonly property real maxZoom: 5
        function zoomTo(factor) {
            image.scale = Math.max(minZoom, Math.min(maxZoom, factor))
            returnToBounds()
        }

        // Decoded at up to twice the page's size, for the zoom.
        Picture {
            id: picture
            link: screenState.imageUrl
            bound: Qt.size(viewer.width * Screen.devicePixelRatio * 2, viewer.height * Screen.devicePixelRatio * 2)
            onStatusChanged: {
                if (failed)
                    screenState.imageFailed(status)
            }
        }
        Image {
            id: image
            objectName: "fullPrescriptionImage"
            width: viewer.width
            height: viewer.height
            x: (viewer.contentWidth - width) / 2
            y: (viewer.contentHeight - height) / 2
            source: picture.source
            fillMode: Image.PreserveAspectFit
            cache: false
            transformOrigin: Item.Center
        }
        PinchHandler {
            property real startZoom: 1
            target: null
            onActiveChanged: if (active) startZoom = image.scale
            onActiveScaleChanged: if (active) viewer.zoomTo(startZoom * activeScale)
        }
        WheelHandler {
            onWheel: event => viewer.zoomTo(image.scale * (event.angleDelta.y > 0 ? 1.2 : 1 / 1.2))
        }
        TapHandler {
            onDoubleTapped: viewer.zoomTo(image.scale > 1 ? 1 : 2.5)
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: screenState.refreshing || picture.status === Picture.Loading
        visible: running
    }

    DeskOutlinedButton {
        objectName: "fullImageRetryButton"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, implicitWidth)
        visible: screenState.unreachable && !screenState.refreshing
        tint: "white"
        iconName: "refresh"
        text: qsTr("تعذر تحميل الصورة الخاصة. اضغط لإعادة المحاولة.")
        onClicked: screenState.retry()
    }
    Label {
        objectName: "fullImageCannotShow"
        anchors.centerIn: parent
        visible: screenState.cannotShow
        text: qsTr("تعذر تحميل الصورة.")
        textFormat: Text.PlainText
        color: "white"
    }

    DeskOutlinedButton {
        objectName: "closeAndRefreshButton"
        anchors.centerIn: parent
        visible: screenState.failed
        tint: "white"
        iconName: "refresh"
        text: qsTr("إغلاق وتحديث رابط الصورة")
        onClicked: screenState.closeAndRefresh()
    }
}
