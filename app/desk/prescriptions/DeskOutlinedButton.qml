import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui

// An outlined button of the desk's cards: an optional icon and a text in one colour, on a
// transparent ground with a rounded border of the same colour.
Button {
    id: button
    property string icon: ""
    property color tint: AppColors.primary

    flat: true
    Material.foreground: tint
    padding: 10
    contentItem: RowLayout {
        spacing: 6
        Item { Layout.fillWidth: true }
        MaterialIcon {
            visible: button.icon !== ""
            name: button.icon
            size: 18
            color: button.enabled ? button.tint : AppColors.mutedTextColor
        }
        Label {
            Layout.maximumWidth: button.availableWidth - (button.icon !== "" ? 24 : 0)
            text: button.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.bold: true
            font.pixelSize: 14
            color: button.enabled ? button.tint : AppColors.mutedTextColor
        }
        Item { Layout.fillWidth: true }
    }
    background: Rectangle {
        implicitHeight: 44
        radius: 8
        color: button.down ? Qt.rgba(button.tint.r, button.tint.g, button.tint.b, 0.12) : "transparent"
        border.width: 1.5
        border.color: button.enabled ? button.tint : AppColors.cardBorder
    }
}
