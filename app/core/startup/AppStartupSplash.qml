import QtQuick
import Qt5Compat.GraphicalEffects
import Vantor.Ui
import Vantor.Account
import Vantor.Core

// The logo, centred, while the device session is restored.
Item {
    id: splash
    objectName: "splash"

    AppStartupSplashState {
        nextScreen: VantorApp.firstScreen
    }

    Rectangle {
        anchors.fill: parent
        color: AppColors.splashBackground
    }

    Item {
        id: logo
        width: 156
        height: 156
        anchors.centerIn: parent
        property real v: 0.86
        scale: v
        opacity: Math.max(0, Math.min(1, (v - 0.86) / 0.14))

        Image {
            id: logoImage
            anchors.fill: parent
            source: Kit.asset("assets/app_start_logo.png")
            fillMode: Image.PreserveAspectCrop
            visible: false
        }
        Rectangle {
            id: logoMask
            anchors.fill: parent
            radius: 32
            visible: false
        }
        OpacityMask {
            anchors.fill: parent
            source: logoImage
            maskSource: logoMask
        }

        NumberAnimation on v {
            from: 0.86
            to: 1.0
            duration: 650
            easing.type: Easing.OutBack
            running: true
        }
    }
}
