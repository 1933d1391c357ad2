import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Desk

// Above the dashboard's feed: the registered patients of the pharmacy's governorate, the
// consultations button, and the buttons of the selected orders and of the finished orders.
// Placed by the dashboard with anchors or in a layout; its height is its content's.
Item {
    id: indicators
    objectName: "deskIndicators"

    property string pharmacistId
    property var profile: ({})
    property bool onDuty: false
    // Optional: a change starts the consultation alerts afresh.
    property int configuration: 0

    implicitWidth: 480
    implicitHeight: column.implicitHeight

    DeskIndicatorsState {
        id: desk
        pharmacistId: indicators.pharmacistId
        profile: indicators.profile || ({})
        onDuty: indicators.onDuty
        configuration: indicators.configuration
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: 10

        // The counts below are not current while their streams are away.
        StaleNotice {
            objectName: "indicatorsStale"
            Layout.fillWidth: true
            active: desk.stale
        }

        Rectangle {
            objectName: "statisticsBand"
            Layout.fillWidth: true
            implicitHeight: statisticsRow.implicitHeight + 16
            radius: 12
            color: AppColors.dark ? "#1E3A5F" : "#D6E6FB"
            RowLayout {
                id: statisticsRow
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 24)
                spacing: 8
                MaterialIcon { name: "groups"; size: 22; color: AppColors.dark ? "#BBDEFB" : "#0D47A1" }
                Label {
                    objectName: "statisticsLine"
                    Layout.fillWidth: true
                    text: desk.statisticsText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.bold: true
                    font.pixelSize: 14
                    color: AppColors.dark ? "#E3F2FD" : "#0D47A1"
                }
            }
        }

        OrderListButton {
            objectName: "consultationsButton"
            Layout.fillWidth: true
            fill: "#00796B"
            count: desk.consultationsCount
            badge: desk.consultationsBadge
            icon: "support_agent"
            label: qsTr("الاستشارات الصيدلانية")
            onPressed: desk.openConsultations()
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            OrderListButton {
                objectName: "pendingOrdersButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                fill: AppColors.notice
                count: desk.pendingCount
                badge: desk.pendingBadge
                icon: "hourglass_top"
                label: qsTr("طلبات قيد الانتظار")
                onPressed: desk.openPendingOrders()
            }
            OrderListButton {
                objectName: "completedOrdersButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                fill: AppColors.success
                count: desk.completedCount
                badge: desk.completedBadge
                icon: "check_circle"
                label: qsTr("الطلبات المنتهية")
                onPressed: desk.openCompletedOrders()
            }
        }
    }
}
