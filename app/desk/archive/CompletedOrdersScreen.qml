import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Desk

// The pharmacy's archive of finished orders.
Page {
    id: page
    objectName: "completedOrdersScreen"
    required property string pharmacistId

    CompletedOrdersScreenState {
        id: screenState
        pharmacistId: page.pharmacistId
    }

    background: Rectangle { color: AppColors.pageBackground }

    header: ToolBar {
        Material.background: "#2E7D32"
        Material.foreground: "white"
        ToolButton {
            objectName: "backButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            contentItem: MaterialIcon { name: "arrow_forward"; color: "white" }
            onClicked: Kit.navigation.pop()
        }
        Label {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 140)
            text: qsTr("الطلبات المكتملة (الأرشيف)")
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 20
            font.bold: true
            elide: Text.ElideRight
        }
        ToolButton {
            objectName: "clearArchiveButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            enabled: !screenState.clearing
            contentItem: MaterialIcon { name: "cleaning_services"; color: "white"; opacity: parent.enabled ? 1 : 0.5 }
            ToolTip.visible: hovered
            ToolTip.text: qsTr("مسح الطلبات المكتملة")
            onClicked: screenState.clearArchive()
        }
    }

    // The list is not current while its stream is away; the cards it had stay below.
    StaleNotice {
        id: staleNotice
        objectName: "completedOrdersStale"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 12
        z: 1
        active: screenState.stale
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: !screenState.loaded
        visible: running
    }

    Label {
        objectName: "completedOrdersEmpty"
        anchors.centerIn: parent
        width: parent.width - 64
        visible: screenState.loaded && screenState.orders.count === 0
        text: qsTr("لا توجد طلبات مؤرشفة أو مكتملة حالياً.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 16
        color: AppColors.mutedTextColor
    }

    VisibleScrollArea {
        anchors.fill: parent
        anchors.topMargin: staleNotice.visible ? staleNotice.height + 12 : 0
        visible: screenState.loaded && screenState.orders.count > 0
        builder: Component {
            AppListView {
                objectName: "completedOrdersList"
                clip: true
                model: screenState.orders
                spacing: 10
                topMargin: 14
                // Room to scroll the last card's buttons clear of a message bar.
                bottomMargin: Kit.messageBars.room
                delegate: Item {
                    required property var item
                    width: ListView.view.width
                    height: cardView.height
                    CompletedOrderCardView {
                        id: cardView
                        card: parent.item
                        screen: screenState
                        width: Math.min(parent.width - 32, 760)
                        anchors.horizontalCenter: parent.horizontalCenter
                        onOpened: screenState.showDetails(docId)
                    }
                }
            }
        }
    }
}
