import QtQuick
import QtQuick.Controls

// A vertical scroll view around one child, with a padding and a scroll bar that always shows.
Flickable {
    id: view
    default property alias content: holder.data
    property real padding: 0

    clip: true
    contentWidth: width
    contentHeight: holder.childrenRect.height + 2 * padding
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick

    Item {
        id: holder
        x: view.padding
        y: view.padding
        width: view.width - 2 * view.padding
        height: childrenRect.height
    }

    ScrollBar.vertical: VisibleScrollBar {}
}
