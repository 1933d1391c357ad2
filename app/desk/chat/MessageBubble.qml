import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantor.Ui

// One message: the pharmacy's own at the start of the line (the right), the patient's at the end.
Item {
    id: row
    required property string documentId
    required property var item
    readonly property bool own: item ? item.own : false

    implicitHeight: bubble.height + 8

    Rectangle {
        id: bubble
        objectName: "bubble_" + row.documentId
        // Mirrored with the layout: "left" is the start of a right-to-left line.
        anchors.left: row.own ? parent.left : undefined
        anchors.right: row.own ? undefined : parent.right
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        width: Math.min(290, Math.max(content.implicitWidth, 24) + 24, row.width - 28)
        height: content.implicitHeight + 20
        radius: 14
        color: row.own ? (AppColors.dark ? "#1E4D47" : "#D7F3EE")
                       : (AppColors.dark ? "#2A3644" : "#E3E6EA")

        ColumnLayout {
            id: content
            x: 12
            y: 10
            width: bubble.width - 24
            spacing: 8
            Loader {
                active: row.item && row.item.hasImage
                visible: active
                Layout.alignment: Qt.AlignLeft
                sourceComponent: ConsultationImage { message: row.item }
            }
            Label {
                objectName: "messageText"
                visible: row.item && row.item.text.length > 0
                Layout.fillWidth: true
                Layout.maximumWidth: 266
                text: row.item ? row.item.text : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: AppColors.primaryTextColor
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
}
