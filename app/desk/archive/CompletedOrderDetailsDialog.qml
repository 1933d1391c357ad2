import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Desk

// The details of a finished order; it closes when its details object goes (after the order was
// recorded as dispensed), by its close button or by a tap outside.
AppDialog {
    id: dialog
    objectName: "completedOrderDetails"
    required property var details
    signal done(var answer)

    width: Math.min(parent ? parent.width - 64 : 520, 560)
    height: Math.min(implicitHeight, parent ? parent.height - 64 : 640)
    title: qsTr("معاينة الطلب")
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    VisibleSingleChildScrollView {
        id: scroller
        anchors.fill: parent
        implicitHeight: contentHeight
        padding: 10
        // Dialogs live outside the page: they take the window's direction here.
        LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true

        ColumnLayout {
            width: parent.width
            spacing: 8

            ProgressBar {
                visible: dialog.details.contactState === CompletedOrderDetails.Loading
                Layout.fillWidth: true
                indeterminate: true
            }
            Label {
                visible: dialog.details.contactState === CompletedOrderDetails.Failed
                Layout.fillWidth: true
                text: qsTr("تعذر تحميل بيانات المريض الخاصة حالياً.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColors.failureText
            }
            Repeater {
                model: dialog.details.contactLines
                Label {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: AppColors.primaryTextColor
                }
            }
            Label {
                objectName: "completedOrderStatusLine"
                Layout.fillWidth: true
                text: dialog.details.statusLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.bold: true
                color: AppColors.primaryTextColor
            }
            Label {
                Layout.fillWidth: true
                text: dialog.details.dateLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColors.secondaryTextColor
            }
            Rectangle {
                visible: dialog.details.deliveryMode
                implicitWidth: chip.implicitWidth + 16
                implicitHeight: chip.implicitHeight + 6
                radius: height / 2
                color: Qt.rgba(0.18, 0.49, 0.2, AppColors.dark ? 0.3 : 0.12)
                border.color: AppColors.success
                Label {
                    id: chip
                    anchors.centerIn: parent
                    text: qsTr("تم بالتوصيل")
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.bold: true
                    color: AppColors.successText
                }
            }
            Loader {
                active: dialog.details.prescriptionPath !== ""
                visible: active
                Layout.fillWidth: true
                Layout.topMargin: 6
                sourceComponent: InlinePrescriptionImageToggle {
                    orderId: dialog.details.documentId
                    prescriptionPath: dialog.details.prescriptionPath
                    initiallyShown: false
                }
            }
        }
    }

    footer: DialogButtons {
        DeskFilledButton {
            objectName: "recordDispensedButton"
            visible: dialog.details.canRecordDispensed
            enabled: !dialog.details.busy
            text: qsTr("تم صرف العلاج")
            fill: AppColors.success
            onClicked: dialog.details.recordDispensed()
        }
        Button {
            objectName: "closeDetailsButton"
            text: qsTr("إغلاق")
            flat: true
            onClicked: dialog.done(undefined)
        }
    }
}
