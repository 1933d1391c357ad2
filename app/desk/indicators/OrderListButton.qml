import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui

// A list button of the dashboard: filled with its colour, its icon and "<label> (<count>)" in
// white, and a red dot on its top right corner while the list holds something not yet seen.
Item {
    id: button
    property color fill
    property int count: 0
    property bool badge: false
    property string icon
    property string label
    signal pressed()

    implicitHeight: 46
    implicitWidth: 160

    Button {
        id: body
        objectName: button.objectName + "Body"
        anchors.fill: parent
        topInset: 0
        bottomInset: 0
        onClicked: button.pressed()
        background: Rectangle {
            radius: 10
            color: body.down ? Qt.darker(button.fill, 1.15) : button.fill
        }
        contentItem: RowLayout {
            spacing: 6
            Item { Layout.fillWidth: true }
            MaterialIcon { name: button.icon; size: 18; color: "white" }
            Label {
                Layout.maximumWidth: body.availableWidth - 24
                text: button.label + " (" + button.count + ")"
                textFormat: Text.PlainText
                color: "white"
                font.bold: true
                font.pixelSize: 12
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
            }
            Item { Layout.fillWidth: true }
        }
    }

    // The physical top right corner in either reading direction.
    Rectangle {
        objectName: button.objectName + "Badge"
        LayoutMirroring.enabled: false
        visible: button.badge
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: -4
        anchors.topMargin: -4
        width: 12
        height: 12
        radius: 6
        color: "#E53935"
        border.color: "white"
        border.width: 1.5
    }
}
