import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vantor.Core

// The root application: theme and language applied to everything below, the splash first.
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

    background: Rectangle {
        color: AppColors.pageBackground
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    StackView {
        id: stack
        objectName: "navigation"
        anchors.fill: parent
        initialItem: splashComponent

        replaceEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 350 }
        }
        // The splash stays in place below while the next screen fades in over it.
        replaceExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 1; duration: 350 }
        }
    }

    Component {
        id: splashComponent
        AppStartupSplash {
            nextScreen: firstScreen
            onReplaceWith: screen => stack.replace(null, screen === "home" ? homeComponent : welcomeComponent)
        }
    }
    Component {
        id: welcomeComponent
        WelcomeScreen {
            onOpenPharmacistAuth: stack.push(authComponent)
        }
    }
    Component {
        id: homeComponent
        PharmacistHomeScreen {}
    }
    Component {
        id: authComponent
        PharmacistAuthScreen {
            onBack: stack.pop()
        }
    }
}
