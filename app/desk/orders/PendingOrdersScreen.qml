import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Desk

// The orders patients selected this pharmacy for that are still open.
Page {
    id: page
    objectName: "pendingOrdersScreen"
    required property string pharmacistId
    required property var profile

    PendingOrdersScreenState {
        id: screenState
        pharmacistId: page.pharmacistId
        profile: page.profile
    }

    background: Rectangle { color: AppColors.pageBackground }

    header: ToolBar {
        Material.background: AppColors.notice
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
            width: Math.min(implicitWidth, parent.width - 120)
            text: qsTr("طلبات قيد الانتظار للمريض")
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 20
            font.bold: true
            elide: Text.ElideRight
        }
    }

    // The list is not current while its stream is away; the cards it had stay below.
    StaleNotice {
        id: staleNotice
        objectName: "pendingOrdersStale"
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
        objectName: "pendingOrdersEmpty"
        anchors.centerIn: parent
        width: parent.width - 64
        visible: screenState.loaded && screenState.orders.count === 0
        text: qsTr("لا توجد طلبات موافق عليها وقيد الانتظار حالياً.")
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
                objectName: "pendingOrdersList"
                clip: true
                model: screenState.orders
                spacing: 14
                topMargin: 14
                // Room to scroll the last card's buttons clear of a message bar.
                bottomMargin: Kit.messageBars.room
                delegate: Item {
                    required property var item
                    width: ListView.view.width
                    height: cardView.height
                    PendingOrderCardView {
                        id: cardView
                        card: parent.item
                        screen: screenState
                        width: Math.min(parent.width - 32, 760)
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                }
            }
        }
    }
}
