import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Desk

// The reply to a request: a note or price for the patient and, when the pharmacy delivers, the
// delivery fee. A form the backend would refuse keeps the dialog open and says why.
AppDialog {
    id: dialog
    objectName: "replyDialog"
    property bool pharmacyDelivers: false
    // The dialog lives in the window's overlay, outside the mirrored page: it mirrors itself.
    readonly property bool rightToLeft: Qt.application.layoutDirection === Qt.RightToLeft
    signal done(var answer)

    title: qsTr("إرسال عرض وتأكيد العلاج")
    width: Math.min(parent ? parent.width - 64 : 480, 480)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    ReplyDialogState {
        id: form
        pharmacyDelivers: dialog.pharmacyDelivers
        onAccepted: answer => dialog.done(answer)
    }

    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: 10
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true

        Label {
            Layout.fillWidth: true
            text: qsTr("اكتب السعر أو ملاحظة إضافية للمريض")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: AppColors.secondaryTextColor
        }
        TextField {
            id: note
            objectName: "replyNoteField"
            Layout.fillWidth: true
            focus: true
            selectByMouse: true
            // At the reading start whatever is typed (a price in digits included).
            horizontalAlignment: TextInput.AlignLeft
        }

        Rectangle {
            Layout.fillWidth: true
            visible: dialog.pharmacyDelivers
            implicitHeight: freeHint.implicitHeight + 16
            radius: 8
            color: AppColors.dark ? "#17324A" : "#E3F2FD"
            RowLayout {
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                MaterialIcon { name: "info"; size: 18; color: AppColors.accentText }
                Label {
                    id: freeHint
                    Layout.fillWidth: true
                    text: qsTr("اكتب 0 إذا كانت خدمة التوصيل مجانية")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: AppColors.bodyText
                }
            }
        }
        Label {
            Layout.fillWidth: true
            visible: dialog.pharmacyDelivers
            text: qsTr("أجور التوصيل بالدينار العراقي")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: AppColors.secondaryTextColor
        }
        RowLayout {
            Layout.fillWidth: true
            visible: dialog.pharmacyDelivers
            spacing: 8
            MaterialIcon { name: "local_shipping"; size: 22; color: AppColors.secondaryTextColor }
            TextField {
                id: fee
                objectName: "replyFeeField"
                Layout.fillWidth: true
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                selectByMouse: true
                // Beside its label, at the reading start, though digits run left to right.
                horizontalAlignment: TextInput.AlignLeft
            }
        }

        Label {
            objectName: "replyRefusal"
            Layout.fillWidth: true
            visible: form.refusal !== ""
            text: form.refusal
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppColors.failureText
            font.pixelSize: 13
            font.bold: true
        }
    }

    footer: DialogButtons {
        Button {
            objectName: "replyCancelButton"
            text: qsTr("إلغاء")
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        FilledButton {
            objectName: "replySendButton"
            text: qsTr("بث الرد الفوري")
            onClicked: form.submit(note.text, fee.text)
        }
    }
}
