import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Account

// A sheet from the window's bottom edge that offers a call or a WhatsApp chat with one number.
// Answers "call" or "whatsapp"; the action follows once the sheet has closed.
AppDialog {
    id: panel
    objectName: "phoneContactSheet"
    // What the sheet shows (PhoneContactSheetState): its title and the number.
    property QtObject sheet
    signal done(var answer)

    anchors.centerIn: undefined
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    width: parent ? Math.min(parent.width, 560) : 560
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    topPadding: 20
    bottomPadding: 24
    leftPadding: 24
    rightPadding: 24

    enter: Transition {
        NumberAnimation { property: "y"; from: panel.parent ? panel.parent.height : 0; duration: 180; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "y"; to: panel.parent ? panel.parent.height : 0; duration: 150 }
    }

    // Rounded at the top only.
    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: 20
            color: AppColors.cardColor
            border.width: 1
            border.color: AppColors.cardBorder
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 24
            color: AppColors.cardColor
        }
    }

    // Dialogs live in the window's overlay, outside the pages' right-to-left layout.
    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: 14
        LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true

        Label {
            objectName: "phoneSheetTitle"
            Layout.fillWidth: true
            text: panel.sheet ? panel.sheet.title : ""
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.bold: true
            color: AppColors.bodyText
        }
        TextEdit {
            objectName: "phoneSheetNumber"
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            text: panel.sheet ? panel.sheet.number : ""
            textFormat: TextEdit.PlainText
            color: AppColors.bodyText
            selectionColor: AppColors.primary
            font.pixelSize: 18
            horizontalAlignment: Text.AlignLeft  // mirrored: right-aligned
        }
        Button {
            objectName: "phoneSheetCall"
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            highlighted: true
            SoftwareSceneColour {}
            Material.background: AppColors.primary
            onClicked: panel.done("call")
            contentItem: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                MaterialIcon { name: "call"; color: AppColors.onPrimary; size: 22 }
                Label { text: qsTr("اتصال"); textFormat: Text.PlainText; color: AppColors.onPrimary; font.bold: true }
                Item { Layout.fillWidth: true }
            }
        }
        Button {
            objectName: "phoneSheetWhatsApp"
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            flat: true
            onClicked: panel.done("whatsapp")
            background: Rectangle { radius: 4; color: "transparent"; border.width: 1; border.color: AppColors.successText }
            contentItem: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                MaterialIcon { name: "chat"; color: AppColors.successText; size: 22 }
                Label { text: qsTr("فتح واتساب"); textFormat: Text.PlainText; color: AppColors.successText; font.bold: true }
                Item { Layout.fillWidth: true }
            }
        }
    }
}
