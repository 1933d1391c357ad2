import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui

// One of the pharmacy's consultations: its question and status; accepted and completed ones
// open their chat.
Item {
    id: card
    required property string documentId
    required property var item
    signal open()

    readonly property bool opens: card.item ? card.item.opensChat : false
    implicitHeight: tile.implicitHeight

    ItemDelegate {
        id: tile
        objectName: "own_" + card.documentId
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        padding: 14
        hoverEnabled: card.opens
        // A row that leads to its chat is reached by Tab as well.
        focusPolicy: card.opens ? Qt.StrongFocus : Qt.NoFocus
        onClicked: if (card.opens) card.open()
        background: Rectangle {
            color: tile.down && card.opens ? Qt.darker(AppColors.cardColor, 1.05) : AppColors.cardColor
            radius: 12
            border.width: 1
            border.color: AppColors.cardBorder
        }
        contentItem: RowLayout {
            spacing: 14
            MaterialIcon {
                name: card.item && card.item.accepted ? "chat" : "done"
                size: 26
                color: card.item && card.item.accepted ? "#00897B" : AppColors.mutedTextColor
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    Layout.fillWidth: true
                    text: card.item ? card.item.question : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    font.bold: true
                    color: AppColors.primaryTextColor
                    horizontalAlignment: Text.AlignLeft
                }
                Label {
                    objectName: "status_" + card.documentId
                    Layout.fillWidth: true
                    text: card.item ? card.item.statusLabel : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: AppColors.secondaryTextColor
                    horizontalAlignment: Text.AlignLeft
                }
            }
            MaterialIcon {
                visible: card.opens
                name: "chevron_left"
                size: 24
                color: AppColors.mutedTextColor
            }
        }
    }
}
