import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Account

// The service's contact: the administration's name, phone and e-mail (with copy buttons),
// WhatsApp and the official website. It stays open after each of them.
AppDialog {
    id: dialog
    objectName: "contactDialog"
    required property QtObject options
    signal done(var answer)

    // A popup is no item: each of its parts is mirrored for the right-to-left layout.
    readonly property bool rightToLeft: Qt.application.layoutDirection === Qt.RightToLeft
    width: Math.min(parent ? parent.width - 64 : 440, 480)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    header: RowLayout {
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true
        spacing: 8
        Item { implicitWidth: 16 }
        MaterialIcon { Layout.topMargin: 20; name: "support_agent"; color: AppColors.primary }
        Label {
            Layout.topMargin: 20
            Layout.fillWidth: true
            text: qsTr("تواصل")
            font.pixelSize: 20
            font.bold: true
            color: AppColors.bodyText
            textFormat: Text.PlainText
        }
        Item { implicitWidth: 16 }
    }

    // One row of the framed box: an icon, a small label, the value in bold, and a control.
    component InfoRow: RowLayout {
        id: row
        property string icon
        property string label
        property string value
        property string copyTip
        property string copyName
        signal copy()
        Layout.fillWidth: true
        spacing: 12
        MaterialIcon { name: row.icon; color: AppColors.primary; size: 22 }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label {
                text: row.label
                font.pixelSize: 12
                color: AppColors.secondaryTextColor
                textFormat: Text.PlainText
            }
            Label {
                Layout.fillWidth: true
                text: row.value
                // Numbers and addresses read left to right; they stay at the row's start.
                horizontalAlignment: Text.AlignLeft
                font.bold: true
                color: AppColors.primaryTextColor
                wrapMode: Text.WrapAnywhere
                textFormat: Text.PlainText
            }
        }
        ToolButton {
            visible: row.copyTip.length > 0
            objectName: row.copyName
            contentItem: MaterialIcon { name: "content_copy"; size: 20; color: AppColors.primary }
            ToolTip.visible: hovered
            ToolTip.text: row.copyTip
            onClicked: row.copy()
        }
    }

    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: 14
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: rows.implicitHeight + 24
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: AppColors.cardBorder
            ColumnLayout {
                id: rows
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10
                InfoRow {
                    icon: "person"
                    label: qsTr("اسم الإدارة")
                    value: dialog.options.supportContactName
                }
                InfoRow {
                    icon: "phone"
                    label: qsTr("رقم الهاتف")
                    value: dialog.options.supportPhoneNumber
                    copyTip: qsTr("نسخ الرقم")
                    copyName: "copyPhoneButton"
                    onCopy: dialog.options.copySupportPhoneNumber()
                }
                InfoRow {
                    icon: "email"
                    label: qsTr("البريد الإلكتروني")
                    value: dialog.options.supportEmailAddress
                    copyTip: qsTr("نسخ البريد الإلكتروني")
                    copyName: "copyEmailButton"
                    onCopy: dialog.options.copySupportEmailAddress()
                }
            }
        }

        Button {
            id: whatsApp
            objectName: "whatsAppButton"
            Layout.fillWidth: true
            highlighted: true
            SoftwareSceneColour {}
            text: qsTr("فتح واتساب")
            onClicked: dialog.options.openWhatsApp()
            contentItem: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                MaterialIcon { name: "chat"; size: 20; color: AppColors.onPrimary }
                Label { text: whatsApp.text; color: AppColors.onPrimary; font.bold: true; textFormat: Text.PlainText }
                Item { Layout.fillWidth: true }
            }
        }
        Button {
            id: website
            objectName: "websiteButton"
            Layout.fillWidth: true
            flat: true
            text: qsTr("الموقع الرسمي")
            onClicked: dialog.options.openOfficialWebsite()
            background: Rectangle {
                radius: 4
                color: website.down ? AppColors.fieldFill : "transparent"
                border.width: 1
                border.color: AppColors.primary
            }
            contentItem: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                MaterialIcon { name: "public"; size: 20; color: AppColors.primary }
                Label { text: website.text; color: AppColors.primary; font.bold: true; textFormat: Text.PlainText }
                Item { Layout.fillWidth: true }
            }
        }
    }

    footer: DialogButtons {
        Button {
            objectName: "contactClose"
            text: qsTr("إغلاق")
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
