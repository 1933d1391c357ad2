import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Account

// The question before a logout: true only when confirmed.
AppDialog {
    id: dialog
    objectName: "logoutDialog"
    signal done(var answer)

    // A popup is no item: each of its parts is mirrored for the right-to-left layout.
    readonly property bool rightToLeft: Qt.application.layoutDirection === Qt.RightToLeft
    width: Math.min(parent ? parent.width - 64 : 420, 460)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onRejected: done(false)

    header: ColumnLayout {
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true
        spacing: 8
        MaterialIcon {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 24
            name: "logout"
            size: 48
            color: AppColors.failureText
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: qsTr("تأكيد تسجيل الخروج")
            font.pixelSize: 20
            font.bold: true
            color: AppColors.bodyText
            textFormat: Text.PlainText
        }
    }

    Label {
        width: parent ? parent.width : 0
        text: qsTr("هل تريد تسجيل الخروج من حساب الصيدلية على هذا الجهاز؟ ستحتاج إلى إدخال بيانات الحساب مرة أخرى عند العودة.")
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignRight
        LayoutMirroring.enabled: false
        textFormat: Text.PlainText
    }

    footer: DialogButtons {
        Button {
            objectName: "logoutCancel"
            text: qsTr("إلغاء")
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            id: confirm
            objectName: "logoutConfirm"
            text: qsTr("تسجيل الخروج")
            highlighted: true
            SoftwareSceneColour {}
            Material.accent: AppColors.failure
            onClicked: dialog.done(true)
            contentItem: RowLayout {
                spacing: 6
                MaterialIcon { name: "logout"; size: 18; color: "white" }
                Label { text: confirm.text; color: "white"; font.bold: true; textFormat: Text.PlainText }
            }
        }
    }
}
