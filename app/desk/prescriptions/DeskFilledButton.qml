import QtQuick
import QtQuick.Controls
import Vantor.Ui

// A filled button of the desk's cards: white bold text on a colour; greyed while disabled.
Button {
    id: button
    property color fill: AppColors.success

    padding: 10
    contentItem: Label {
        text: button.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.bold: true
        font.pixelSize: 14
        color: button.enabled ? "white" : AppColors.mutedTextColor
    }
    background: Rectangle {
        implicitHeight: 44
        radius: 8
        color: !button.enabled ? (AppColors.dark ? "#2A3644" : "#E0E0E0")
                               : button.down ? Qt.darker(button.fill, 1.2) : button.fill
    }
}
