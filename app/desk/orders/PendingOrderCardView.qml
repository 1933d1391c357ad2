import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Desk

// One selected order: the header band, the patient's private contact, the date, the
// prescription image and the actions.
Rectangle {
    id: view
    required property var card
    required property var screen
    // The card's object goes with its order, a moment before this view does.
    readonly property bool alive: card !== null && card !== undefined
    readonly property string docId: alive ? card.documentId : ""
    readonly property color orange: AppColors.notice
    readonly property color red: AppColors.failure
    readonly property color green: AppColors.success

    objectName: "pendingOrderCard_" + docId
    implicitHeight: column.implicitHeight
    height: implicitHeight
    radius: 14
    color: AppColors.cardColor
    border.width: 1
    border.color: card && card.cancellationRequested ? red : AppColors.cardBorder
    clip: true
    Component.onCompleted: screen.cardShown(docId)

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        // The header band.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: headerColumn.implicitHeight + 20
            color: (view.alive && view.card.cancellationRequested) ? view.red : view.orange
            radius: view.radius
            // Square lower corners under the rounded card.
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: view.radius
                color: parent.color
            }
            ColumnLayout {
                id: headerColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.margins: 14
                spacing: 2
                Label {
                    objectName: "pendingOrderHeader_" + view.docId
                    Layout.fillWidth: true
                    text: view.alive ? view.card.headerTitle : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "white"
                    font.bold: true
                    font.pixelSize: 16
                }
                Label {
                    visible: view.alive && view.card.showsWaitingLine
                    Layout.fillWidth: true
                    text: qsTr("بانتظار تأكيد استلام المريض")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "white"
                    font.bold: true
                }
                Label {
                    visible: view.alive && view.card.headerSubMessage !== ""
                    Layout.fillWidth: true
                    text: view.alive ? view.card.headerSubMessage : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    // An isolated value alone sets no direction of its own: the line's start.
                    horizontalAlignment: Text.AlignLeft
                    color: "white"
                    font.bold: true
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 10

            // The delivery chip.
            Rectangle {
                visible: view.alive && view.card.deliveryMode
                Layout.alignment: Qt.AlignLeft
                implicitWidth: chipRow.implicitWidth + 20
                implicitHeight: chipRow.implicitHeight + 8
                radius: height / 2
                color: Qt.rgba(view.green.r, view.green.g, view.green.b, AppColors.dark ? 0.3 : 0.12)
                border.color: view.green
                RowLayout {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 6
                    MaterialIcon { name: "delivery_dining"; size: 18; color: AppColors.successText }
                    Label {
                        text: qsTr("تم بالتوصيل")
                        textFormat: Text.PlainText
                        font.bold: true
                        color: AppColors.successText
                    }
                }
            }

            // The patient asked to cancel: a word about the delivery charges.
            Label {
                objectName: "pendingOrderWarning_" + view.docId
                visible: view.alive && view.card.cancellationRequested
                Layout.fillWidth: true
                padding: 10
                text: qsTr("يرجى التواصل معه بخصوص أجور التوصيل إن وجدت.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.bold: true
                color: AppColors.failureText
                background: Rectangle {
                    radius: 8
                    color: Qt.rgba(view.red.r, view.red.g, view.red.b, AppColors.dark ? 0.25 : 0.08)
                    border.color: view.red
                }
            }

            // The patient's private contact.
            ProgressBar {
                visible: view.alive && view.card.contactState === PendingOrderCard.Loading
                Layout.fillWidth: true
                indeterminate: true
            }
            Label {
                visible: view.alive && view.card.contactState === PendingOrderCard.Failed
                Layout.fillWidth: true
                text: qsTr("تعذر تحميل بيانات المريض الخاصة حالياً.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColors.failureText
            }
            ColumnLayout {
                visible: view.alive && view.card.contactState === PendingOrderCard.Loaded
                Layout.fillWidth: true
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    MaterialIcon { name: "person"; size: 20; color: AppColors.primary }
                    Label {
                        objectName: "pendingOrderPatient_" + view.docId
                        Layout.fillWidth: true
                        text: view.alive ? view.card.contactName : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.bold: true
                        font.pixelSize: 16
                        color: AppColors.primaryTextColor
                    }
                }
                Repeater {
                    model: view.alive ? [view.card.contactAge, view.card.contactPhone, view.card.contactGovernorate,
                                         view.card.contactAddress, view.card.contactDeliveryNote] : []
                    Label {
                        required property string modelData
                        visible: modelData !== ""
                        Layout.fillWidth: true
                        text: modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: AppColors.secondaryTextColor
                    }
                }
            }

            Label {
                visible: view.alive && view.card.dateLine !== ""
                Layout.fillWidth: true
                text: view.alive ? view.card.dateLine : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColors.mutedTextColor
            }

            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: AppColors.cardBorder }

            Loader {
                active: view.alive && view.card.prescriptionPath !== ""
                visible: active
                Layout.fillWidth: true
                sourceComponent: InlinePrescriptionImageToggle {
                    orderId: view.alive ? view.card.orderId : ""
                    prescriptionPath: view.alive ? view.card.prescriptionPath : ""
                    initiallyShown: false
                }
            }

            DeskOutlinedButton {
                objectName: "orderWithdrawButton_" + view.docId
                visible: view.alive && view.card.offersWithdrawal
                enabled: view.alive && !view.card.busy
                Layout.fillWidth: true
                tint: AppColors.failureText
                text: qsTr("لا يتوفر")
                onClicked: view.screen.withdrawResponse(view.docId)
            }
            DeskOutlinedButton {
                objectName: "orderRecommendButton_" + view.docId
                Layout.fillWidth: true
                iconName: "chat"
                text: qsTr("توصية بخصوص العلاج")
                onClicked: view.screen.openTreatmentRecommendation(view.docId)
            }

            // The actions that move the order on.
            DeskFilledButton {
                objectName: "orderConfirmCancelButton_" + view.docId
                visible: view.alive && view.card.cancellationRequested
                enabled: view.alive && !view.card.busy
                Layout.fillWidth: true
                fill: view.red
                text: qsTr("تأكيد إلغاء الطلب")
                onClicked: view.screen.confirmCancellation(view.docId)
            }
            RowLayout {
                visible: view.alive && !view.card.cancellationRequested
                Layout.fillWidth: true
                spacing: 10
                DeskFilledButton {
                    objectName: "orderMainButton_" + view.docId
                    Layout.fillWidth: true
                    Layout.preferredWidth: 2
                    enabled: view.alive && view.card.dispensingEnabled
                    fill: view.green
                    text: view.alive ? view.card.dispensingLabel : ""
                    onClicked: view.screen.dispense(view.docId)
                }
                DeskFilledButton {
                    objectName: "orderNoShowButton_" + view.docId
                    visible: view.alive && view.card.offersNotCollected
                    enabled: view.alive && !view.card.busy
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    fill: view.red
                    text: qsTr("المريض لم يأتِ")
                    onClicked: view.screen.markNotCollected(view.docId)
                }
            }
        }
    }
}
