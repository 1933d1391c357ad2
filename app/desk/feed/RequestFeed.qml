import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Desk

// The dashboard's request feed: a card per open request of the pharmacy's governorate while the
// device is on duty, a line while the feed cannot be reached, and a text when there is nothing.
// Placed by the dashboard with anchors or in a layout; it takes what it shows from the three
// properties below.
Item {
    id: feed
    objectName: "requestFeed"

    property string pharmacistId
    property var profile: ({})
    property bool onDuty: false
    // Optional: a change starts the alerts afresh; while paused nothing is announced.
    property int configuration: 0
    property bool alertsPaused: false

    implicitWidth: 480
    implicitHeight: 360

    RequestFeedState {
        id: requests
        pharmacistId: feed.pharmacistId
        profile: feed.profile || ({})
        onDuty: feed.onDuty
        configuration: feed.configuration
        alertsPaused: feed.alertsPaused
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        // The feed's stream is down or stalled and is being opened again; the cards stay.
        StaleNotice {
            objectName: "feedDown"
            Layout.fillWidth: true
            active: requests.down
            text: requests.errorText
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "feedEmptyText"
                anchors.centerIn: parent
                width: parent.width - 32
                visible: requests.count === 0 && !requests.down
                text: qsTr("لا توجد طلبات بث مباشر جديدة مطابقة لمحافظتك.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: AppColors.mutedTextColor
                font.pixelSize: 15
            }

            VisibleScrollArea {
                anchors.fill: parent
                visible: requests.count > 0
                builder: Component {
                    AppListView {
                        objectName: "requestList"
                        clip: true
                        spacing: 10
                        model: requests.requests
                        boundsBehavior: Flickable.StopAtBounds
                        // Room to scroll the last card's buttons clear of a message bar.
                        bottomMargin: Kit.messageBars.room
                        // Cards are made as they scroll into view, a screen's height ahead.
                        cacheBuffer: height
                        delegate: RequestCardView {
                            required property string documentId
                            required property QtObject item
                            // Room for the scroll bar, which stands on the reading end's side.
                            x: ListView.view.effectiveLayoutDirection === Qt.RightToLeft ? 14 : 0
                            width: ListView.view.width - 14
                            card: item
                            feedState: requests
                        }
                    }
                }
            }
        }
    }
}
