import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vantor.Ui

// An outlined button of the desk's cards: an optional icon and a text in one colour, on a
// transparent ground with a rounded border of the same colour.
Button {
    id: button
    property string iconName: ""
    property color tint: AppColors.primary
    readonly property color shown: enabled ? tint : AppColors.mutedTextColor

    flat: true
    Material.foreground: tint
    padding: 10
    TextMetrics {
        id: metrics
        font: label.font
        text: button.text
    }
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            MaterialIcon {
                id: icon
                visible: button.iconName !== ""
                anchors.verticalCenter: parent.verticalCenter
                name: button.iconName
                size: 18
                color: button.shown
            }
            Label {
                id: label
                width: Math.min(metrics.advanceWidth + 2,
                                Math.max(0, button.availableWidth - (icon.visible ? icon.width + row.spacing : 0)))
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                textFormat: Text.PlainText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                font.bold: true
                font.pixelSize: 14
                color: button.shown
            }
        }
    }
    background: Rectangle {
        implicitHeight: 44
        radius: 8
        color: button.down ? Qt.rgba(button.tint.r, button.tint.g, button.tint.b, 0.12) : "transparent"
        border.width: 1.5
        border.color: button.enabled ? button.tint : AppColors.cardBorder
    }
}
