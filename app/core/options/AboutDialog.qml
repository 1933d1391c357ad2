import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Account

// What the program is, its version and its notices.
AppDialog {
    id: dialog
    objectName: "aboutDialog"
    property string text
    signal done(var answer)

    // A popup is no item: each of its parts is mirrored for the right-to-left layout.
    readonly property bool rightToLeft: Qt.application.layoutDirection === Qt.RightToLeft
    width: Math.min(parent ? parent.width - 64 : 480, 520)
    height: Math.min(implicitHeight, parent ? parent.height - 64 : implicitHeight)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: qsTr("عن التطبيق")

    VisibleSingleChildScrollView {
        anchors.fill: parent
        LayoutMirroring.enabled: dialog.rightToLeft
        LayoutMirroring.childrenInherit: true
        implicitHeight: about.implicitHeight
        Label {
            id: about
            objectName: "aboutText"
            width: parent.width
            text: dialog.text
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignRight
            LayoutMirroring.enabled: false
            textFormat: Text.PlainText
        }
    }

    footer: DialogButtons {
        Button {
            objectName: "aboutClose"
            text: qsTr("إغلاق")
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
