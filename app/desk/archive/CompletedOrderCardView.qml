import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Desk

// One finished order: the outcome's badge, the patient, and the outcome's label.
Rectangle {
    id: view
    required property var card
    required property var screen
    signal opened()
    // The card's object goes with its order, a moment before this view does.
    readonly property bool alive: card !== null && card !== undefined
    readonly property string docId: alive ? card.documentId : ""
    readonly property color red: AppColors.failure
    readonly property color green: AppColors.success
    readonly property color tint: alive && card.canceled ? red : green
    // The outcome's colour for text, on the tinted card.
    readonly property color lightTint: alive && card.unsuccessful ? AppColors.failureText : AppColors.successText

    objectName: "completedOrderCard_" + docId
    implicitHeight: row.implicitHeight + 24
    height: implicitHeight
    radius: 12
    color: Qt.tint(AppColors.cardColor, Qt.rgba(tint.r, tint.g, tint.b, AppColors.dark ? 0.16 : 0.07))
    border.width: 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.45)
    Component.onCompleted: screen.cardShown(docId)

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 14
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 40
            implicitHeight: 40
            radius: 20
            color: (view.alive && view.card.unsuccessful) ? view.red : view.green
            MaterialIcon {
                anchors.centerIn: parent
                name: (view.alive && view.card.unsuccessful) ? "close" : "check"
                size: 22
                color: "white"
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                objectName: "completedOrderTitle_" + view.docId
                Layout.fillWidth: true
                text: view.alive ? view.card.title : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.bold: true
                color: AppColors.primaryTextColor
            }
            Label {
                visible: view.alive && view.card.contactState === CompletedOrderCard.Failed
                Layout.fillWidth: true
                text: qsTr("تعذر تحميل بيانات المريض الخاصة حالياً.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColors.failureText
            }
            Label {
                visible: view.alive && view.card.contactLines !== ""
                Layout.fillWidth: true
                text: view.alive ? view.card.contactLines : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColors.secondaryTextColor
            }
            Rectangle {
                visible: view.alive && (view.card.canceled || view.card.showsDeliveryChip)
                implicitWidth: chipText.implicitWidth + 16
                implicitHeight: chipText.implicitHeight + 6
                radius: height / 2
                color: Qt.rgba(view.tint.r, view.tint.g, view.tint.b, AppColors.dark ? 0.3 : 0.12)
                border.color: view.tint
                Label {
                    id: chipText
                    anchors.centerIn: parent
                    text: view.alive && view.card.canceled ? qsTr("تم إلغاء الطلب من قبل المريض") : qsTr("تم بالتوصيل")
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.bold: true
                    color: view.lightTint
                }
            }
        }

        Label {
            objectName: "completedOrderOutcome_" + view.docId
            Layout.alignment: Qt.AlignVCenter
            Layout.maximumWidth: view.width * 0.35
            text: view.alive ? view.card.outcome : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignRight
            font.bold: true
            color: view.lightTint
        }
    }

    TapArea {
        objectName: "completedOrderTap_" + view.docId
        anchors.fill: parent
        radius: view.radius
        onTapped: view.opened()
    }
}
