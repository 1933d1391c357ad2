import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantor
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
        Label { text: tile.title; font.bold: true; textFormat: Text.PlainText }
        Label { text: tile.subtitle; color: AppColors.secondaryTextColor; textFormat: Text.PlainText }
    }
    Switch {
        checked: tile.dark
        onToggled: tile.toggle(checked)
    }
}
