import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Account

// Registration and login: not part of this build yet; says so and leads back.
Page {
    id: page
    objectName: "pharmacistAuthScreen"
    background: null

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "backButton"
                contentItem: MaterialIcon { name: "arrow_forward"; color: AppColors.bodyText }
                onClicked: Kit.navigation.pop()
            }
            Item { Layout.fillWidth: true }
        }
    }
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
