import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vantor.Ui
import Vantor.Core

// The root of the window: the theme and the language applied to everything below, the pages,
// the message bar and the dialogs.
Page {
    id: root

    Material.theme: VantorApp.darkMode ? Material.Dark : Material.Light
    Material.primary: AppColors.primary
    Material.accent: AppColors.secondary
    Material.background: AppColors.pageBackground
    Material.foreground: AppColors.bodyText
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
    font.family: "Cairo"

    background: Rectangle { color: AppColors.pageBackground }

    NavigationHost {
        id: stack
        anchors.fill: parent
    }
    MessageBarHost {}
    // A page may keep room at its foot that no message bar covers (its `messageBarClearance`).
    Binding {
        target: Kit.messageBars
        property: "clearance"
        value: stack.currentItem && stack.currentItem.messageBarClearance !== undefined
               ? stack.currentItem.messageBarClearance : 0
    }
    DialogHost {}
    FocusFrame { parent: root.Overlay.overlay }

    // A theme change: the old theme's picture fades out over the new one.
    WindowSnapshot {
        id: themeFade
        anchors.fill: parent
        z: 2000
        opacity: 0
        NumberAnimation on opacity {
            id: fadeOut
            running: false
            from: 1
            to: 0
            duration: 200
            onFinished: themeFade.release()
        }
    }
    Connections {
        target: VantorApp
        function onThemeModeAboutToChange() {
            themeFade.capture()
            fadeOut.restart()
        }
    }
}
