import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui

// One text field of the registration form and the login dialog: its label, a filled and
// outlined input (the accent colour while focused, red while its rule fails), an eye button
// for a hidden text, and the rule's message under it.
ColumnLayout {
    id: field
    property string label
    property string error
    property bool secret: false
    property bool leftToRight: false
    property alias text: input.text
    property alias inputObjectName: input.objectName
    property alias inputMethodHints: input.inputMethodHints
    property bool shown: false
    signal edited(string text)

    spacing: 4

    Label {
        objectName: input.objectName + "Label"
        Layout.fillWidth: true
        text: field.label
        textFormat: Text.PlainText
        // One line: a wrapping label in a layout can keep the height of a narrower first pass.
        elide: Text.ElideRight
        color: field.error !== "" ? AppColors.failureText : input.activeFocus ? AppColors.accentText : AppColors.secondaryTextColor
        font.pixelSize: 13
    }

    TextField {
        id: input
        Layout.fillWidth: true
        echoMode: field.secret && !field.shown ? TextInput.Password : TextInput.Normal
        color: AppColors.bodyText
        selectByMouse: true
        topPadding: 12
        bottomPadding: 12
        // The eye button takes the trailing end of the right-to-left field, on the left.
        leftPadding: field.secret ? 48 : 14
        rightPadding: 14
        // Mirrored with the layout (to the right), except for a field written left to right, which
        // still stands at the right edge under its label.
        LayoutMirroring.enabled: !field.leftToRight && Qt.application.layoutDirection === Qt.RightToLeft
        horizontalAlignment: field.leftToRight && Qt.application.layoutDirection === Qt.RightToLeft
                             ? TextInput.AlignRight : TextInput.AlignLeft
        onTextEdited: field.edited(text)
        background: Rectangle {
            implicitHeight: 48
            radius: 14
            color: AppColors.fieldFill
            border.width: input.activeFocus || field.error !== "" ? 2 : 1
            border.color: field.error !== "" ? AppColors.failureText : input.activeFocus ? AppColors.primary : AppColors.cardBorder
        }

        ToolButton {
            objectName: input.objectName + "Eye"
            visible: field.secret
            LayoutMirroring.enabled: false
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: 4
            focusPolicy: Qt.NoFocus
            onClicked: field.shown = !field.shown
            contentItem: MaterialIcon {
                name: field.shown ? "visibility_off" : "visibility"
                color: AppColors.secondaryTextColor
                size: 22
            }
        }
    }

    Label {
        objectName: input.objectName + "Error"
        Layout.fillWidth: true
        visible: field.error !== ""
        text: field.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppColors.failureText
        font.pixelSize: 12
    }
}
