pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantor.Ui

// One card per order event of a patient who chose another pharmacy, for as long as the
// dashboard keeps it; all say the same. A few show at once, the rest scroll.
AppListView {
    id: cards
    property var eventIds: []
    readonly property int cardHeight: 48

    model: eventIds
    visible: count > 0
    implicitHeight: count === 0 ? 0 : Math.min(contentHeight, 3 * cardHeight + 2 * spacing)
    spacing: 6
    clip: true
    interactive: contentHeight > height
    boundsBehavior: Flickable.StopAtBounds

    delegate: Rectangle {
        required property string modelData
        objectName: "selected_elsewhere_" + modelData
        width: cards.width
        height: cards.cardHeight
        radius: 10
        color: (AppColors.dark ? "#263238" : "#ECEFF1")
        border.color: (AppColors.dark ? "#78909C" : "#90A4AE")
        border.width: 1

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 10
            MaterialIcon {
                name: "info"
                size: 22
                color: (AppColors.dark ? "#B0BEC5" : "#546E7A")
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("تم اختيار صيدلية أخرى من قبل المريض")
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideRight
                color: (AppColors.dark ? "#ECEFF1" : "#37474F")
            }
        }
    }
}
