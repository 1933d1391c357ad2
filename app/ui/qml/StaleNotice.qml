import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantor.Ui

// The line over a live list (or live counts) while what it shows is not current: its stream is
// down or stalled and is being opened again. What was last known stays shown below it. The
// screen's state says when (`active`, from the state class); the text is the kit's own unless
// the screen gives one.
Rectangle {
    id: notice

    property bool active: false
    property string text: qsTr("الاتصال المباشر متوقف حالياً؛ قد لا تكون البيانات المعروضة محدّثة.")

    visible: active
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 16
    radius: 8
    color: AppColors.dark ? "#4A1C1C" : "#FDECEA"
    border.color: AppColors.failure

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8
        MaterialIcon { name: "cloud_off"; size: 20; color: AppColors.failureText }
        Label {
            objectName: notice.objectName + "Text"
            Layout.fillWidth: true
            text: notice.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppColors.dark ? "#FFCDD2" : AppColors.failure
            font.pixelSize: 13
            font.bold: true
        }
        BusyIndicator {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            running: notice.visible
        }
    }
}
