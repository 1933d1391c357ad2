import QtQuick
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
            anchors.fill: parent
            source: Kit.asset("assets/splash_logo.png")
            fillMode: Image.PreserveAspectCrop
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
