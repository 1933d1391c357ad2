import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    title: "bare"
    x: 10
    y: 10
    width: 1280
    height: 720
    visible: true
    LayoutMirroring.enabled: true
    LayoutMirroring.childrenInherit: true

    Column {
        anchors.centerIn: parent
        spacing: 16
        Label {
            text: "مرحباً بك في الصيدلية"
            font.pixelSize: 24
        }
        TextField {
            width: 320
            placeholderText: "رقم الهاتف"
        }
        Button {
            text: "تسجيل الدخول"
            highlighted: true
        }
    }
}
