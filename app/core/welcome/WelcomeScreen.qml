import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Account
import Vantor.Core

// The screen of a signed-out device.
Item {
    id: screen
    objectName: "welcomeScreen"

    WelcomeScreenState { id: welcome }
    // The pending notice shows after the first frame.
    Component.onCompleted: Qt.callLater(welcome.showPendingAuthenticationNotice)

    Image {
        anchors.fill: parent
        source: Kit.asset("assets/welcome_medical_background.png")
        fillMode: Image.PreserveAspectCrop
    }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#33000000" }
            GradientStop { position: 1.0; color: "#B3000000" }
        }
    }

    VisibleSingleChildScrollView {
        id: scroller
        anchors.fill: parent
        padding: 32

        ColumnLayout {
            width: Math.min(parent.width, 560)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(0, (scroller.height - 2 * scroller.padding - height) / 2)
            spacing: 18

            Item {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 104
                implicitHeight: 104
                // The rounded logo in its glow, which reaches 60 pixels beyond the logo on
                // every side without taking room in the layout.
                Image {
                    anchors.centerIn: parent
                    width: parent.width + 120
                    height: parent.height + 120
                    source: Kit.asset("assets/welcome_logo.png")
                }
            }

            Label {
                objectName: "welcomeTitle"
                Layout.alignment: Qt.AlignHCenter
                text: welcome.title
                color: "white"
                font.pixelSize: 28
                font.bold: true
                textFormat: Text.PlainText
            }
            Label {
                objectName: "welcomeSubtitle"
                Layout.fillWidth: true
                text: welcome.subtitle
                color: "#E0E0E0"
                font.pixelSize: 16
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
            }

            LanguageChoice {
                Layout.alignment: Qt.AlignHCenter
                selected: welcome.languageCode
                onChosen: code => welcome.setLanguage(code)
            }

            Pane {
                Layout.fillWidth: true
                padding: 20
                background: Rectangle {
                    color: AppColors.cardColor
                    radius: 16
                    border.width: 1
                    border.color: AppColors.cardBorder
                }
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 14
                    Label {
                        objectName: "cardHeading"
                        Layout.fillWidth: true
                        text: welcome.cardHeading
                        font.pixelSize: 18
                        font.bold: true
                        color: AppColors.bodyText
                        horizontalAlignment: Text.AlignHCenter
                        textFormat: Text.PlainText
                    }
                    Button {
                        objectName: "pharmacistButton"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 55
                        highlighted: true
                        SoftwareSceneColour {}
                        Material.background: AppColors.primary
                        onClicked: welcome.openPharmacistAuth()
                        contentItem: RowLayout {
                            spacing: 10
                            Item { Layout.fillWidth: true }
                            MaterialIcon { name: "local_pharmacy"; color: AppColors.onPrimary; size: 22 }
                            Label {
                                text: welcome.pharmacistButton
                                color: AppColors.onPrimary
                                font.pixelSize: 16
                                font.bold: true
                                textFormat: Text.PlainText
                            }
                            Item { Layout.fillWidth: true }
                        }
                    }
                }
            }
        }
    }

    // The contact button sits in the window's top-left corner in either direction.
    Item {
        anchors.fill: parent
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        Button {
            objectName: "contactButton"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 16
            flat: true
            onClicked: welcome.showContactCard()
            contentItem: RowLayout {
                spacing: 6
                MaterialIcon { name: "support_agent"; color: "white"; size: 22 }
                Label { text: qsTr("تواصل"); color: "white"; font.bold: true; textFormat: Text.PlainText }
            }
            background: Rectangle { radius: 20; color: "#33FFFFFF"; border.color: "#66FFFFFF" }
        }
    }
}
