import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Account

// The login of an existing account: the pharmacy's name and its account code. Answers both as
// typed; a tap outside or the cancel button answers nothing.
AppDialog {
    id: dialog
    objectName: "existingAccountDialog"
    signal done(var answer)

    width: Math.min(parent ? parent.width - 64 : 440, 440)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: qsTr("امتلك حساب سابق")

    // Dialogs live in the window's overlay, outside the pages' right-to-left layout.
    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: 12
        LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true
        AuthTextField {
            id: name
            Layout.fillWidth: true
            inputObjectName: "loginNameField"
            label: qsTr("اسم الصيدلية")
        }
        AuthTextField {
            id: code
            Layout.fillWidth: true
            inputObjectName: "loginCodeField"
            label: qsTr("رمز حساب الصيدلية")
            secret: true
        }
    }

    footer: DialogButtons {
        Button {
            objectName: "loginCancelButton"
            text: qsTr("إلغاء")
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        FilledButton {
            objectName: "loginSubmitButton"
            text: qsTr("الدخول للحساب")
            onClicked: dialog.done({ name: name.text, code: code.text })
        }
    }
}
