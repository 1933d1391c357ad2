import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vantor.Ui

// A dialog in the program's theme. Popups live in the window's overlay, outside the page that
// opens them, so they take the theme from here rather than from that page.
Dialog {
    Material.theme: AppColors.dark ? Material.Dark : Material.Light
    Material.primary: AppColors.primary
    Material.accent: AppColors.primary
    Material.background: AppColors.cardColor
    Material.foreground: AppColors.bodyText
    font.family: "Cairo"
    anchors.centerIn: Overlay.overlay
    modal: true
    // The page below darkens in either theme (Material's dark theme would veil it in white).
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.54) }
    // It opens with the focus in its first field (or on its main button), where typing and
    // Enter and Escape reach it.
    focus: true
    onOpened: KeyboardFocus.focusFirstIn(contentItem.parent)
}
