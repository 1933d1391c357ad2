import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vantor.Ui

// The kit's question: a title, a text, and a confirming and a cancelling button. Answers true
// only when confirmed.
AppDialog {
    id: dialog
    objectName: "confirmDialog"
    property string text
    property string confirmText
    property string cancelText
    property bool destructive: false
    signal done(var answer)

    width: Math.min(parent ? parent.width - 64 : 420, 440)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onRejected: done(false)

    Label {
        width: parent ? parent.width : 0
        text: dialog.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
    footer: DialogButtons {
        Button {
            objectName: "confirmDialogCancel"
            text: dialog.cancelText
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        FilledButton {
            objectName: "confirmDialogConfirm"
            text: dialog.confirmText
            fill: dialog.destructive ? AppColors.failure : AppColors.primary
            onClicked: dialog.done(true)
        }
    }
}
