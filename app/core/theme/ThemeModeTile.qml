import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Core

// The light and dark switch.
RowLayout {
    spacing: 12
    ThemeModeTileState { id: tile }

    MaterialIcon {
        name: tile.dark ? "dark_mode" : "light_mode"
        color: AppColors.primary
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0
        Label { Layout.fillWidth: true; text: qsTr("الوضع الليلي / النهاري"); font.bold: true; textFormat: Text.PlainText }
        Label {
            Layout.fillWidth: true
            text: tile.dark ? qsTr("الوضع الليلي مفعل") : qsTr("الوضع النهاري مفعل")
            color: AppColors.secondaryTextColor
            textFormat: Text.PlainText
        }
    }
    Switch {
        objectName: "themeSwitch"
        checked: tile.dark
        onToggled: tile.toggle(checked)
    }
}
