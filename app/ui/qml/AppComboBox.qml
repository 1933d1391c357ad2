import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vantor.Ui

// A drop-down in the program's theme and reading direction. Its list opens in the window's
// overlay, outside the page that holds the drop-down, so it takes the theme's colours and the
// mirrored layout from here. A list longer than the window scrolls, with its scroll bar showing.
ComboBox {
    id: control
    Material.background: AppColors.fieldFill
    Material.foreground: AppColors.bodyText
    Material.elevation: 0

    delegate: ItemDelegate {
        width: ListView.view.width
        highlighted: control.highlightedIndex === index
        hoverEnabled: control.hoverEnabled
        contentItem: Text {
            text: control.textRole ? (Array.isArray(control.model) ? modelData[control.textRole] : model[control.textRole])
                                   : modelData
            textFormat: Text.PlainText
            font: control.font
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            // At the reading start: the list's layout is mirrored in a right-to-left window.
            horizontalAlignment: Text.AlignLeft
            color: control.currentIndex === index ? AppColors.accentText : AppColors.bodyText
        }
        background: Rectangle {
            color: parent.highlighted || parent.hovered ? Qt.rgba(0.5, 0.5, 0.5, 0.16) : "transparent"
        }
    }

    popup: Popup {
        y: control.height
        width: control.width
        height: Math.min(contentItem.implicitHeight + topPadding + bottomPadding,
                         control.Window.height - topMargin - bottomMargin)
        topMargin: 12
        bottomMargin: 12
        padding: 1
        Material.theme: AppColors.dark ? Material.Dark : Material.Light

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
            highlightMoveDuration: 0
            boundsBehavior: Flickable.StopAtBounds
            LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
            LayoutMirroring.childrenInherit: true
            ScrollBar.vertical: VisibleScrollBar {}
        }

        background: Rectangle {
            color: AppColors.cardColor
            radius: 8
            border.width: 1
            border.color: AppColors.cardBorder
        }
    }
}
