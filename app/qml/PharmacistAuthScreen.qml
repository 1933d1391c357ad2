import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantor
import Vantor.Core

// Registration and login: not part of this build yet; says so and leads back.
Page {
    id: page
    signal back()
    WelcomeScreenState { id: texts }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            ToolButton {
                contentItem: MaterialIcon { name: "arrow_forward"; color: AppColors.bodyText }
                onClicked: page.back()
            }
            Item { Layout.fillWidth: true }
        }
    }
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
