import QtQuick
import QtQuick.Controls
import Vantor.Ui

// The pharmacist's dashboard: not part of this build yet; says so.
Page {
    objectName: "pharmacistHomeScreen"
    background: null
    Label {
        anchors.centerIn: parent
        width: parent.width - 64
        text: qsTr("هذا القسم متاح في إصدار لاحق.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 18
    }
}
