import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vantor.Ui

// The message bar at the bottom of the window: shows the kit's current message in the colour
// of its kind, and goes when the kit's timer or a click ends it.
Item {
    id: host
    objectName: "messageBar"
    readonly property var bars: Kit.messageBars
    readonly property string text: bars.showing ? bars.text : ""

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.bottomMargin: bars.clearance
    height: bar.height + 32
    visible: bar.opacity > 0
    z: 1000

    function colourOf(kind) {
        switch (kind) {
        case MessageBars.Success: return AppColors.success
        case MessageBars.Failure: return AppColors.failure
        case MessageBars.Notice: return AppColors.notice
        case MessageBars.Info: return AppColors.info
        default: return AppColors.barPlain
        }
    }

    Rectangle {
        id: bar
        objectName: "messageBarBody"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 16
        width: Math.min(parent.width - 32, 720)
        height: label.implicitHeight + 28
        radius: 6
        color: host.colourOf(host.bars.kind)
        opacity: host.bars.showing ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150 } }

        Label {
            id: label
            objectName: "messageBarText"
            anchors.fill: parent
            anchors.margins: 14
            text: host.bars.text
            color: host.bars.kind === MessageBars.Plain ? AppColors.barPlainText : "white"
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 15
        }
        MouseArea {
            anchors.fill: parent
            onClicked: host.bars.dismiss()
        }
    }
}
