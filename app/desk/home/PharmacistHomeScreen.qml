import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Desk

// The pharmacist's dashboard: the title bar with the options button, and below it the progress
// of the start-up, its error, or the indicators, the notice cards and the request feed.
Page {
    id: page
    objectName: "pharmacistHomeScreen"
    background: null

    PharmacistHomeScreenState { id: home }

    header: ToolBar {
        objectName: "dashboardBar"
        height: 56
        Material.background: AppColors.cardColor
        Material.foreground: AppColors.primaryTextColor
        Material.elevation: 2

        Label {
            objectName: "dashboardTitle"
            anchors.centerIn: parent
            width: parent.width - 2 * (optionsButton.width + 16)
            text: home.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            font.pixelSize: 20
            font.bold: true
            color: AppColors.primaryTextColor
        }
        ToolButton {
            id: optionsButton
            objectName: "optionsButton"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            enabled: !home.optionsOpen
            onClicked: home.openOptions()
            contentItem: MaterialIcon { name: "more_vert"; color: AppColors.primaryTextColor; opacity: optionsButton.enabled ? 1 : 0.5 }
        }
    }

    BusyIndicator {
        objectName: "dashboardLoading"
        anchors.centerIn: parent
        visible: home.loading
        running: visible
    }

    // The start-up failed: its words as they stand, and a way to try again.
    ColumnLayout {
        objectName: "dashboardErrorView"
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 640)
        visible: !home.loading && home.errorText !== ""
        spacing: 16

        Label {
            objectName: "dashboardError"
            Layout.fillWidth: true
            text: home.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            // The theme's red, lighter on the dark background.
            color: (AppColors.dark ? "#EF5350" : AppColors.failure)
            font.pixelSize: 16
        }
        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 48
            implicitHeight: 48
            RoundButton {
                objectName: "retryButton"
                anchors.fill: parent
                visible: !home.busy
                flat: true
                onClicked: home.retry()
                contentItem: MaterialIcon { name: "refresh"; color: AppColors.primary; size: 28 }
            }
            BusyIndicator {
                anchors.fill: parent
                visible: home.busy
                running: visible
            }
        }
    }

    ColumnLayout {
        objectName: "dashboardBody"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        visible: !home.loading && home.errorText === ""
        spacing: 10

        // The statistics line, the list buttons and the consultations button.
        DeskIndicators {
            id: deskIndicators
            objectName: "deskIndicators"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            pharmacistId: home.pharmacistId
            profile: home.profile
            onDuty: home.onDuty
            configuration: home.configuration
        }

        SelectedElsewhereNoticeCards {
            objectName: "noticeCards"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            eventIds: home.noticeCards
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AppColors.cardBorder
        }

        // The request feed takes the rest of the height.
        RequestFeed {
            id: requestFeed
            objectName: "requestFeed"
            Layout.fillWidth: true
            Layout.fillHeight: true
            pharmacistId: home.pharmacistId
            profile: home.profile
            onDuty: home.onDuty
            configuration: home.configuration
            // Nothing is announced while a manual logout runs.
            alertsPaused: home.manualLogoutInProgress
        }
    }
}
