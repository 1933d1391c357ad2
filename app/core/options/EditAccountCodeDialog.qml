import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Account

// The account-code change: the new code twice, hidden unless its eye shows it.
AppDialog {
    id: dialog
    objectName: "editAccountCodeDialog"
    required property QtObject options
    signal done(var answer)

    // A popup is no item: each of its parts is mirrored for the right-to-left layout.
    readonly property bool rightToLeft: Qt.application.layoutDirection === Qt.RightToLeft
    width: Math.min(parent ? parent.width - 64 : 420, 460)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: qsTr("تغيير رمز حساب الصيدلية")
    // The codes go with the dialog.
    onClosed: {
        code.clear()
        confirmation.clear()
    }

    component CodeField: ColumnLayout {
        id: codeField
        property alias label: caption.text
        property alias field: input
        property bool shown: false
        Layout.fillWidth: true
        spacing: 6
        Label {
            id: caption
            color: AppColors.secondaryTextColor
            textFormat: Text.PlainText
        }
        TextField {
            id: input
            Layout.fillWidth: true
            echoMode: codeField.shown ? TextInput.Normal : TextInput.Password
            passwordCharacter: "•"
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            rightPadding: 44
            leftPadding: 12
            // A code reads left to right, its eye at the right edge; it stands beside the eye, under
            // its right-aligned label.
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true
            horizontalAlignment: TextInput.AlignRight
            ToolButton {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                objectName: input.objectName + "Eye"
                contentItem: MaterialIcon {
                    name: codeField.shown ? "visibility_off" : "visibility"
                    size: 20
                    color: AppColors.secondaryTextColor
                }
                onClicked: codeField.shown = !codeField.shown
            }
        }
    }

    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: 12
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true
        CodeField {
            id: newCode
            label: qsTr("الرمز الجديد")
            field.objectName: "newCodeField"
        }
        CodeField {
            id: confirmCode
            label: qsTr("تأكيد الرمز الجديد")
            field.objectName: "confirmCodeField"
        }
    }
    readonly property TextField code: newCode.field
    readonly property TextField confirmation: confirmCode.field

    footer: DialogButtons {
        Button {
            objectName: "editAccountCodeCancel"
            text: qsTr("إلغاء")
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        FilledButton {
            objectName: "editAccountCodeSave"
            text: qsTr("حفظ")
            onClicked: {
                if (dialog.options.acceptAccountCodeEntry(dialog.code.text, dialog.confirmation.text))
                    dialog.done(dialog.code.text.trim())
            }
        }
    }
}
