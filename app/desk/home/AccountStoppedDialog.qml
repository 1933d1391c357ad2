import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui

// The account was suspended or deleted: the pharmacist is logged out. Only its button closes it.
AppDialog {
    id: dialog
    objectName: "accountStoppedDialog"
    property bool deleted: false
    property string text
    signal done(var answer)

    width: Math.min(parent ? parent.width - 64 : 460, 460)
    closePolicy: Popup.NoAutoClose
    padding: 24

    header: ColumnLayout {
        spacing: 8
        Item { implicitHeight: 16 }
        MaterialIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "do_not_disturb_on"
            size: 44
            color: AppColors.failureText
        }
        Label {
            objectName: "accountStoppedTitle"
            Layout.alignment: Qt.AlignHCenter
            text: dialog.deleted ? qsTr("تم حذف الحساب") : qsTr("تم إيقاف الحساب")
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.bold: true
        }
    }

    Label {
        objectName: "accountStoppedText"
        width: parent ? parent.width : 0
        text: dialog.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignRight
        LayoutMirroring.enabled: false
        font.pixelSize: 16
        font.bold: true
    }

    footer: DialogButtons {
        alignment: Qt.AlignHCenter
        Button {
            objectName: "accountStoppedLogout"
            highlighted: true
            SoftwareSceneColour {}
            Material.accent: AppColors.failure
            onClicked: dialog.done(true)
            // The icon leads, in the right-to-left reading order.
            contentItem: RowLayout {
                spacing: 8
                layoutDirection: Qt.RightToLeft
                MaterialIcon { name: "logout"; size: 20; color: "white" }
                Label { text: qsTr("تسجيل الخروج"); color: "white"; font.bold: true; textFormat: Text.PlainText }
            }
        }
    }
}
