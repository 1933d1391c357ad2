import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui

// An open consultation of the governorate: the patient's question and the accept button.
Item {
    id: card
    required property string documentId
    required property var item
    signal accept()

    implicitHeight: frame.implicitHeight

    Pane {
        id: frame
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        padding: 16
        background: Rectangle {
            color: AppColors.cardColor
            radius: 14
            border.width: 1
            border.color: AppColors.cardBorder
        }
        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 10
            Label {
                Layout.fillWidth: true
                text: qsTr("سؤال مريض من محافظتك")
                textFormat: Text.PlainText
                font.bold: true
                font.pixelSize: 15
                color: AppColors.primaryTextColor
                horizontalAlignment: Text.AlignLeft
            }
            Label {
                objectName: "question_" + card.documentId
                Layout.fillWidth: true
                text: card.item ? card.item.question : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: AppColors.secondaryTextColor
                horizontalAlignment: Text.AlignLeft
            }
            Button {
                objectName: "accept_" + card.documentId
                Layout.fillWidth: true
                highlighted: true
                SoftwareSceneColour {}
                enabled: card.item && !card.item.accepting
                Material.background: AppColors.primary
                onClicked: card.accept()
                contentItem: RowLayout {
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    MaterialIcon { name: "check"; size: 20; color: AppColors.onPrimary }
                    Label {
                        text: qsTr("قبول الاستشارة")
                        textFormat: Text.PlainText
                        color: AppColors.onPrimary
                        font.bold: true
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }
}
