import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Account

// The service's contact card: the administration, its phone number (a tap offers a call or a
// WhatsApp chat; the chat icon opens the chat at once) and its e-mail address (with a copy icon).
AppDialog {
    id: dialog
    objectName: "contactCard"
    signal done(var answer)

    width: Math.min(parent ? parent.width - 64 : 440, 440)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    ContactCardDialogState { id: state }
    // Dialogs live in the window's overlay, outside the pages' right-to-left layout: each part
    // of the card takes it up itself.
    readonly property var card: state.card

    header: RowLayout {
        spacing: 10
        LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true
        Item { implicitWidth: 14 }
        MaterialIcon { name: "support_agent"; color: AppColors.primary; size: 26 }
        Label {
            objectName: "contactCardTitle"
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.bottomMargin: 8
            text: qsTr("تواصل مع الإدارة")
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.bold: true
            color: AppColors.bodyText
        }
        Item { implicitWidth: 14 }
    }

    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: 10
        LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true

        Label {
            Layout.fillWidth: true
            text: qsTr("للتواصل والدعم")
            textFormat: Text.PlainText
            color: AppColors.mutedTextColor
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignLeft  // the start of the line, mirrored to the right
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            MaterialIcon { name: "person"; color: AppColors.secondaryTextColor; size: 22 }
            Label {
                objectName: "contactAdministrator"
                Layout.fillWidth: true
                text: dialog.card ? dialog.card.administratorLine : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColors.bodyText
            }
        }

        // The phone row: a tap anywhere on it opens the phone sheet.
        Item {
            objectName: "contactPhoneRow"
            Layout.fillWidth: true
            implicitHeight: phoneRow.implicitHeight + 8
            TapArea {
                anchors.fill: parent
                onTapped: state.openPhoneSheet()
            }
            RowLayout {
                id: phoneRow
                anchors.fill: parent
                spacing: 10
                MaterialIcon { name: "phone"; color: AppColors.secondaryTextColor; size: 22 }
                TextEdit {
                    objectName: "contactPhone"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    text: dialog.card ? dialog.card.phoneNumber : ""
                    textFormat: TextEdit.PlainText
                    color: AppColors.bodyText
                    selectionColor: AppColors.primary
                    font.pixelSize: 16
                    horizontalAlignment: Text.AlignLeft
                    TapHandler { onTapped: state.openPhoneSheet() }
                }
                ToolButton {
                    objectName: "contactWhatsAppButton"
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("فتح واتساب")
                    contentItem: MaterialIcon { name: "chat"; color: AppColors.successText; size: 22 }
                    onClicked: state.openWhatsApp()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            MaterialIcon { name: "email"; color: AppColors.secondaryTextColor; size: 22 }
            TextEdit {
                objectName: "contactEmail"
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                text: dialog.card ? dialog.card.emailAddress : ""
                textFormat: TextEdit.PlainText
                color: AppColors.bodyText
                selectionColor: AppColors.primary
                font.pixelSize: 15
                horizontalAlignment: Text.AlignLeft
                wrapMode: TextEdit.WrapAnywhere
            }
            ToolButton {
                objectName: "contactCopyEmailButton"
                ToolTip.visible: hovered
                ToolTip.text: qsTr("نسخ البريد الإلكتروني")
                contentItem: MaterialIcon { name: "content_copy"; color: AppColors.primary; size: 22 }
                onClicked: state.copyEmail()
            }
        }
    }

    footer: DialogButtons {
        Button {
            objectName: "contactCardClose"
            text: qsTr("إغلاق")
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
