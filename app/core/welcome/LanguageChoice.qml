import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Account

// The two-segment language choice of the welcome screen: exactly one segment is selected.
Rectangle {
    id: choice
    property string selected
    signal chosen(string code)

    implicitWidth: segments.implicitWidth + 8
    implicitHeight: segments.implicitHeight + 8
    radius: height / 2
    color: "#33FFFFFF"
    border.color: "#66FFFFFF"

    RowLayout {
        id: segments
        anchors.centerIn: parent
        spacing: 4
        Repeater {
            // A fixed model: the delegates must outlive a change of language that their own
            // click causes.
            model: [
                { code: "ar", icon: "language" },
                { code: "ku", icon: "translate" }
            ]
            delegate: AbstractButton {
                id: segment
                required property var modelData
                objectName: "language_" + modelData.code
                readonly property bool isSelected: choice.selected === modelData.code
                implicitWidth: segmentRow.implicitWidth + 32
                implicitHeight: 40
                checkable: true
                checked: isSelected
                onClicked: choice.chosen(modelData.code)
                background: Rectangle {
                    radius: height / 2
                    color: segment.isSelected ? "white" : "transparent"
                }
                contentItem: Item {
                    RowLayout {
                        id: segmentRow
                        anchors.centerIn: parent
                        spacing: 6
                        MaterialIcon {
                            name: segment.isSelected ? "check" : segment.modelData.icon
                            size: 18
                            color: segment.isSelected ? "#0D47A1" : "white"
                        }
                        Label {
                            text: segment.modelData.code === "ar" ? qsTr("العربية") : qsTr("کوردی")
                            textFormat: Text.PlainText
                            font.bold: true
                            color: segment.isSelected ? "#0D47A1" : "white"
                        }
                    }
                }
            }
        }
    }
}
