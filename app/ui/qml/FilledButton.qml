import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import Vantor.Ui

// A filled button in a colour, the primary blue unless told otherwise, whose text takes the colour
// drawn on that fill: the theme's on-primary colour on the primary blue (dark on the dark theme's
// light blue), white on the other fills (red, green), which are deep in both themes.
Button {
    id: button
    property color fill: AppColors.primary
    readonly property color ink: Qt.colorEqual(fill, AppColors.primary) ? AppColors.onPrimary : "white"

    highlighted: true
    Material.accent: fill
    icon.color: enabled ? ink : Material.hintTextColor
    SoftwareSceneColour {}

    contentItem: IconLabel {
        spacing: button.spacing
        mirrored: button.mirrored
        display: button.display
        icon: button.icon
        text: button.text
        font: button.font
        color: button.enabled ? button.ink : button.Material.hintTextColor
    }
}
