import QtQuick
import QtQuick.Controls
import Vantor
import Vantor.Core

// The pharmacist's dashboard: not part of this build yet; says so.
Page {
    WelcomeScreenState { id: texts }
    Label {
        anchors.centerIn: parent
        width: parent.width - 64
        text: texts.comingLaterText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 18
    }
}
