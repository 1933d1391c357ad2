import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui

// A consent row on a card of its own: a checkbox in front of its label and, when it has one, a
// link under the label. Tapping the label does what the link does, when there is a link.
Pane {
    id: tile
    property bool checked: false
    property string label
    property string linkText
    property alias checkBoxObjectName: box.objectName
    property alias linkObjectName: link.objectName
    signal toggled(bool checked)
    signal linkActivated()

    padding: 10
    background: Rectangle {
        radius: 12
        color: (AppColors.dark ? "#1E2D40" : "#F3F7FB")
        border.width: 1
        border.color: AppColors.cardBorder
    }

    RowLayout {
        anchors.fill: parent
        spacing: 6
        CheckBox {
            id: box
            Layout.alignment: Qt.AlignTop
            checked: tile.checked
            onToggled: tile.toggled(checked)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label {
                Layout.fillWidth: true
                Layout.topMargin: 12
                text: tile.label
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColors.bodyText
                font.underline: tile.linkText !== ""
                MouseArea {
                    anchors.fill: parent
                    cursorShape: tile.linkText !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: tile.linkText !== "" ? tile.linkActivated() : tile.toggled(!tile.checked)
                }
            }
            Button {
                id: link
                visible: tile.linkText !== ""
                flat: true
                text: tile.linkText
                Material.foreground: AppColors.accentText
                onClicked: tile.linkActivated()
            }
        }
    }
}
