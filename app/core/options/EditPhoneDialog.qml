import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Account

// The phone change: one field, saved only when it passes the registration form's phone rule.
AppDialog {
    id: dialog
    objectName: "editPhoneDialog"
    required property QtObject options
    property string phone
    signal done(var answer)

    // A popup is no item: each of its parts is mirrored for the right-to-left layout.
    readonly property bool rightToLeft: Qt.application.layoutDirection === Qt.RightToLeft
    width: Math.min(parent ? parent.width - 64 : 420, 440)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: qsTr("تعديل رقم الهاتف")

    ColumnLayout {
        width: parent ? parent.width : 0
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true
        spacing: 6
        Label {
            text: qsTr("رقم الهاتف")
            color: AppColors.secondaryTextColor
            textFormat: Text.PlainText
        }
        TextField {
            id: field
            objectName: "phoneField"
            Layout.fillWidth: true
            text: dialog.phone
            inputMethodHints: Qt.ImhDialableCharactersOnly
            // A number reads left to right, kept to the field's right edge beside its icon.
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true
            horizontalAlignment: TextInput.AlignRight
            leftPadding: 12
            rightPadding: 40
            MaterialIcon {
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                name: "phone"
                size: 20
                color: AppColors.secondaryTextColor
            }
        }
    }

    footer: DialogButtons {
        Button {
            objectName: "editPhoneCancel"
            text: qsTr("إلغاء")
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        FilledButton {
            id: save
            objectName: "editPhoneSave"
            text: qsTr("حفظ")
            onClicked: {
                if (dialog.options.acceptPhoneEntry(field.text))
                    dialog.done(field.text.trim())
            }
        }
    }
}
